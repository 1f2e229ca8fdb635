#include "transfer/plugin/data_root.h"

#include "foundation/text/encodings.h"
#include "platform/shared_library.h"
#include "vantrel/libraries.h"

#include <algorithm>

namespace vantrel {
namespace {

constexpr std::uint32_t max_root_length = 260;
constexpr std::u16string_view profile_folder = u"Profiles\\Program\\";
constexpr std::u16string_view all_users_root =
    u"C:\\Documents and Settings\\All Users\\Application Data\\Korvane Network\\"
    u"Korvane_9F3C2E17-4A6B-4D80-B1C5-7E2D90A4F318_\\Profiles";

// Empty unless the host has loaded the library that knows.
std::u16string user_root() {
    const auto library = platform::shared_library::find_loaded("Pelmora.dll");
    std::array<char16_t, max_root_length> root{};
    if (auto* get_root = library.find_function<decltype(ZR_GetUserRootPath)>("ZR_GetUserRootPath"))
        get_root(root.data(), max_root_length);
    return {root.begin(), std::ranges::find(root, u'\0')};
}

} // namespace

std::string find_data_root(const zr_pmap& configuration) {
    if (!configuration.get_bool("stat_data_xml", "uac", true)) return {};
    std::u16string root = user_root();
    if (root.empty()) root = all_users_root;
    return wide_to_acp(root.append(profile_folder));
}

} // namespace vantrel
