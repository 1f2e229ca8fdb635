#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vantrel {

/// A broken invariant. Not a std::exception on purpose: handlers that drop bad packets catch those, and must not
/// swallow this.
struct assertion_failure {
    static constexpr std::uint32_t code = 0xE0008001;
    std::string text;
};

[[noreturn]] void throw_assertion(std::string_view expression, std::string_view file, int line);
[[noreturn]] void raise_assertion(std::string_view expression, std::string_view detail, std::string_view file,
                                  int line);

} // namespace vantrel
