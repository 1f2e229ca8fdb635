// What the bench's sender and receiver say to each other inside the stream that they measure.
//
// The sender begins with a header that holds the length of the measurement in milliseconds, and then writes filler
// until the receiver answers. The receiver acknowledges the header with one byte, which is the first that the sender
// receives; it counts what follows the header for that long from the header's arrival, and answers with the count in
// bytes and the time that it took in microseconds. Only then does the sender close, since a close drops what is still
// on its way.
#pragma once

#include "foundation/base/little_endian.h"

#include <array>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <string>

namespace vantrel::bench {

/// The size of every write of the sender, through the plug-in and through plain sockets alike.
inline constexpr std::uint32_t write_size = 64 * 1024;
inline constexpr std::uint32_t read_size = 64 * 1024;

struct stream_header {
    static constexpr std::uint32_t length = 4;

    std::chrono::milliseconds duration{};

    void encode(mutable_bytes to) const { store_little_endian(to, static_cast<std::uint32_t>(duration.count())); }
    static stream_header decode(const_bytes from) {
        return {std::chrono::milliseconds(load_little_endian<std::uint32_t>(from))};
    }
};

/// The receiver's word that the header has come.
struct stream_acknowledgement {
    static constexpr std::uint32_t length = 1;
    static constexpr std::uint8_t value = 1;
};

struct stream_count {
    static constexpr std::uint32_t length = 16;

    std::uint64_t bytes = 0;
    std::chrono::microseconds elapsed{};

    void encode(mutable_bytes to) const {
        store_little_endian(to, bytes);
        store_little_endian(to.subspan(sizeof bytes), static_cast<std::uint64_t>(elapsed.count()));
    }
    static stream_count decode(const_bytes from) {
        const auto micros = load_little_endian<std::uint64_t>(from.subspan(sizeof(std::uint64_t)));
        return {load_little_endian<std::uint64_t>(from), std::chrono::microseconds(micros)};
    }
};

/// In MB/s, as the table prints them: a megabyte is 10^6 bytes.
inline double megabytes_per_second(std::uint64_t bytes, std::chrono::microseconds elapsed) {
    return elapsed.count() > 0 ? static_cast<double>(bytes) / static_cast<double>(elapsed.count()) : 0.0;
}

/// `value` with that many digits behind the point.
inline std::string decimal(double value, int digits) {
    std::array<char, 64> text{};
    const auto end = std::to_chars(text.begin(), text.end(), value, std::chars_format::fixed, digits).ptr;
    return {text.begin(), end};
}

} // namespace vantrel::bench
