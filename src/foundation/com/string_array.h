// Lists of texts on their way across the COM boundary.
#pragma once

#include "foundation/com/unknown.h"
#include "vantrel/strings.h"

#include <span>
#include <string>
#include <vector>

namespace vantrel {

/// Takes a list of texts from the other side.
class CStringArraySetter final : public CUnknownSingleThread<IStringArraySetter> {
public:
    HRESULT SetStringArray(std::uint32_t count, const string_entry* entries) noexcept override;

    const std::vector<std::string>& texts() const { return texts_; }

private:
    std::vector<std::string> texts_;
};

/// A list of texts in the form that the other side takes.
class STRING_ARRAY_EX : public tagSTRING_ARRAY {
public:
    enum class ownership { borrow, copy };

    STRING_ARRAY_EX(std::span<const std::string> texts, ownership mode);
    STRING_ARRAY_EX(const STRING_ARRAY_EX&) = delete;
    STRING_ARRAY_EX& operator=(const STRING_ARRAY_EX&) = delete;

private:
    std::vector<std::string> copies_;
    std::vector<string_entry> table_;
};

} // namespace vantrel
