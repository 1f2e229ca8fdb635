// Paths as wide text. Either slash separates, and a failure leaves its code in the last-error value.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vantrel {

/// The shared object or program that holds this code; empty when it cannot be told.
std::u16string own_module_path();
std::u16string own_module_directory();

/// The folder that holds the file or folder, with a separator at its end; empty when the path names none.
std::u16string directory_of(std::u16string_view path);

/// -1 for what is not a file.
std::int64_t file_size(std::u16string_view path);

/// Empty after a failure.
std::u16string current_directory();
bool set_current_directory(std::u16string_view path);

} // namespace vantrel
