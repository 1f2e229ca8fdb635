// Whatever the reader makes of any input, even of a malformed one, must survive being written, read and copied.
#include "foundation/format_stream/sample_messages.h"

#include <algorithm>
#include <cstdlib>

using namespace vantrel;
using zr::component::format_stream::descriptor;
using zr::component::format_stream::message;

namespace {

// Also checks that a buffer one byte too short is refused: a message of 20 bytes must fail with 19
// and succeed with 20. byte_size() has to be at least 1 for that.
std::vector<std::uint8_t> encode(message& source) {
    std::vector<std::uint8_t> bytes(source.byte_size());
    if (source.serialize(mutable_bytes{bytes}.first(bytes.size() - 1)) || !source.serialize(bytes)) std::abort();
    return bytes;
}

void check_round_trip(message&& first, const_bytes input) {
    first.parse(input);
    const auto bytes = encode(first);

    const auto second = first.New();
    if (!second->parse(bytes) || second->to_string() != first.to_string()) std::abort();
    // The written form must carry every field, including those that the input lacked.
    if (second->present_count() != first.descriptor().fields().size()) std::abort();

    const auto third = first.New();
    // The copy is held to the same bytes, a closer check than the text compared above.
    if (!third->copy_from(*second) || encode(*third) != bytes) std::abort();
}

void check_field_format(std::string_view text) {
    descriptor first{"first"};
    if (!first.parse(text)) return;
    descriptor second{"second"};
    // The fields are compared, not the texts, so the writer may spell an accepted format
    // differently from the input.
    if (!second.parse(field_format_of(first.fields())) || !std::ranges::equal(first.fields(), second.fields()))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    check_round_trip(test::greeting{}, {data, size});
    check_round_trip(test::route{}, {data, size});
    check_field_format(text_of({data, size}));
    return 0;
}
