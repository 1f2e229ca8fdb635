#include "servers/session_payload.h"

#include "overlay/wire/server_sn_command.h"

namespace vantrel::servers {

byte_vector wrap(const extra_cmd& command, std::uint32_t sequence) {
    byte_vector payload(command.size());
    command.encode(payload);
    commandsessionpacked packed(sequence, std::string(text_of(payload)));
    return encode_server_sn_command(packed);
}

std::optional<command_id> carried_command_id(const_bytes payload) {
    if (payload.size() < extra_cmd::header_size) return std::nullopt;
    const auto version = load_little_endian<std::uint16_t>(payload);
    if (version < extra_cmd::first_version || version > extra_cmd::last_version) return std::nullopt;
    return static_cast<command_id>(payload[sizeof version]);
}

} // namespace vantrel::servers
