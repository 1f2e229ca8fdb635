#include "transfer/console/test_file_request.h"

#include <algorithm>
#include <system_error>

namespace vantrel {

std::optional<test_file_request> test_file_request::decode(const_bytes bytes) {
    if (bytes.size() != length || !begins(bytes)) return std::nullopt;
    const std::string_view field = text_of(bytes).substr(mark.size());
    const std::size_t terminator = field.find('\0');
    if (terminator == std::string_view::npos) return std::nullopt;
    return test_file_request{std::string(field.substr(0, terminator))};
}

std::uint32_t test_file_request::check() const {
    if (path.size() > max_path_length) return static_cast<std::uint32_t>(std::errc::filename_too_long);
    if (path.find('\0') != std::string::npos) return static_cast<std::uint32_t>(std::errc::invalid_argument);
    return 0;
}

void test_file_request::encode(mutable_bytes bytes) const {
    std::ranges::fill(bytes.first(length), 0);
    const auto path_field = std::ranges::copy(bytes_of(mark), bytes.begin()).out;
    std::ranges::copy(bytes_of(path), path_field);
}

} // namespace vantrel
