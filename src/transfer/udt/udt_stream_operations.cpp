#include "transfer/udt/udt_stream_operations.h"

#include "transfer/runtime/ptl_stat.h"
#include "vantrel/connection.h"

#include <utility>

namespace vantrel {
namespace {

// The layer above issues one of each at a time; a second one while the first waits is refused.
constexpr io_result busy = io_result::failure(result_code::aborted);

} // namespace

void udt_stream_operations::connect(asyn_io_operation& operation) {
    operation.set_type(operation_kind::connect);
    if (error_ != 0) return operation.complete({error_, 0});
    if (connect_) return operation.complete(busy);
    connect_ = operation.request();
}

void udt_stream_operations::recv(asyn_io_operation& operation) {
    operation.set_type(operation_kind::receive);
    if (read_) return operation.complete(busy);
    issue_read(operation.request());
}

void udt_stream_operations::send(asyn_io_operation& operation) {
    operation.set_type(operation_kind::send);
    if (write_) return operation.complete(busy);
    issue_write(operation.request());
}

void udt_stream_operations::issue_read(io_request request) {
    const mutable_bytes window = request.window();
    if (window.empty()) return request.complete({error_, 0});
    if (const std::int32_t read = stream_ ? stream_->read(window) : -1; read > 0) {
        count(true, read);
        return request.complete({0, static_cast<std::uint32_t>(read)});
    }
    if (error_ != 0) return request.complete({error_, 0});
    read_ = std::move(request);
}

void udt_stream_operations::issue_write(io_request request) {
    const mutable_bytes window = request.window();
    if (error_ != 0 || window.empty()) return request.complete({error_, 0});
    if (const std::int32_t written = stream_ ? stream_->write(window) : -1; written > 0) {
        count(false, written);
        return request.complete({0, static_cast<std::uint32_t>(written)});
    }
    write_ = std::move(request);
}

void udt_stream_operations::count(bool received, std::int32_t moved) const {
    if (counting_ == user_counting::uncounted) return;
    ptl_stat& counters = ptl_stat::instance();
    counters.add(received ? counter::packets_to_user : counter::packets_from_user);
    counters.add(received ? counter::bytes_to_user : counter::bytes_from_user, static_cast<std::uint32_t>(moved));
}

void udt_stream_operations::on_connect(std::uint32_t result) {
    complete_pending(connect_, {result, 0});
    if (result != 0) return fail(result);
    on_writable();
    on_readable();
}

void udt_stream_operations::on_readable() {
    if (read_) issue_read(std::exchange(read_, {}));
}

void udt_stream_operations::on_writable() {
    if (write_) issue_write(std::exchange(write_, {}));
}

void udt_stream_operations::fail(std::uint32_t code) {
    if (error_ == 0) error_ = code;
    complete_pending(connect_, {error_, 0});
    complete_pending(write_, {error_, 0});
    on_readable();
}

} // namespace vantrel
