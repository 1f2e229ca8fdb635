#include "host/program/explain_error.h"

#include "vantrel/connection.h"

#include <cerrno>
#include <system_error>

namespace vantrel::host {

std::string explain_error(std::uint32_t error) {
    switch (result_code{error}) {
    case result_code::no_way_left: return "no way to the peer worked";
    case result_code::aborted: return "the connection was closed here";
    case result_code::out_of_memory: return "out of memory";
    case result_code::refused_by_host: return "a socket of the host refused the operation";
    default: break;
    }
    if (error == 0 || error > EHWPOISON) return "error " + std::to_string(error); // the system's numbers end there
    return std::generic_category().message(static_cast<int>(error));
}

} // namespace vantrel::host
