#include "foundation/format_stream/reflection.h"

#include "foundation/base/assertion.h"

#include <algorithm>

namespace zr::component::format_stream {

reflection::reflection(std::string_view class_name, std::span<const field_entry> fields, locator locate)
    : descriptor_(class_name), locate_(locate) {
    if (!descriptor_.parse(field_format_of(fields)) || !std::ranges::equal(descriptor_.fields(), fields))
        vantrel::raise_assertion("fields are well formed", class_name, __FILE__, __LINE__);
}

} // namespace zr::component::format_stream
