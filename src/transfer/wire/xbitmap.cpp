#include "transfer/wire/xbitmap.h"

#include <climits>

namespace vantrel {
namespace {

constexpr std::uint64_t bytes_for(std::uint64_t bit_count) {
    return (bit_count + CHAR_BIT - 1) / CHAR_BIT;
}

constexpr unsigned mask_of(std::uint32_t bit) {
    constexpr unsigned first_bit = 0x80;
    return first_bit >> (bit % CHAR_BIT);
}

} // namespace

void xbitmap::resize(std::int32_t bit_count) {
    if (bit_count <= 0) return;
    const auto count = static_cast<std::uint32_t>(bit_count);
    bytes_.assign(bytes_for(count), 0);
    bit_count_ = count;
}

bool xbitmap::load(const_bytes bytes, std::uint32_t bit_count) {
    if (bytes.size() != bytes_for(bit_count)) return false;
    bytes_.assign(bytes.begin(), bytes.end());
    bit_count_ = bit_count;
    return true;
}

void xbitmap::set(std::uint32_t bit, bool value) {
    if (bit >= bit_count_) return;
    std::uint8_t& byte = bytes_[bit / CHAR_BIT];
    byte = static_cast<std::uint8_t>(value ? byte | mask_of(bit) : byte & ~mask_of(bit));
}

bool xbitmap::test(std::uint32_t bit) const {
    return bit < bit_count_ && (bytes_[bit / CHAR_BIT] & mask_of(bit)) != 0;
}

std::string xbitmap::to_string(std::uint32_t base) const {
    std::string text = "{.";
    for (std::uint32_t bit = 0; bit < bit_count_; ++bit)
        if (test(bit)) text += std::to_string(base + bit) + '.';
    return text + '}';
}

} // namespace vantrel
