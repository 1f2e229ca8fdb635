// What a receiver does with the bytes of a command before it knows its class: name it, build it, and dump it.
#pragma once

#include "foundation/base/bytes.h"
#include "overlay/wire/overlay_commands.h"

#include <memory>
#include <optional>
#include <vector>

namespace vantrel::overlay {

using zr::component::format_stream::message;

/// "COMMAND_QUERY_FIELD" to "COMMAND_CHANGE_SN" for the ids 256 to 280, else "Unknown Cmd".
std::string_view command_name(std::uint16_t id);

/// The u16 at byte 12, or nothing for fewer than 14 bytes.
std::optional<std::uint16_t> peek_command_id(const_bytes bytes);

/// The u32 at byte 8, the length that the header claims, or 0 for fewer than 12 bytes.
std::uint32_t peek_command_length(const_bytes bytes);

/// The command of the ids 259 to 275 and 278 to 280, decoded from `bytes`. Nothing for another id, or when the bytes
/// break off inside a field; a command that ends after a whole field is built, its missing fields left empty.
std::unique_ptr<message> make_command(const_bytes bytes);

/// The bytes of a command as it goes on the wire; empty when it cannot be encoded.
std::vector<std::uint8_t> encode_command(message& command);

/// The hand-written dump where the class has one, else the generic one; empty for null.
std::string dump_message(const message* source);

} // namespace vantrel::overlay
