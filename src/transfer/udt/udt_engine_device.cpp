#include "transfer/udt/udt_engine_device.h"

#include "transfer/runtime/local_address.h"
#include "transfer/runtime/transfer_layer_lock.h"
#include "transfer/runtime/transfer_layer_registry.h"
#include "transfer/runtime/udp_socket.h"
#include "vantrel/connection.h"

#include <mutex>

namespace vantrel {

void udt_engine_device::recv(asyn_io_operation& operation) {
    const std::scoped_lock held(transfer_layer_lock());
    operations_.recv(operation);
}

void udt_engine_device::send(asyn_io_operation& operation) {
    const std::scoped_lock held(transfer_layer_lock());
    operations_.send(operation);
}

bool udt_engine_device::take_connect(asyn_io_operation& operation, bool refused, ip_endpoint peer) {
    if (refused) {
        operation.set_type(operation_kind::connect);
        operation.complete(io_result::failure(result_code::aborted));
        return false;
    }
    const bool started = operations_.has_pending_connect();
    operations_.connect(operation);
    if (started || operations_.error() != 0) return false;
    peer_ = peer;
    return true;
}

void udt_engine_device::abort_operations() {
    operations_.fail(static_cast<std::uint32_t>(result_code::aborted));
    operations_.set_stream(nullptr);
}

std::optional<ip_endpoint> udt_engine_device::get_local_address() const {
    return ip_endpoint{local_ip_address(), udp_socket::local_port()};
}

std::optional<ip_endpoint> udt_engine_device::get_remote_address() const {
    const std::scoped_lock held(transfer_layer_lock());
    if (peer_ == ip_endpoint{}) return std::nullopt;
    return peer_;
}

std::int32_t udt_engine_device::status() const {
    const std::scoped_lock held(transfer_layer_lock());
    return status_;
}

void udt_engine_device::on_connect(std::uint32_t result, std::uint32_t rto) {
    status_ = static_cast<std::int32_t>(rto);
    operations_.on_connect(result);
    tell_registry(result == 0);
}

void udt_engine_device::on_writable() {
    operations_.on_writable();
}

void udt_engine_device::on_readable() {
    operations_.on_readable();
}

void udt_engine_device::on_error(std::uint32_t code) {
    operations_.fail(code);
    tell_registry(false);
}

// Only a device that the registry made for a peer's request is its business; it closes a failed one at once, and
// deletes it once this callback has returned.
void udt_engine_device::tell_registry(bool connected) {
    transfer_layer_registry* registry = transfer_layer_registry::instance();
    if (!registry || !registry->is_pending_passive_device(*this)) return;
    if (connected)
        registry->on_passive_device_connected(*this);
    else
        registry->on_passive_device_failed(*this);
}

} // namespace vantrel
