#include "platform/last_error.h"

namespace vantrel::platform {
namespace {

thread_local std::uint32_t last_error = 0;

} // namespace

std::uint32_t last_error_code() {
    return last_error;
}

void set_last_error_code(std::uint32_t code) {
    last_error = code;
}

} // namespace vantrel::platform
