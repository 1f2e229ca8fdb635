// What a stranger can send: a datagram, any packet or signalling command in it, the opening of a stream, an address
// record. Whatever is understood must survive being written and read again.
#include "transfer/wire/handshake.h"
#include "transfer/wire/net_address.h"
#include "transfer/wire/transfer_commands.h"
#include "transfer/wire/udt_cmd.h"
#include "transfer/wire/vexa_udp.h"
#include "traversal/wire/traversal_commands.h"

#include <cstdlib>

namespace vantrel {
namespace {

// Aborting makes the fuzzer keep the input as a crash. An exception that no caller catches ends
// the process too, so it counts as a failure just the same.
void require(bool condition) {
    if (!condition) std::abort();
}

void try_datagram(const_bytes input) {
    // As large as the input is enough for the loop as well: a 10-byte input grows by at most
    // max_overhead in wire and must come back as 10 bytes.
    std::vector<std::uint8_t> room(input.size());
    const auto received = vexa_udp::decode(input, room);
    // Checked before the loop, which overwrites room, where the decoded bytes may lie. Only a
    // plain datagram keeps its full length; a recognised scrambler must have cost some bytes.
    require((received.cipher == cipher_type::plain) == (received.datagram.size() == input.size()));

    std::vector<std::uint8_t> wire(input.size() + vexa_udp::max_overhead);
    for (const cipher_type cipher : {cipher_type::xor_key, cipher_type::add_key, cipher_type::subtract_from_key}) {
        const auto again = vexa_udp::decode(vexa_udp::encode(cipher, input, wire), room);
        require(again.cipher == cipher && std::ranges::equal(again.datagram, input));
    }
}

// A packet goes out as it came: the header as read, a tag of 0 as 0, and the payload copied behind the fields.
template <class Packet>
void try_packet(const_bytes input) {
    Packet packet;
    try {
        packet.decode(input);
    } catch (const codec_error&) {
        // A refusal is a correct answer to arbitrary bytes. Only codec_error counts as one, and
        // only from this first decode.
        return;
    }
    std::vector<std::uint8_t> wire(packet.size());
    // Bytes behind the packet are allowed: a 30-byte packet in a 40-byte input leaves 10 unread.
    // This bound must hold before input.first below, which is undefined for a count beyond the
    // span.
    require(wire.size() <= input.size());
    require(packet.encode(wire, 0) == wire.size());
    require(std::ranges::equal(wire, input.first(wire.size())));
    // The text is dropped; the call only runs the formatter on hostile field values.
    packet.to_string();
}

// A dictionary comes back in its one written form, which must then read as the same command.
template <class Command, bool exact = false>
void try_command(const_bytes input) {
    Command command;
    try {
        command.decode(input);
    } catch (const codec_error&) {
        return;
    }
    std::vector<std::uint8_t> wire(command.size());
    require(command.encode(wire) == wire.size());
    // With exact, the input must already have been in the written form, byte for byte; the other
    // commands need only settle into it.
    if constexpr (exact) require(std::ranges::equal(wire, input.first(wire.size())));

    Command again;
    // Outside the try on purpose: refusing what encode has just written is a failure, not a bad
    // input.
    again.decode(wire);
    require(again.to_string() == command.to_string());
    std::vector<std::uint8_t> rewritten(again.size());
    again.encode(rewritten);
    // The second writing must change nothing. Comparing the vectors covers their lengths too, so
    // the count that encode returns is not needed.
    require(rewritten == wire);
}

// Each type gets the same bytes and a fresh object, so a type that refuses them does not keep the
// next from trying.
void try_packets(const_bytes input) {
    try_packet<udt_cmd_syn>(input);
    try_packet<udt_cmd_reset>(input);
    try_packet<udt_cmd_data>(input);
    try_packet<udt_cmd_ack>(input);
    try_packet<udt_cmd_keepalive>(input);
    try_packet<ping_command>(input);
    try_packet<udt_cmd_s_syn>(input);
    try_packet<udt_cmd_s_reset>(input);
    try_packet<udt_cmd_s_data>(input);
    try_packet<udt_cmd_s_ack>(input);
    try_packet<udt_cmd_s_keepalive>(input);
}

void try_commands(const_bytes input) {
    constexpr bool exact = true;
    try_command<tcp_broker_request>(input);
    try_command<tcp_broker_command>(input);
    try_command<rn_tcp_broker_command>(input);
    try_command<udp_broker_request>(input);
    try_command<udp_broker_command>(input);
    try_command<udp_broker_hello, exact>(input);
    try_command<rn_udt_broker_command>(input);
    try_command<udp_traversal_request>(input);
    try_command<udp_traversal_request_response>(input);
    try_command<udp_traversal_command>(input);
    try_command<udp_traversal_hello>(input);
    try_command<relay_packet_from_source>(input);
    try_command<relay_packet_resp_to_source, exact>(input);
    try_command<relay_packet_to_dest>(input);
    try_command<relay_packet_resp_from_dest>(input);
    try_command<udp_detect_cmd, exact>(input);
    try_command<udp_detect_cmd_resp, exact>(input);
    try_command<tcp_relay_request>(input);
    try_command<tcp_relay_request_response, exact>(input);
}

void try_handshake(const_bytes input) {
    handshake received;
    // Length alone decides the result: one byte short of wire_size gives false, and a longer input
    // is accepted whatever it holds.
    require(received.decode_all(input) == (input.size() >= handshake::wire_size));

    // Encoding puts the hash right, which no mutation of the input would.
    std::array<std::uint8_t, handshake::wire_size> wire{};
    received.encode(wire);
    handshake sealed;
    require(sealed.decode_all(wire));
    require(!sealed.is_valid() || sealed.total_length() <= handshake::max_length);
    // If only the hash was wrong, received is invalid while sealed is valid, so their texts must
    // differ for both sides to be false.
    require(received.is_valid() == (sealed.is_valid() && sealed.to_string() == received.to_string()));
}

void try_record(const_bytes input) {
    const peer_descriptor record(text_of(input));
    // Compares the parsed records, not the texts, so the input may be written differently from
    // what to_text produces.
    require(peer_descriptor(record.to_text()) == record);
    net_address(record).ipv4();
}

} // namespace
} // namespace vantrel

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vantrel::try_datagram({data, size});
    vantrel::try_packets({data, size});
    vantrel::try_commands({data, size});
    vantrel::try_handshake({data, size});
    vantrel::try_record({data, size});
    return 0;
}
