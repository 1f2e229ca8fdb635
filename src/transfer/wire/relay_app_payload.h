// What a packet sent through the server SNs carries: the number of the acceptor that is to take it, and its bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel {

/// One bencoded dictionary: "ai", the application number, and "da", the data.
struct relay_app_payload {
    std::uint32_t app_id = 0;
    std::string data;

    std::string encode() const;
    /// Nothing when the text is no bencoded dictionary. A key that is missing, or holds a value of the other kind,
    /// reads as 0 or empty.
    static std::optional<relay_app_payload> decode(std::string_view text);
};

} // namespace vantrel
