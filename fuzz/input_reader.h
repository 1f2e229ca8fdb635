// What the fuzzers read their inputs with: bytes taken in turn, and zeros once the input is spent.
#pragma once

#include "foundation/base/bytes.h"

#include <algorithm>
#include <cstdint>

namespace vantrel::fuzz {

class input_reader {
public:
    explicit input_reader(const_bytes data) : data_(data) {}

    bool empty() const { return at_ == data_.size(); }
    /// 0 once the input is spent.
    std::uint8_t byte() { return at_ < data_.size() ? data_[at_++] : 0; }
    /// Little-endian, as the wire has it.
    std::uint32_t u32() {
        constexpr int bits_per_byte = 8;
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) value |= std::uint32_t{byte()} << (bits_per_byte * i);
        return value;
    }
    /// Fewer than `count` once the input runs out.
    const_bytes take(std::size_t count) {
        const const_bytes taken = data_.subspan(at_, std::min(count, data_.size() - at_));
        at_ += taken.size();
        return taken;
    }

private:
    const_bytes data_;
    std::size_t at_ = 0;
};

} // namespace vantrel::fuzz
