#include "transfer/wire/handshake.h"

namespace vantrel {
namespace {

constexpr std::uint16_t last_accepted_version = 25000;
constexpr std::size_t hashed_size = 16;

} // namespace

// The addend is wide, so that even the last byte reaches the whole of the result.
std::uint64_t hash64(const_bytes bytes) {
    constexpr std::uint64_t seed = 0x6A09E667F3BCC909;
    constexpr std::uint64_t first_addend = 0xBB67AE8584CAA73B;
    constexpr std::uint64_t addend_step = 0x3C6EF372FE94F82B;
    constexpr std::uint64_t low_bits = 0x7F;
    constexpr int shift = 7;

    std::uint64_t state = seed;
    std::uint64_t addend = first_addend;
    for (const std::uint8_t byte : bytes) {
        state ^= ((state & low_bits) + addend) * byte + (state << shift);
        addend += addend_step;
    }
    return state;
}

void handshake::encode_body(byte_writer& out) const {
    handshake sealed = *this;
    sealed.hash = expected_hash();
    sealed.listed_fields::encode_body(out);
}

bool handshake::decode_all(const_bytes bytes) try {
    decode(bytes);
    return true;
} catch (const codec_error&) {
    return false;
}

bool handshake::is_valid() const {
    return version >= current_version && version <= last_accepted_version && id == command_id::handshake &&
           rest_length <= max_length - prefix_size && hash == expected_hash();
}

std::uint64_t handshake::expected_hash() const {
    std::array<std::uint8_t, wire_size> image{};
    byte_writer out(image);
    encode_header(out);
    listed_fields::encode_body(out);
    return hash64(out.passed().first(hashed_size));
}

} // namespace vantrel
