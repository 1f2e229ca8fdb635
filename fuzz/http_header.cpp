// Any response head is either read or refused with a format_exception.
#include "foundation/base/bytes.h"
#include "foundation/http/httpresponse_header.h"

#include <cstdlib>

using namespace vantrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view head = text_of({data, size});
    try {
        const httpresponse_header header{head};
        // The location must occur verbatim in the head; an empty one passes, as find returns 0 for
        // it.
        if (head.find(header.location()) == std::string_view::npos) std::abort();
        if (header.status_code() < 0) std::abort();
        // The value is dropped; a format_exception thrown here would count as a refusal too.
        header.content_length();
    } catch (const format_exception&) {
        return 0;
    }
    return 0;
}
