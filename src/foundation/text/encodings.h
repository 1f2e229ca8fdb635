// Wide text is UTF-16; "acp" is the system's ANSI code page and "gbk" code page 936.
#pragma once

#include <string>
#include <string_view>

namespace vantrel {

std::string utf16_to_utf8(std::u16string_view text);
std::string utf16_to_gbk(std::u16string_view text);
std::string wide_to_acp(std::u16string_view text);
std::u16string acp_to_wide(std::string_view text);
std::string narrow_copy(std::string_view text);

inline constexpr auto& wide_to_utf8 = utf16_to_utf8;
inline constexpr auto& wide_to_gbk = utf16_to_gbk;
inline constexpr auto& narrow_to_wide = acp_to_wide;

} // namespace vantrel
