// The four libraries that a host ships beside the plug-in.
#pragma once

#include "vantrel/com.h"

#include <cstddef>

extern "C" {

// "hv", the memory pool. Blocks pass between the plug-in and the C++ runtime, which must be able to free them.
VANTREL_EXPORT void* hv_gt(std::size_t size) noexcept;
VANTREL_EXPORT void hv_gv(void* block) noexcept;
VANTREL_EXPORT std::size_t hv_ms(void* block) noexcept;

/// "Quidrel": writes the local peer id. `length` brings the room and takes back the id's length. 0 on success.
VANTREL_EXPORT std::int32_t get_peer_id(char* buffer, std::uint32_t* length) noexcept;

/// "Pelmora": writes the user's data root, terminated and with a separator at its end. 0 on success.
VANTREL_EXPORT std::int32_t ZR_GetUserRootPath(char16_t* buffer, std::uint32_t capacity) noexcept;
}

namespace vantrel {

/// "zr_data": the class of the object that turns the data store's text into the bytes of its file and back.
inline constexpr GUID CLSID_DataStoreConverter{
    0xBAABAC8F, 0x2AEF, 0x439A, {0xB9, 0xD9, 0xC7, 0xAC, 0xD8, 0xD5, 0x96, 0xA8}};

enum class data_store_form : std::uint8_t { stored = 1, bencoded = 2 };

struct IDataStoreFilter : IUnknown {
    using base = IUnknown;
    static constexpr GUID iid{0xB6A90126, 0xFA01, 0x4B3E, {0xB9, 0x74, 0xB2, 0x6C, 0x4E, 0xAC, 0x30, 0x81}};

    virtual HRESULT SetMode(data_store_form form) noexcept = 0;
};

/// Bytes that belong to whoever holds a reference.
struct IByteArray : IUnknown {
    using base = IUnknown;
    static constexpr GUID iid{0x202AC7D5, 0xBEA5, 0x43AC, {0xBE, 0x67, 0xA1, 0x96, 0xCB, 0x53, 0xD9, 0xA2}};

    virtual HRESULT GetData(const std::uint8_t** data, std::uint32_t* count) noexcept = 0;
};

/// The converter's content, in the form last selected.
struct IDataStoreBuffer : IUnknown {
    using base = IUnknown;
    static constexpr GUID iid{0x5327D52C, 0x8C9D, 0x4862, {0x9B, 0x39, 0x70, 0x22, 0xBE, 0xA8, 0xFE, 0xA6}};

    virtual HRESULT GetOutput(IByteArray** content) noexcept = 0;
    virtual HRESULT PutInput(const std::uint8_t* data, std::uint32_t length, std::uint32_t* taken) noexcept = 0;
};

} // namespace vantrel
