#include "platform/file_descriptor.h"

#include <unistd.h>

namespace vantrel::platform {

file_descriptor::~file_descriptor() {
    if (*this) ::close(number_);
}

} // namespace vantrel::platform
