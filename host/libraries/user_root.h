#pragma once

#include <filesystem>

namespace vantrel::host {

/// The variable of the environment by which a host tells its libraries the user's root.
inline constexpr const char* user_root_variable = "VANTREL_USER_ROOT";

/// The folder of the user's data: that variable, else "vantrel" in $XDG_DATA_HOME, else in ~/.local/share. The path is
/// absolute and ends with a separator. The folder need not exist yet.
std::filesystem::path user_root();

} // namespace vantrel::host
