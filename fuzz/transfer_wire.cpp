// What a stranger can send first: a datagram, the opening of a stream, an address record. Whatever is understood must
// survive being written and read again.
#include "transfer/wire/handshake.h"
#include "transfer/wire/net_address.h"
#include "transfer/wire/vexa_udp.h"

#include <cstdlib>

namespace vantrel {
namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

void try_datagram(const_bytes input) {
    std::vector<std::uint8_t> room(input.size());
    const auto received = vexa_udp::decode(input, room);
    require((received.cipher == cipher_type::plain) == (received.datagram.size() == input.size()));

    std::vector<std::uint8_t> wire(input.size() + vexa_udp::max_overhead);
    for (const cipher_type cipher : {cipher_type::xor_key, cipher_type::add_key, cipher_type::subtract_from_key}) {
        const auto again = vexa_udp::decode(vexa_udp::encode(cipher, input, wire), room);
        require(again.cipher == cipher && std::ranges::equal(again.datagram, input));
    }
}

void try_handshake(const_bytes input) {
    handshake received;
    require(received.decode_all(input) == (input.size() >= handshake::wire_size));

    // Encoding puts the hash right, which no mutation of the input would.
    std::array<std::uint8_t, handshake::wire_size> wire{};
    received.encode(wire);
    handshake sealed;
    require(sealed.decode_all(wire));
    require(!sealed.is_valid() || sealed.total_length() <= handshake::max_length);
    require(received.is_valid() == (sealed.is_valid() && sealed.to_string() == received.to_string()));
}

void try_record(const_bytes input) {
    const peer_descriptor record(text_of(input));
    require(peer_descriptor(record.to_text()) == record);
    net_address(record).ipv4();
}

} // namespace
} // namespace vantrel

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vantrel::try_datagram({data, size});
    vantrel::try_handshake({data, size});
    vantrel::try_record({data, size});
    return 0;
}
