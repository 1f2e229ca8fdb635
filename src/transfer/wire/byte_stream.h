#pragma once

#include "foundation/base/little_endian.h"
#include "transfer/wire/xbitmap.h"

#include <stdexcept>
#include <string>

namespace vantrel {

/// A field does not fit in what is left of the buffer. The fields before it have been read or written.
class codec_error : public std::runtime_error {
public:
    using runtime_error::runtime_error;
};

/// A cursor over the caller's buffer. Integers are little-endian, and nothing is aligned or padded.
template <class Byte>
class byte_stream {
public:
    explicit byte_stream(std::span<Byte> buffer) : buffer_(buffer) {}

    /// The bytes from the position to the end of the buffer.
    std::span<Byte> current() const { return buffer_.subspan(position_); }
    /// The bytes that have been read or written.
    std::span<Byte> passed() const { return buffer_.first(position_); }

    /// Moves past the next `count` bytes and gives them, or throws codec_error and stays.
    std::span<Byte> take(std::size_t count) {
        if (count > current().size()) overrun();
        position_ += count;
        return passed().last(count);
    }

protected:
    [[noreturn]] static void overrun() {
        throw codec_error(std::is_const_v<Byte> ? "buffer is insufficient to read!"
                                                : "buffer is insufficient to write!");
    }

private:
    std::span<Byte> buffer_;
    std::size_t position_ = 0;
};

class byte_reader final : public byte_stream<const std::uint8_t> {
public:
    using byte_stream::byte_stream;

    template <wire_scalar T>
    T read() {
        return load_little_endian<T>(take(sizeof(T)));
    }
    std::uint8_t read_u8() { return read<std::uint8_t>(); }
    std::uint16_t read_u16() { return read<std::uint16_t>(); }
    std::uint32_t read_u32() { return read<std::uint32_t>(); }
    std::uint64_t read_u64() { return read<std::uint64_t>(); }

    /// The text stays in the buffer.
    std::string_view read_string() { return text_of(take(read_u32())); }

    /// A bit map ends its message: exactly its bytes must be left.
    xbitmap read_bitmap() {
        const std::uint32_t bit_count = read_u32();
        xbitmap map;
        if (!map.load(current(), bit_count)) overrun();
        take(map.bytes().size());
        return map;
    }
};

class byte_writer final : public byte_stream<std::uint8_t> {
public:
    using byte_stream::byte_stream;

    template <wire_scalar T>
    void write(T value) {
        store_little_endian(take(sizeof(T)), value);
    }
    void write_u8(std::uint8_t value) { write(value); }
    void write_u16(std::uint16_t value) { write(value); }
    void write_u32(std::uint32_t value) { write(value); }
    void write_u64(std::uint64_t value) { write(value); }

    void write_bytes(const_bytes bytes) { std::ranges::copy(bytes, take(bytes.size()).begin()); }

    void write_string(std::string_view text) {
        write_u32(size32(text));
        write_bytes(bytes_of(text));
    }

    void write_bitmap(const xbitmap& map) {
        write_u32(map.bit_count());
        write_bytes(map.bytes());
    }
};

} // namespace vantrel
