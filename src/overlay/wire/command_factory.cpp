/*
 * Turns the bytes of a received command into an object of the right class, and commands back into
 * bytes or text. A receiver can peek at the length and the id while the header is still coming in,
 * and `make_command` then picks the class by the id and lets it parse the whole buffer, header
 * included. Encoding and dumping start from the finished object, so they need no id: the dump
 * finds the class by trying casts.
 */
#include "overlay/wire/command_factory.h"

#include "foundation/base/little_endian.h"

#include <array>

namespace vantrel::overlay {
namespace {

using enum overlay_command_id;

// The ids are consecutive from here, which lets `command_name` use the distance from this one as
// an index.
constexpr std::uint16_t first_id = static_cast<std::uint16_t>(query_field);

// In the order of the ids, without gaps: a name put in the wrong place renames the ones behind it.
constexpr std::array<std::string_view, 25> names = {
    "COMMAND_QUERY_FIELD",
    "COMMAND_QUERY_ALL_FIELD",
    "COMMAND_QUERY_NEW_FIELD",
    "COMMAND_QUERY_FIELD_RESP",
    "COMMAND_GET_SN",
    "COMMAND_GET_SN_RESP",
    "COMMAND_RELAY_GET_SN",
    "COMMAND_RELAY_GET_SN_RESP",
    "COMMAND_HANDSHAKE",
    "COMMAND_HANDSHAKE_RESP",
    "COMMAND_IS_MSG_NEED",
    "COMMAND_PING",
    "COMMAND_PING_RESP",
    "COMMAND_PROMOTE",
    "COMMAND_PROMOTE_RESP",
    "COMMAND_SN_JOIN",
    "COMMAND_SN_QUIT",
    "COMMAND_IS_MSG_NEED_RESP",
    "COMMAND_MSG",
    "COMMAND_PEER_CMD_STATISTIC",
    "COMMAND_SN_STATISTIC",
    "COMMAND_SN_STATE",
    "COMMAND_SERVER_CONTROL",
    "COMMAND_QUIT",
    "COMMAND_CHANGE_SN",
};

// Gives the branches of `new_command` one return type, whatever class they build.
template <class Command>
std::unique_ptr<message> made() {
    return std::make_unique<Command>();
}

/// The field-query commands (256 to 258) and the statistics reports (276, 277) go only to the servers, which know
/// what they expect, so a node builds none of them.
std::unique_ptr<message> new_command(overlay_command_id id) {
    switch (id) {
    case query_field_resp: return made<commandqueryfieldresp>();
    case get_sn: return made<commandgetsn>();
    case get_sn_resp: return made<commandgetsnresp>();
    case relay_get_sn: return made<commandrelaygetsn>();
    case relay_get_sn_resp: return made<commandrelaygetsnresp>();
    case handshake: return made<commandhandshake>();
    case handshake_resp: return made<commandhandshakeresp>();
    case is_msg_need: return made<commandismsgneed>();
    case ping: return made<commandping>();
    case ping_resp: return made<commandpingresp>();
    case promote: return made<commandpromote>();
    case promote_resp: return made<commandpromoteresp>();
    case sn_join: return made<commandsnjoin>();
    case sn_quit: return made<commandsnquit>();
    case is_msg_need_resp: return made<commandismsgneedresp>();
    case msg: return made<commandmsg>();
    case peer_cmd_statistic: return made<commandpeercmdstatistic>();
    case server_control: return made<commandservercontrol>();
    case quit: return made<commandquit>();
    case change_sn: return made<commandchangesn>();
    // Reached by ids from the wire that are no enumerator as well, so an unknown command ends as
    // null in `make_command`.
    default: return nullptr;
    }
}

// Writes to `text` only when the object is a `Record`. The overload of `dump` is chosen by the
// static type, so the cast has to come first.
template <class Record>
bool dump_as(const message& source, std::string& text) {
    const auto* record = dynamic_cast<const Record*>(&source);
    if (record != nullptr) text = dump(*record);
    return record != nullptr;
}

template <class... Records>
bool dump_as_one_of(const message& source, std::string& text) {
    // The fold stops at the first class that matches, and is false when none does.
    return (dump_as<Records>(source, text) || ...);
}

} // namespace

std::string_view command_name(std::uint16_t id) {
    const std::size_t index = id - std::size_t{first_id};
    // For 256 the index is 0, for 280 it is 24, and 281 falls off the end. An id below the first
    // makes the subtraction wrap, which is why the id itself is compared before the index is used.
    return id >= first_id && index < names.size() ? names[index] : "Unknown Cmd";
}

std::optional<std::uint16_t> peek_command_id(const_bytes bytes) {
    if (bytes.size() < command_header_size) return std::nullopt;
    return load_little_endian<std::uint16_t>(bytes.subspan(command_id_offset));
}

std::uint32_t peek_command_length(const_bytes bytes) {
    constexpr std::size_t length_offset = 8;
    // Needs 12 bytes, two fewer than the id does, so the length can be known first. A result of 0
    // may mean too few bytes or a header that claims 0.
    if (bytes.size() < length_offset + sizeof(std::uint32_t)) return 0;
    return load_little_endian<std::uint32_t>(bytes.subspan(length_offset));
}

std::unique_ptr<message> make_command(const_bytes bytes) {
    const auto id = peek_command_id(bytes);
    if (!id) return nullptr;
    auto command = new_command(static_cast<overlay_command_id>(*id));
    // A command that fails to parse is discarded whole; the caller never gets a partly filled one.
    if (command == nullptr || !command->parse(bytes)) return nullptr;
    return command;
}

std::vector<std::uint8_t> encode_command(message& command) {
    std::vector<std::uint8_t> bytes(command.byte_size());
    // The buffer has its full size before anything is written, so it is emptied on failure to keep
    // half-written bytes from looking like a command.
    if (!command.serialize(bytes)) bytes.clear();
    return bytes;
}

std::string dump_message(const message* source) {
    if (source == nullptr) return {};
    std::string text;
    // A class whose own `dump` is to be used must be listed here; any other gets the generic text
    // below.
    if (dump_as_one_of<netid, intarray, ipport, commandchangesn, commandgetsn, commandgetsnresp, commandhandshake,
                       commandhandshakeresp, commandpromote, commandquit, commandrelaygetsn, commandrelaygetsnresp,
                       commandsnjoin, commandsnquit, commandping, commandpingresp>(*source, text))
        return text;
    return source->to_string();
}

} // namespace vantrel::overlay
