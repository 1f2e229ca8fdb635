#include "host/libraries/user_root.h"

#include "platform/files.h"

#include <cstdlib>

namespace vantrel::host {

std::filesystem::path user_root() {
    const char* chosen = std::getenv(user_root_variable);
    return absolute(chosen && *chosen ? chosen : platform::user_data_directory() / "vantrel") / "";
}

} // namespace vantrel::host
