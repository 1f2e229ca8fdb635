#pragma once

#include "vantrel/com_object.h"
#include "vantrel/libraries.h"

#include <new>
#include <vector>

namespace vantrel::host {

/// A data store converter whose stored form is the bencoded text itself.
class plain_converter : public com_object<IDataStoreFilter, IDataStoreBuffer> {
public:
    HRESULT SetMode(data_store_form /*form*/) noexcept override { return S_OK; }

    HRESULT GetOutput(IByteArray** content) noexcept override {
        if (!content) return E_POINTER;
        *content = com_ptr(content_).detach();
        return content_ ? S_OK : E_UNEXPECTED;
    }

    HRESULT PutInput(const std::uint8_t* data, std::uint32_t length, std::uint32_t* taken) noexcept override try {
        if (!taken || (!data && length > 0)) return E_POINTER;
        content_ = make_com<byte_array>(data, length);
        *taken = length;
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }

private:
    class byte_array final : public com_object<IByteArray> {
    public:
        byte_array(const std::uint8_t* data, std::uint32_t count) : bytes_(data, data + count) {}

        HRESULT GetData(const std::uint8_t** data, std::uint32_t* count) noexcept override {
            if (!data || !count) return E_POINTER;
            *data = bytes_.data();
            *count = static_cast<std::uint32_t>(bytes_.size());
            return S_OK;
        }

    private:
        std::vector<std::uint8_t> bytes_;
    };

    com_ptr<IByteArray> content_;
};

} // namespace vantrel::host
