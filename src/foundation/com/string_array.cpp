#include "foundation/com/string_array.h"

#include "foundation/base/bytes.h"
#include "foundation/base/exception_barrier.h"

namespace vantrel {

HRESULT CStringArraySetter::SetStringArray(std::uint32_t count, const string_entry* entries) noexcept {
    if (!entries && count != 0) return E_POINTER;
    return exception_barrier([&] {
        texts_.clear();
        for (const string_entry& entry : std::span(entries, count))
            texts_.emplace_back(std::string_view(entry.bytes, entry.length));
    });
}

STRING_ARRAY_EX::STRING_ARRAY_EX(std::span<const std::string> texts, ownership mode) : tagSTRING_ARRAY{} {
    if (mode == ownership::copy) {
        copies_.assign(texts.begin(), texts.end());
        texts = copies_;
    }
    for (const std::string& text : texts) table_.push_back({size32(text), text.data()});
    count = size32(table_);
    entries = table_.data();
}

} // namespace vantrel
