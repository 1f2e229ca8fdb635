// The parts of any URL that is accepted, put together again, must give the same parts.
#include "foundation/base/bytes.h"
#include "foundation/http/url_parts.h"
#include "foundation/text/conversions.h"

#include <cstdlib>

using namespace vantrel;

namespace {

std::string percent_encoded(std::string_view text) {
    std::string encoded;
    for (const std::uint8_t& byte : bytes_of(text)) encoded += '%' + bytes_to_hex({&byte, 1});
    return encoded;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto parts = ParseUrl(text_of({data, size}));
    if (!parts || size == 0) return 0;

    const std::string url = parts->scheme + percent_encoded(parts->user) + ':' + percent_encoded(parts->password) +
                            '@' + parts->host + ':' + u32_to_string(parts->port) + parts->path;
    if (ParseUrl(url) != parts) std::abort();
    return 0;
}
