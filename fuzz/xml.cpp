// The reader gives a node exactly when it reports success, and that node's ways to its children agree.
#include "foundation/base/bytes.h"
#include "foundation/xml/xml_parser.h"

#include <cstdlib>
#include <iostream>
#include <stdexcept>

using namespace vantrel;

namespace {

constexpr std::string_view tag = "a";

void check_children(const xml_node& parent) {
    std::size_t position = 0;
    for (std::size_t index = 0; index < parent.child_count(tag); ++index) {
        const xml_node child = parent.child(tag, &position);
        if (child.is_empty() || child.text() != parent.child_at(tag, index).text()) std::abort();
        check_children(child);
    }
    if (!parent.child(tag, &position).is_empty()) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::cerr.rdbuf(nullptr); // every unknown entity is named there
    try {
        xml_result result;
        const xml_node node = parse_xml_string(text_of({data, size}), tag, &result);
        const bool succeeded = result.error == xml_error::none || result.error == xml_error::missing_end_tag;
        if (node.is_empty() == succeeded) std::abort();
        check_children(node);
    } catch (const std::runtime_error& error) {
        if (std::string_view{error.what()} != "xml error") std::abort();
    }
    return 0;
}
