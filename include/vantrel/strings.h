// How texts come back across the boundary: the caller brings the object that stores them.
#pragma once

#include "vantrel/com.h"

namespace vantrel {

struct IStringSetter : IUnknown {
    using base = IUnknown;
    static constexpr GUID iid{0x1CFCF1F6, 0x506E, 0x4001, {0xAA, 0x39, 0x0B, 0xCB, 0xD8, 0x34, 0x56, 0x0D}};

    virtual HRESULT SetString(std::uint32_t length, const char* bytes) noexcept = 0;
};

struct string_entry {
    std::uint32_t length;
    const char* bytes;
};

struct tagSTRING_ARRAY {
    std::uint32_t count;
    const string_entry* entries;
};

struct IStringArraySetter : IUnknown {
    using base = IUnknown;
    static constexpr GUID iid{0xB24FE42D, 0x9D8A, 0x4296, {0xBB, 0x97, 0x8D, 0xB2, 0x94, 0x35, 0xDC, 0xA2}};

    virtual HRESULT SetStringArray(std::uint32_t count, const string_entry* entries) noexcept = 0;
};

} // namespace vantrel
