#include "foundation/async/io_request.h"

#include "foundation/async/framework_holder.h"

namespace vantrel {
namespace {

bool lies_inside(data_range range, mutable_bytes buffer) {
    return range.offset <= buffer.size() && range.length <= buffer.size() - range.offset;
}

} // namespace

bool io_request::alloc_buffer(std::uint32_t size) {
    return succeeded(operation_->AllocBuffer(size));
}

bool io_request::ensure_buffer(std::uint32_t size) {
    return size <= buffer_size() || alloc_buffer(size);
}

void io_request::free_buffer() {
    operation_->FreeBuffer();
}

mutable_bytes io_request::buffer() const {
    std::uint8_t* data = nullptr;
    std::uint32_t capacity = 0;
    operation_->GetBuffer(&data, &capacity);
    return {data, data ? capacity : 0};
}

void io_request::set_data_range(std::uint32_t offset, std::uint32_t length) {
    operation_->SetDataRange(offset, length);
}

data_range io_request::get_data_range() const {
    data_range range;
    operation_->GetDataRange(&range.offset, &range.length);
    return range;
}

bool io_request::window_fits_buffer() const {
    return lies_inside(get_data_range(), buffer());
}

mutable_bytes io_request::window() const {
    const data_range range = get_data_range();
    const mutable_bytes whole = buffer();
    return lies_inside(range, whole) ? whole.subspan(range.offset, range.length) : mutable_bytes();
}

void io_request::set_address(ip_endpoint destination) {
    operation_->SetAddress(destination.ip.network_order(), destination.port);
}

io_result io_request::get_result() const {
    io_result result;
    operation_->GetResult(&result.error, &result.bytes);
    return result;
}

void io_request::set_result(io_result result) {
    operation_->SetResult(result.error, result.bytes);
}

const_bytes io_request::transferred() const {
    const const_bytes whole = window();
    return whole.first(std::min<std::size_t>(whole.size(), get_result().bytes));
}

bool io_request::post_completion() {
    IAsynFramework* framework = framework_holder::get();
    return framework && succeeded(framework->CompleteOperation(operation_.get()));
}

void io_request::complete(io_result result) {
    set_result(result);
    post_completion();
}

void complete_pending(io_request& slot, io_result result) {
    if (io_request request = std::exchange(slot, {})) request.complete(result);
}

} // namespace vantrel
