#pragma once

#include <compare>
#include <cstdint>
#include <string>

namespace vantrel {

/// A peer id with a 16-bit number beside it: a relay's requester and its dummy port, or a relayer and its own.
struct name_port_pair {
    std::string name;
    std::uint16_t port = 0;

    /// By the name, then the port.
    friend auto operator<=>(const name_port_pair&, const name_port_pair&) = default;
};

} // namespace vantrel
