#include "transfer/udt/asyn_udt_socket.h"

#include "transfer/runtime/local_address.h"
#include "transfer/runtime/transfer_layer_lock.h"
#include "transfer/runtime/transfer_layer_registry.h"
#include "transfer/runtime/udp_socket.h"
#include "transfer/udt/asyn_udt.h"
#include "vantrel/connection.h"

#include <mutex>

namespace vantrel {
namespace {

std::unique_lock<critical_section> hold() {
    return std::unique_lock(transfer_layer_lock());
}

} // namespace

asyn_udt_socket::asyn_udt_socket(std::unique_ptr<asyn_udt> engine) : engine_(std::move(engine)) {
    const auto held = hold();
    engine_->set_event_handler(this);
    operations_.set_stream(engine_.get());
}

asyn_udt_socket::~asyn_udt_socket() {
    const auto held = hold();
    close();
}

// A second connect while the first waits is refused by the operations; one after the opening is aborted.
void asyn_udt_socket::connect(asyn_io_operation& operation, std::string_view host, std::uint16_t port,
                              std::uint32_t /*flag*/) {
    const auto held = hold();
    if (closed_ || (opened_ && !operations_.has_pending_connect())) {
        operation.set_type(operation_kind::connect);
        return operation.complete(io_result::failure(result_code::aborted));
    }
    const bool started = operations_.has_pending_connect();
    operations_.connect(operation);
    if (started || operations_.error() != 0) return;
    peer_ = {string_to_ip(host), port};
    open_engine();
}

void asyn_udt_socket::start_passive() {
    const auto held = hold();
    open_engine();
}

bool asyn_udt_socket::open_engine() {
    if (closed_ || std::exchange(opened_, true)) return false;
    engine_->open();
    return true;
}

void asyn_udt_socket::recv(asyn_io_operation& operation) {
    const auto held = hold();
    operations_.recv(operation);
}

void asyn_udt_socket::send(asyn_io_operation& operation) {
    const auto held = hold();
    operations_.send(operation);
}

// The engine, or its channel, may be what called us, so it is deleted once the callbacks have returned.
void asyn_udt_socket::close() {
    const auto held = hold();
    if (std::exchange(closed_, true)) return;
    operations_.fail(static_cast<std::uint32_t>(result_code::aborted));
    operations_.set_stream(nullptr);
    engine_->set_event_handler(nullptr);
    engine_->close();
    defer_delete(std::move(engine_));
}

std::optional<ip_endpoint> asyn_udt_socket::get_local_address() const {
    return ip_endpoint{local_ip_address(), udp_socket::local_port()};
}

std::optional<ip_endpoint> asyn_udt_socket::get_remote_address() const {
    const auto held = hold();
    if (peer_ == ip_endpoint{}) return std::nullopt;
    return peer_;
}

std::int32_t asyn_udt_socket::status() const {
    const auto held = hold();
    return status_;
}

void asyn_udt_socket::on_connect(std::uint32_t result, std::uint32_t rto) {
    status_ = static_cast<std::int32_t>(rto);
    operations_.on_connect(result);
    tell_registry(result == 0);
}

void asyn_udt_socket::on_writable() {
    operations_.on_writable();
}

void asyn_udt_socket::on_readable() {
    operations_.on_readable();
}

void asyn_udt_socket::on_error(std::uint32_t code) {
    operations_.fail(code);
    tell_registry(false);
}

// Only a socket that the registry made for a relayed connection is its business; it closes a failed one at once, and
// deletes it once this callback has returned.
void asyn_udt_socket::tell_registry(bool connected) {
    transfer_layer_registry* registry = transfer_layer_registry::instance();
    if (!registry || !registry->is_pending_passive_device(*this)) return;
    if (connected)
        registry->on_passive_device_connected(*this);
    else
        registry->on_passive_device_failed(*this);
}

} // namespace vantrel
