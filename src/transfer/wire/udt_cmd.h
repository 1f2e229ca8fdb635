// The packets of the reliable-UDP family: an 11-byte header, then a body that each kind lists once.
#pragma once

#include "transfer/wire/seq32.h"
#include "transfer/wire/wire_message.h"

namespace vantrel {

/// The third byte of a reliable-UDP packet.
enum class packet_id : std::uint8_t {
    syn = 100,
    reset = 101,
    data = 102,
    ack = 103,
    keepalive = 104,
    ping = 105,
    s_syn = 110,
    s_reset = 111,
    s_data = 112,
    s_ack = 113,
    s_keepalive = 114,
    ex_s_syn = 115, ///< the request of the simplified engine that delivers in arrival order
};

/// The sender tag of a node: the ELF hash of at most the first 16 characters of its peer id, each taken as signed.
std::uint32_t peer_id_hash(std::string_view peer_id);

template <>
struct field_kind<seq32> {
    static std::uint32_t size(seq32 /*value*/) { return sizeof(std::uint32_t); }
    static void write(byte_writer& out, seq32 value) { out.write_u32(value.value); }
    static void read(byte_reader& in, seq32& value) { value = seq32(in.read_u32()); }
    static void dump(std::string& out, std::string_view name, seq32 value) {
        dump_line(out, name, std::to_string(value.value));
    }
};

class udt_cmd : public wire_message {
public:
    static constexpr std::uint16_t current_version = 10000;
    /// Versions from here up to `last_version` belong to the family.
    static constexpr std::uint16_t first_version = 10000;
    static constexpr std::uint16_t last_version = 14999;
    static constexpr std::uint32_t header_size = 11;
    /// The room in which a sender encodes one packet.
    static constexpr std::uint32_t max_encoded_size = 1480;

    std::uint32_t size() const { return header_size + body_size(); }
    /// A tag of 0 goes out as `local_tag`. The number of bytes written, without a payload that stands in place (see
    /// `udt_cmd_data`). Throws codec_error when the buffer is too short.
    std::uint32_t encode(mutable_bytes buffer, std::uint32_t local_tag) const;
    /// Throws codec_error when the bytes end early. The version and the id are for the receiver to check.
    void decode(const_bytes datagram);

    std::uint16_t version = current_version;
    packet_id id;
    std::uint16_t sender_conn_id = 0;
    std::uint16_t receiver_conn_id = 0; ///< 0 when a passive endpoint is addressed that has no id yet
    std::uint32_t sender_tag = 0;

protected:
    explicit udt_cmd(packet_id kind) : id(kind) {}
};

/// The base of a packet kind that lists its fields.
template <class Packet, packet_id Id>
class udt_packet : public listed_fields<Packet, udt_cmd> {
    friend Packet;
    template <class, packet_id>
    friend class udt_payload_packet;
    explicit udt_packet(packet_id kind = Id) : listed_fields<Packet, udt_cmd>(kind) {}
};

/// A payload that rides behind its fields. A sender either points at its bytes, which encoding copies, or has put
/// them in place behind the room for header and fields, which encoding leaves alone and does not count.
template <class Packet, packet_id Id>
class udt_payload_packet : public udt_packet<Packet, Id> {
public:
    std::uint32_t body_size() const override { return fields_size() + payload_size(); }
    void encode_body(byte_writer& out) const override;
    /// The payload stays in the datagram. Throws codec_error when data_len claims more than the datagram holds.
    void decode_body(byte_reader& in) override;

    /// Empty while the payload stands in place.
    const_bytes payload() const { return data ? const_bytes(data, payload_size()) : const_bytes(); }
    void set_payload(const_bytes bytes);

    const std::uint8_t* data = nullptr;

private:
    friend Packet;
    udt_payload_packet() = default;

    std::uint32_t fields_size() const { return udt_packet<Packet, Id>::body_size(); }
    std::uint32_t payload_size() const { return static_cast<const Packet&>(*this).data_len; }
};

struct udt_cmd_syn final : udt_packet<udt_cmd_syn, packet_id::syn> {
    enum class flag_kind : std::uint8_t { request = 0, answer = 1, window_probe = 2 };

    flag_kind flag{};
    seq32 sequence, ack_sequence;
    std::uint32_t window_size{};

    static void fields(auto& self, auto& visit) {
        visit("flag", self.flag);
        visit("sequence", self.sequence);
        visit("ack_sequence", self.ack_sequence);
        visit("window_size", self.window_size);
    }

    udt_cmd_syn() = default;
    udt_cmd_syn(flag_kind f, seq32 seq, seq32 ack, std::uint32_t window)
        : flag(f), sequence(seq), ack_sequence(ack), window_size(window) {}
};

struct udt_cmd_reset final : udt_packet<udt_cmd_reset, packet_id::reset> {
    static void fields(auto& /*self*/, auto& /*visit*/) {}
};

struct udt_cmd_keepalive final : udt_packet<udt_cmd_keepalive, packet_id::keepalive> {
    static void fields(auto& /*self*/, auto& /*visit*/) {}
};

struct udt_cmd_data final : udt_payload_packet<udt_cmd_data, packet_id::data> {
    /// Header and fields, which a send buffer keeps room for in front of its payload.
    static constexpr std::uint32_t overhead = header_size + 20;

