#pragma once

#include "foundation/base/bytes.h"
#include "foundation/net/ip_address.h"
#include "vantrel/com_ptr.h"
#include "vantrel/devices.h"

#include <type_traits>

namespace vantrel {

struct data_range {
    std::uint32_t offset = 0;
    std::uint32_t length = 0;

    std::uint32_t end() const { return offset + length; }
};

struct io_result {
    std::uint32_t error = 0;
    std::uint32_t bytes = 0;

    bool ok() const { return error == 0; }
    friend bool operator==(const io_result&, const io_result&) = default;

    template <class Code>
        requires std::is_enum_v<Code>
    static constexpr io_result failure(Code code) {
        return {.error = static_cast<std::uint32_t>(code)};
    }
};

/// A counted handle to an operation of the host, or to none. A device keeps one for each operation that it has yet to
/// complete. Should the issuer delete the operation meanwhile, its buffer stays and its completion goes nowhere.
class io_request {
public:
    io_request() = default;
    explicit io_request(com_ptr<IAsynIoOperation> operation) : operation_(std::move(operation)) {}

    explicit operator bool() const { return static_cast<bool>(operation_); }
    IAsynIoOperation* host_operation() const { return operation_.get(); }

    /// Replaces the buffer and its content. False when memory ran out.
    bool alloc_buffer(std::uint32_t size);
    /// As `alloc_buffer`, unless the buffer is large enough already.
    bool ensure_buffer(std::uint32_t size);
    void free_buffer();
    mutable_bytes buffer() const;
    std::uint32_t buffer_size() const { return size32(buffer()); }

    void set_data_range(std::uint32_t offset, std::uint32_t length);
    data_range get_data_range() const;
    bool window_fits_buffer() const;
    /// The bytes of the data range; none when it does not lie inside the buffer.
    mutable_bytes window() const;

    void set_address(ip_endpoint destination);

    io_result get_result() const;
    void set_result(io_result result);
    /// The front of the window, as far as the completed operation filled or sent it.
    const_bytes transferred() const;
    /// Null unless the result object offers the interface.
    template <class Interface>
    com_ptr<Interface> result_object() const {
        com_ptr<IUnknown> object;
        operation_->GetResultObject(object.put());
        return query_interface<Interface>(object.get());
    }

    /// From any thread. The issuer hears of it later, on the framework's. False when nobody will.
    bool post_completion();
    void complete(io_result result);

private:
    com_ptr<IAsynIoOperation> operation_;
};

/// Completes the request that waits in `slot`, if one does, and leaves the slot empty.
void complete_pending(io_request& slot, io_result result);

} // namespace vantrel
