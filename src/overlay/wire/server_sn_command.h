// The commands between a node and a server SN, over a stream: a 14-byte header and a body.
#pragma once

#include "transfer/wire/wire_message.h"

namespace vantrel {

enum class server_sn_command_id : std::uint16_t {
    session_packed = 100,
};

/// The header is written by `encode`, which sets `length` from the body, and read by `decode`.
class SsnBaseCmd : public wire_message {
public:
    static constexpr std::uint32_t current_version = 100;
    static constexpr std::uint32_t header_size = 14;
    /// `length` counts the id and the body.
    static constexpr std::uint32_t id_size = 2;

    std::uint32_t size() const { return header_size + body_size(); }
    /// The number of bytes written. Throws codec_error when the buffer is too short.
    std::uint32_t encode(mutable_bytes buffer);
    /// Throws codec_error when the bytes end early; the fields read so far keep their new values.
    void decode(const_bytes bytes);

    std::uint32_t version = current_version;
    std::uint32_t sequence = 0;
    std::uint32_t length = 0;
    server_sn_command_id id;

protected:
    SsnBaseCmd(server_sn_command_id command, std::uint32_t command_sequence)
        : sequence(command_sequence), id(command) {}
};

/// Carries a message of the transfer layer to or from a server SN, opaque to the stream.
struct commandsessionpacked final : listed_fields<commandsessionpacked, SsnBaseCmd> {
    std::string data;

    static void fields(auto& self, auto& visit) { visit("data", self.data); }

    /// `command_sequence` is the overlay's next unique id, which the caller draws.
    explicit commandsessionpacked(std::uint32_t command_sequence = 0, std::string payload = {})
        : listed_fields(server_sn_command_id::session_packed, command_sequence), data(std::move(payload)) {}

    void dump(std::string& out) const override;
};

} // namespace vantrel
