#pragma once

#include "transfer/wire/extra_cmd.h"

namespace vantrel {

/// Tells a handshake from an application's own first bytes. It authenticates nothing.
std::uint64_t hash64(const_bytes bytes);

enum class handshake_role : std::uint8_t {
    application = 0,    ///< for the acceptor that `user_id` names
    broker_reverse = 1, ///< for the broker socket that waits under `sequence`
};

/// The first bytes of a connection, which say where it is to go.
struct handshake final : signalling_command<handshake, command_id::handshake> {
    static constexpr std::uint32_t wire_size = 28;
    /// A valid handshake may announce up to this many bytes. Those beyond `wire_size` mean nothing.
    static constexpr std::uint32_t max_length = 264;
    /// The bytes up to the end of `rest_length`.
    static constexpr std::uint32_t prefix_size = 8;

    handshake_role what_is_me{};
    std::uint32_t rest_length = wire_size - prefix_size;
    std::uint32_t sequence{};
    std::uint32_t session_id{};
    std::uint64_t hash{}; ///< as received: encoding writes the right value whatever stands here
    std::uint32_t user_id{};

    static void fields(auto& self, auto& visit) {
        visit("what_is_me", self.what_is_me, as_character);
        visit(not_dumped, self.rest_length);
        visit("sequence", self.sequence);
        visit("session_id", self.session_id);
        visit("hash", self.hash);
        visit("user_id", self.user_id);
    }

    handshake() = default;
    handshake(handshake_role role, std::uint32_t broker_sequence, std::uint32_t session, std::uint32_t app_id)
        : what_is_me(role), sequence(broker_sequence), session_id(session), user_id(app_id) {}

    void encode_body(byte_writer& out) const override;
    /// False when the bytes run out; the remaining fields then keep their values.
    bool decode_all(const_bytes bytes);

    /// A valid handshake may still have an unknown role, or announce fewer than `wire_size` bytes.
    bool is_valid() const;
    std::uint32_t total_length() const { return prefix_size + rest_length; }

private:
    static std::string as_character(handshake_role role) { return {static_cast<char>(role)}; }

    std::uint64_t expected_hash() const;
};

} // namespace vantrel
