// A session packet (100) carries one signalling command between a node and a server SN, both ways.
#pragma once

#include "servers/command_server.h"
#include "transfer/wire/byte_stream.h"
#include "transfer/wire/extra_cmd.h"

#include <optional>

namespace vantrel::servers {

/// The whole session packet, as it goes on a stream, that carries `command`.
byte_vector wrap(const extra_cmd& command, std::uint32_t sequence);

/// The id of the signalling command that a payload holds; nothing for one too short or of another family.
std::optional<command_id> carried_command_id(const_bytes payload);

/// The signalling command decoded from a payload; nothing when the bytes break off inside a field.
template <class Command>
std::optional<Command> unwrap(const_bytes payload) {
    Command command;
    try {
        command.decode(payload);
    } catch (const codec_error&) {
        return std::nullopt;
    }
    return command;
}

} // namespace vantrel::servers
