#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel {

class format_exception : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// The status line and the fields of an HTTP response. Of several fields with one name, in any case, the first counts.
class httpresponse_header {
public:
    /// Reads to the end of `head` or its first zero byte, even past an empty line, and skips the lines that are not
    /// fields. Throws format_exception when the status line is empty.
    explicit httpresponse_header(std::string_view head);

    /// Throws format_exception when the status line has no code.
    int status_code() const;

    /// Throws format_exception without such a field. The number is the sender's word: it may be negative.
    std::int64_t content_length() const;

    /// Empty without such a field.
    std::string location() const;

private:
    struct field {
        std::string name, value;
    };

    std::optional<std::string_view> value_of(std::string_view name) const;

    std::string status_line_;
    std::vector<field> fields_;
};

} // namespace vantrel
