// A peer-id library that gives the answer found in the environment: "RESULT LENGTH".
#include "vantrel/libraries.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

std::int32_t get_peer_id(char* buffer, std::uint32_t* length) noexcept {
    std::fill_n(buffer, *length, 'a');
    std::int32_t result = 0;
    std::istringstream(std::getenv("PEER_ID_ANSWER")) >> result >> *length;
    return result;
}
