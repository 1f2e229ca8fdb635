/*
 * Makes the folder with `mkdtemp`, which picks a free name and creates it in one step, so that
 * tests running side by side get separate ones.
 */
#include "support/temporary_directory.h"

#include <cerrno>
#include <cstdlib>

namespace vantrel::test {

temporary_directory::temporary_directory() {
    std::string pattern = std::filesystem::temp_directory_path() / "vantrel-XXXXXX";
    if (!::mkdtemp(pattern.data())) throw std::system_error(errno, std::generic_category(), pattern);
    path_ = std::filesystem::canonical(pattern);
}

temporary_directory::~temporary_directory() {
    std::error_code ignored;
    // The overload with an error code, as a destructor must not throw.
    std::filesystem::remove_all(path_, ignored);
}

} // namespace vantrel::test
