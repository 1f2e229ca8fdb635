// Tables of signalling commands, each with its bytes written out by hand and its dump.
#pragma once

#include "support/hex.h"
#include "transfer/wire/extra_cmd.h"

#include <gtest/gtest.h>

#include <memory>

namespace vantrel::test {

/// Hexadecimal bytes with text in single quotes, taken as it stands: "0B000000 'd2:PI3:abce'".
inline byte_vector wire_bytes(std::string_view written) {
    byte_vector bytes;
    bool quoted = false;
    for (std::size_t from = 0; from <= written.size();) {
        const std::size_t to = std::min(written.find('\'', from), written.size());
        const std::string_view piece = written.substr(from, to - from);
        const byte_vector part = quoted ? byte_vector(piece.begin(), piece.end()) : hex(piece);
        bytes.insert(bytes.end(), part.begin(), part.end());
        quoted = !quoted;
        from = to + 1;
    }
    return bytes;
}

inline byte_vector encoded(const extra_cmd& command) {
    byte_vector bytes(command.size());
    EXPECT_EQ(command.encode(bytes), bytes.size());
    return bytes;
}

struct signalling_case {
    std::unique_ptr<extra_cmd> sent;     ///< as a sender builds it
    std::unique_ptr<extra_cmd> received; ///< as a receiver builds it, before decoding
    byte_vector wire;
    std::string_view dump;
};

template <class Command>
signalling_case make_case(Command sent, std::string_view wire, std::string_view dump) {
    return {std::make_unique<Command>(std::move(sent)), std::make_unique<Command>(), wire_bytes(wire), dump};
}

/// The sender's command encodes to the bytes, which decode to the dump and encode again to themselves. Every shorter
/// datagram and every shorter room is an error.
inline void expect_wire_form(const signalling_case& c) {
    EXPECT_EQ(encoded(*c.sent), c.wire);
    EXPECT_EQ(c.sent->to_string(), c.dump);

    c.received->decode(c.wire);
    EXPECT_EQ(c.received->to_string(), c.dump);
    EXPECT_EQ(encoded(*c.received), c.wire);

    for (std::size_t size = 0; size < c.wire.size(); ++size) {
        byte_vector cut(c.wire.begin(), c.wire.begin() + static_cast<std::ptrdiff_t>(size));
        EXPECT_THROW(c.received->decode(cut), codec_error) << size;
        EXPECT_THROW(c.sent->encode(cut), codec_error) << size;
    }
}

} // namespace vantrel::test
