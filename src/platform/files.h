// Paths are UTF-8 and may be written the way a host writes them: with backslashes, and after a drive letter.
// A failure leaves the system's error number in the last-error value.
#pragma once

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel::platform {

inline constexpr std::uint32_t file_not_found = ENOENT;

/// $XDG_DATA_HOME, else ~/.local/share.
std::filesystem::path user_data_directory();

/// Backslashes become slashes, and drive X is the folder "vantrel/drives/x" in the user's data directory.
std::filesystem::path native_path(std::string_view path);

/// Nothing for what is not a regular file.
std::optional<std::uint64_t> regular_file_size(std::string_view path);

std::optional<std::string> read_file(std::string_view path);

/// Gives the file this content, creating its folders. Whatever fails, and whenever the process dies, the file holds
/// either all of its old content or all of the new.
bool replace_file(std::string_view path, std::string_view content);

/// Empty after a failure.
std::string working_directory();
bool change_working_directory(std::string_view path);

} // namespace vantrel::platform
