// The part of COM that host and plug-in have in common.
#pragma once

#include <array>
#include <cstdint>

#define VANTREL_EXPORT __attribute__((visibility("default")))

namespace vantrel {

using HRESULT = std::int32_t;

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001);
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003);
inline constexpr HRESULT E_ABORT = static_cast<HRESULT>(0x80004004);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005);
inline constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFF);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000E);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111);

constexpr bool failed(HRESULT result) {
    return result < 0;
}

constexpr bool succeeded(HRESULT result) {
    return result >= 0;
}

inline constexpr std::uint32_t system_error_facility = 0xA0010000;
inline constexpr std::uint32_t system_error_mask = 0xFFFF;

/// The failure that carries an error number of the operating system.
constexpr HRESULT hresult_from_error(std::uint32_t error) {
    return static_cast<HRESULT>(system_error_facility | (error & system_error_mask));
}

/// The error number inside such a failure. Any other failure stands for itself, so the answer is never 0.
constexpr std::uint32_t error_from_hresult(HRESULT failure) {
    const auto bits = static_cast<std::uint32_t>(failure);
    const std::uint32_t error = bits & system_error_mask;
    return bits - error == system_error_facility && error != 0 ? error : bits;
}

struct GUID {
    std::uint32_t data1;
    std::uint16_t data2;
    std::uint16_t data3;
    std::array<std::uint8_t, 8> data4;

    friend constexpr auto operator<=>(const GUID&, const GUID&) = default;
};

/// Every interface names its own `iid` and the interface that it extends, its `base`. An object handed out through an
/// out argument carries a reference for the caller. Texts travel as a length and that many bytes, with no terminator.
struct IUnknown {
    static constexpr GUID iid{0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

    virtual HRESULT QueryInterface(const GUID& interface_id, void** object) noexcept = 0;
    virtual std::uint32_t AddRef() noexcept = 0;
    virtual std::uint32_t Release() noexcept = 0;

protected:
    ~IUnknown() = default;
};

struct IClassFactory : IUnknown {
    using base = IUnknown;
    static constexpr GUID iid{0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

    virtual HRESULT CreateInstance(IUnknown* outer, const GUID& interface_id, void** object) noexcept = 0;
    virtual HRESULT LockServer(bool lock) noexcept = 0;
};

/// The types of a module's exports "DllGetClassObject" and "DllCanUnloadNow".
using get_class_object_function = HRESULT(const GUID& class_id, const GUID& interface_id, void** object);
using can_unload_now_function = HRESULT();

} // namespace vantrel
