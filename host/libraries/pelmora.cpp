// Tells the plug-in where the user's data lies.
#include "host/libraries/user_root.h"
#include "platform/code_page.h"
#include "platform/files.h"
#include "vantrel/libraries.h"

using namespace vantrel;

std::int32_t ZR_GetUserRootPath(char16_t* buffer, std::uint32_t capacity) noexcept try {
    if (!buffer) return E_POINTER;
    const std::filesystem::path root = host::user_root();
    const std::u16string wide = to_utf16(platform::code_page::utf8, root.native());

    // A root that is cut short, is not UTF-8 or holds a backslash would lead the plug-in to some other folder.
    if (wide.size() >= capacity) return E_INVALIDARG;
    if (platform::native_path(from_utf16(platform::code_page::utf8, wide)) != root) return E_FAIL;

    buffer[wide.copy(buffer, wide.size())] = u'\0';
    return S_OK;
} catch (const std::exception&) {
    return E_FAIL;
}
