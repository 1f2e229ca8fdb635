#pragma once

#include "transfer/wire/command_id.h"
#include "transfer/wire/wire_message.h"

namespace vantrel {

/// A signalling command: a version, an id and a body.
class extra_cmd : public wire_message {
public:
    static constexpr std::uint16_t current_version = 20000;
    /// Versions from here up to `last_version` belong to the family.
    static constexpr std::uint16_t first_version = 20000;
    static constexpr std::uint16_t last_version = 24999;
    static constexpr std::uint32_t header_size = 3;

    explicit extra_cmd(command_id command) : id(command) {}

    std::uint32_t size() const { return header_size + body_size(); }
    /// The number of bytes written. Throws codec_error when the buffer is too short.
    std::uint32_t encode(mutable_bytes buffer) const;
    /// Throws codec_error when the bytes end early. It is for the receiver to check the version and the id.
    void decode(const_bytes bytes);

    std::uint16_t version = current_version;
    command_id id;

protected:
    void encode_header(byte_writer& out) const;
};

/// The base of a command that lists its fields.
template <class Command, command_id Id>
class signalling_command : public listed_fields<Command, extra_cmd> {
    friend Command;
    signalling_command() : listed_fields<Command, extra_cmd>(Id) {}
};

} // namespace vantrel
