// A test transfer: the client sends one request, the server the file's size and then its bytes, and the client closes.
#pragma once

#include "foundation/base/bytes.h"

#include <optional>
#include <string>

namespace vantrel {

/// The file's size, little-endian and never 0.
inline constexpr std::uint32_t test_size_header_length = sizeof(std::uint64_t);

/// The mark, the path, and zero bytes to fill the length.
struct test_file_request {
    static constexpr std::string_view mark = "PTL!";
    static constexpr std::uint32_t length = 260;
    static constexpr std::size_t max_path_length = length - mark.size() - 1;

    std::string path;

    static bool begins(const_bytes stream) { return text_of(stream).starts_with(mark); }

    /// Nothing when the mark or the path's terminator is missing.
    static std::optional<test_file_request> decode(const_bytes bytes);

    /// 0, or the number of the error that keeps the path from being sent as it is.
    std::uint32_t check() const;
    /// For a request that passes `check`, into at least `length` bytes.
    void encode(mutable_bytes bytes) const;
};

} // namespace vantrel
