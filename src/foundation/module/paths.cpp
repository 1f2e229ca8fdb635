#include "foundation/module/paths.h"

#include "foundation/base/error_code.h"
#include "foundation/text/encodings.h"
#include "platform/files.h"
#include "platform/shared_library.h"

namespace vantrel {
namespace {

bool is_given(std::u16string_view path) {
    return !path.empty() || fail_with(error_code::invalid_argument);
}

} // namespace

std::u16string own_module_path() {
    return acp_to_wide(platform::module_path());
}

std::u16string own_module_directory() {
    return directory_of(own_module_path());
}

std::u16string directory_of(std::u16string_view path) {
    if (path.empty()) return {};
    path.remove_suffix(1); // a separator or the end of a name: it goes either way
    const std::size_t separator = path.find_last_of(u"\\/");
    if (separator != std::u16string_view::npos) return std::u16string(path.substr(0, separator + 1));
    fail_with(error_code::invalid_argument);
    return {};
}

std::int64_t file_size(std::u16string_view path) {
    const auto size = is_given(path) ? platform::regular_file_size(wide_to_acp(path)) : std::nullopt;
    return size ? static_cast<std::int64_t>(*size) : -1;
}

std::u16string current_directory() {
    return acp_to_wide(platform::working_directory());
}

bool set_current_directory(std::u16string_view path) {
    return is_given(path) && platform::change_working_directory(wide_to_acp(path));
}

} // namespace vantrel
