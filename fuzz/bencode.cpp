// Whatever the reader makes of any input, even of a malformed one, must survive being written and read again.
#include "foundation/base/bytes.h"
#include "foundation/bencoding/codec.h"

#include <cstdlib>

using namespace vantrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto [value, well_formed] = bencoding::decode(text_of({data, size}));
    if (value.kind() == bencoding::value_kind::none) {
        if (well_formed) std::abort();
        return 0;
    }

    const std::string text = encode(value);
    const bencoding::decoded again = bencoding::decode(text);
    if (!again.well_formed || again.value != value) std::abort();
    if (well_formed && text.size() > size) std::abort(); // no spelling is shorter than the writer's
    return 0;
}
