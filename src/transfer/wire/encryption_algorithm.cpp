// The keystream continues the key header, of L bytes, by the rule key[n + L] = key[n] ^ (key[n + 1] + ring_addend).
// L is at least nine, so eight key bytes at a time depend only on earlier ones, and are computed as one word.
#include "transfer/wire/encryption_algorithm.h"

#include "foundation/base/little_endian.h"

#include <climits>

namespace vantrel {
namespace {

using word = std::uint64_t;

constexpr unsigned word_bits = sizeof(word) * CHAR_BIT;
constexpr word each_byte = 0x0101010101010101;
constexpr word top_bits = 0x80 * each_byte;
/// Odd, so that carries stir every bit of a byte.
constexpr word ring_addend = 0x6D * each_byte;

static_assert(vexa_key_header::min_size > sizeof(word) && vexa_key_header::max_size < 2 * sizeof(word));

// Eight sums or differences modulo 256. The top bits are set aside, so that no carry reaches the next byte.
constexpr word add_bytes(word left, word right) {
    return ((left & ~top_bits) + (right & ~top_bits)) ^ ((left ^ right) & top_bits);
}

constexpr word subtract_bytes(word left, word right) {
    return ((left | top_bits) - (right & ~top_bits)) ^ ((left ^ ~right) & top_bits);
}

struct encryption_algorithm_1 {
    static constexpr word encrypt(word data, word key) { return data ^ key; }
    static constexpr auto decrypt = encrypt;
};

struct encryption_algorithm_2 {
    static constexpr auto encrypt = add_bytes;
    static constexpr auto decrypt = subtract_bytes;
};

struct encryption_algorithm_3 {
    static constexpr word encrypt(word data, word key) { return subtract_bytes(key, data); }
    static constexpr auto decrypt = encrypt;
};

void with_algorithm(cipher_type cipher, auto use) {
    switch (cipher) {
    case cipher_type::xor_key: return use(encryption_algorithm_1{});
    case cipher_type::add_key: return use(encryption_algorithm_2{});
    case cipher_type::subtract_from_key: return use(encryption_algorithm_3{});
    case cipher_type::plain: return; // no key header names it
    }
}

} // namespace

inline std::uint8_t encryption_algorithm::key_ring::next_byte() {
    const auto key = static_cast<std::uint8_t>(front ^ ((front >> CHAR_BIT) + ring_addend));
    front = front >> CHAR_BIT | back << (word_bits - CHAR_BIT);
    back = back >> CHAR_BIT | word{key} << (back_bits - CHAR_BIT);
    return key;
}

inline word encryption_algorithm::key_ring::next_word() {
    const word successors = front >> CHAR_BIT | back << (word_bits - CHAR_BIT);
    const word key = front ^ add_bytes(successors, ring_addend);
    front = back | key << back_bits;
    back = key >> (word_bits - back_bits);
    return key;
}

encryption_algorithm::encryption_algorithm(const vexa_key_header& header) : header_(header) {
    ring_.front = load_little_endian<word>(header.bytes());
    for (const word byte : header.bytes().subspan(sizeof(word))) {
        ring_.back |= byte << ring_.back_bits;
        ring_.back_bits += CHAR_BIT;
    }
}

std::optional<encryption_algorithm> encryption_algorithm::handshake(cipher_type cipher) {
    const auto header = vexa_key_header::draw(cipher);
    return header ? std::optional(encryption_algorithm(*header)) : std::nullopt;
}

std::optional<encryption_algorithm> encryption_algorithm::handshake(const_bytes input) {
    const auto header = vexa_key_header::parse(input);
    return header ? std::optional(encryption_algorithm(*header)) : std::nullopt;
}

template <auto Combine>
void encryption_algorithm::apply(const_bytes input, mutable_bytes output) {
    key_ring ring = ring_; // a local stays in registers; `output` might alias a member
    std::size_t done = 0;
    for (; input.size() - done >= sizeof(word); done += sizeof(word)) {
        const auto data = load_little_endian<word>(input.subspan(done));
        store_little_endian(output.subspan(done), Combine(data, ring.next_word()));
    }
    for (; done < input.size(); ++done)
        output[done] = static_cast<std::uint8_t>(Combine(input[done], ring.next_byte()));
    ring_ = ring;
}

void encryption_algorithm::encrypt(const_bytes input, mutable_bytes output) {
    with_algorithm(header_.cipher(), [&]<class Algorithm>(Algorithm) { apply<Algorithm::encrypt>(input, output); });
}

void encryption_algorithm::decrypt(const_bytes input, mutable_bytes output) {
    with_algorithm(header_.cipher(), [&]<class Algorithm>(Algorithm) { apply<Algorithm::decrypt>(input, output); });
}

} // namespace vantrel