    seq32 sequence, ack_sequence;
    std::uint32_t window_size{};
    std::uint32_t packet_sequence{};
    std::uint32_t data_len{};

    static void fields(auto& self, auto& visit) {
        visit("sequence", self.sequence);
        visit("ack_sequence", self.ack_sequence);
        visit("window_size", self.window_size);
        visit("packet_sequence", self.packet_sequence);
        visit("data_len", self.data_len);
    }
};

struct udt_cmd_ack final : udt_packet<udt_cmd_ack, packet_id::ack> {
    seq32 sequence, ack_sequence;
    std::uint32_t window_size{};
    seq32 ack_at_sequence;
    std::uint32_t bitmap_base{};
    xbitmap bitmap; ///< bit i: packet bitmap_base + i arrived out of order

    static void fields(auto& self, auto& visit) {
        visit("sequence", self.sequence);
        visit("ack_sequence", self.ack_sequence);
        visit("window_size", self.window_size);
        visit("ack_at_sequence", self.ack_at_sequence);
        visit("bitmap_base", self.bitmap_base);
        visit("bitmap", self.bitmap, [&self](const xbitmap& map) { return map.to_string(self.bitmap_base); });
    }
};

struct ping_command final : udt_packet<ping_command, packet_id::ping> {
    std::uint8_t ack{}; ///< 1 in the answer to a probe
    std::uint32_t sequence{};
    std::uint32_t user_data{}; ///< carried back unchanged

    static void fields(auto& self, auto& visit) {
        visit("ack", self.ack);
        visit("sequence", self.sequence);
        visit("user data", self.user_data);
    }

    ping_command() = default;
    ping_command(std::uint32_t seq, std::uint32_t data, std::uint8_t is_answer)
        : ack(is_answer), sequence(seq), user_data(data) {}
};

/// Ids 110 and 115 share this class, and a decoded packet keeps the id that it came with.
struct udt_cmd_s_syn final : udt_packet<udt_cmd_s_syn, packet_id::s_syn> {
    enum class flag_kind : std::uint8_t { request = 0, answer = 1 };

    flag_kind flag{};
    seq32 sequence, ack_sequence;

    static void fields(auto& self, auto& visit) {
        visit("flag", self.flag);
        visit("sequence", self.sequence);
        visit("ack_sequence", self.ack_sequence);
    }

    explicit udt_cmd_s_syn(packet_id kind = packet_id::s_syn) : udt_packet(kind) {}
    udt_cmd_s_syn(packet_id kind, flag_kind f, seq32 seq, seq32 ack)
        : udt_packet(kind), flag(f), sequence(seq), ack_sequence(ack) {}
};

struct udt_cmd_s_reset final : udt_packet<udt_cmd_s_reset, packet_id::s_reset> {
    static void fields(auto& /*self*/, auto& /*visit*/) {}
};

struct udt_cmd_s_data final : udt_payload_packet<udt_cmd_s_data, packet_id::s_data> {
    static constexpr std::uint32_t overhead = header_size + 12;

    seq32 sequence;
    std::uint32_t packet_sequence{};
    std::uint32_t data_len{};

    static void fields(auto& self, auto& visit) {
        visit("sequence", self.sequence);
        visit("packet_sequence", self.packet_sequence);
        visit("data_len", self.data_len);
    }
};

struct udt_cmd_s_ack final : udt_packet<udt_cmd_s_ack, packet_id::s_ack> {
    seq32 sequence, ack_sequence;

    static void fields(auto& self, auto& visit) {
        visit("sequence", self.sequence);
        visit("ack_sequence", self.ack_sequence);
    }
};

struct udt_cmd_s_keepalive final : udt_packet<udt_cmd_s_keepalive, packet_id::s_keepalive> {
    seq32 sequence;

    static void fields(auto& self, auto& visit) { visit("sequence", self.sequence); }
};

template <class Packet, packet_id Id>
void udt_payload_packet<Packet, Id>::encode_body(byte_writer& out) const {
    udt_packet<Packet, Id>::encode_body(out);
    const std::uint8_t* here = out.current().data();
    if (data && data != here) out.write_bytes(payload());
}

template <class Packet, packet_id Id>
void udt_payload_packet<Packet, Id>::decode_body(byte_reader& in) {
    udt_packet<Packet, Id>::decode_body(in);
    data = in.take(payload_size()).data();
}

template <class Packet, packet_id Id>
void udt_payload_packet<Packet, Id>::set_payload(const_bytes bytes) {
    data = bytes.data();
    static_cast<Packet&>(*this).data_len = size32(bytes);
}

} // namespace vantrel
