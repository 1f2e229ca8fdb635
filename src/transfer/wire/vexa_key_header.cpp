#include "transfer/wire/vexa_key_header.h"

#include "foundation/base/little_endian.h"
#include "platform/random.h"

namespace vantrel {
namespace {

constexpr std::size_t first_word_size = 4;
constexpr int cipher_shift = 29;
constexpr int upper_draw_shift = 16;
constexpr std::uint32_t upper_draw_range = 8192;
constexpr std::size_t size_index = 4;
constexpr std::uint32_t size_bits = 0x03;
constexpr std::uint32_t check_size = 2;

// With these values each check byte differs from the byte before it in the top bit and agrees with it in the next.
// No UTF-8 text and no run of equal bytes does that twice in a row, so a plain stream that opens with a name or with
// padding never passes for a header.
constexpr std::uint32_t check_byte_multiplier = 0x01;
constexpr std::uint32_t check_index_multiplier = 0x0B;
constexpr std::uint32_t check_index_addend = 0xA8;

constexpr std::uint8_t check_byte(std::uint8_t previous, std::uint32_t index) {
    return static_cast<std::uint8_t>((previous * check_byte_multiplier) ^
                                     ((index + check_index_addend) * check_index_multiplier));
}

cipher_type cipher_named_by(const_bytes bytes) {
    return cipher_type{load_little_endian<std::uint32_t>(bytes) >> cipher_shift};
}

std::uint32_t size_named_by(const_bytes bytes) {
    return vexa_key_header::min_size + (bytes[size_index] & size_bits);
}

std::uint8_t random_byte() {
    return static_cast<std::uint8_t>(platform::random_draw());
}

} // namespace

std::optional<vexa_key_header> vexa_key_header::draw(cipher_type cipher) {
    if (!is_scrambler(cipher)) return std::nullopt;
    const std::uint32_t upper = platform::random_draw() % upper_draw_range;
    const std::uint32_t first_word =
        static_cast<std::uint32_t>(cipher) << cipher_shift | upper << upper_draw_shift | platform::random_draw();

    vexa_key_header header;
    store_little_endian(header.bytes_, first_word);
    header.bytes_[size_index] = random_byte();
    for (std::size_t i = size_index + 1; i < header.size() - check_size; ++i) header.bytes_[i] = random_byte();
    header.set_check_bytes();
    return header;
}

std::optional<vexa_key_header> vexa_key_header::parse(const_bytes bytes) {
    if (is_undecided(bytes) || !is_scrambler(cipher_named_by(bytes))) return std::nullopt;
    const const_bytes claimed = bytes.first(size_named_by(bytes));

    vexa_key_header header;
    std::ranges::copy(claimed, header.bytes_.begin());
    header.set_check_bytes();
    if (!std::ranges::equal(header.bytes(), claimed)) return std::nullopt;
    return header;
}

bool vexa_key_header::is_undecided(const_bytes bytes) {
    if (bytes.size() < first_word_size) return true;
    return is_scrambler(cipher_named_by(bytes)) && (bytes.size() < min_size || bytes.size() < size_named_by(bytes));
}

cipher_type vexa_key_header::cipher() const {
    return cipher_named_by(bytes_);
}

std::uint32_t vexa_key_header::size() const {
    return size_named_by(bytes_);
}

void vexa_key_header::set_check_bytes() {
    for (std::uint32_t i = size() - check_size; i < size(); ++i) bytes_[i] = check_byte(bytes_[i - 1], i);
}

} // namespace vantrel
