#include "transfer/connection/p2p_connection.h"

#include "foundation/device/whole_window.h"
#include "transfer/wire/handshake.h"

#include <algorithm>

namespace vantrel {
namespace {

constexpr io_result no_way_left = io_result::failure(result_code::no_way_left);
constexpr io_result not_connected = io_result::failure(result_code::aborted);
constexpr io_result out_of_memory = io_result::failure(result_code::out_of_memory);

} // namespace

void p2p_connection::connect(asyn_io_operation& operation, std::string_view host, std::uint16_t port,
                             std::uint32_t flag) {
    if (plan_.peer.ip.empty()) plan_.peer.ip = host;
    if (plan_.peer.udp_port == 0) plan_.peer.udp_port = port;
    connect_flag_ = flag;
    operation.set_type(operation_kind::connect);
    caller_connect_ = operation.request();
    count(counter::connect_all);

    if (device_) return connect_device(plan_.peer.udp_port);
    try_next_method();
}

void p2p_connection::try_next_method() {
    drop_device();
    while (!plan_.ways.empty()) {
        const connection_way way = plan_.ways.front();
        plan_.ways.erase(plan_.ways.begin());
        device_ = make_way_device(way, plan_);
        if (!device_) continue;

        way_ = way;
        count(traits_of(way).attempts);
        return connect_device(traits_of(way).over_udp ? plan_.peer.udp_port : plan_.peer.tcp_port);
    }
    finish_connect(no_way_left);
}

// Each device gets an operation of its own, so that nothing from an abandoned way can pass for the next one's result.
void p2p_connection::connect_device(std::uint16_t port) {
    delete_operation(connect_op_);
    connect_op_ = create_operation();
    if (!connect_op_) return finish_connect(out_of_memory);
    connect_op_->set_type(operation_kind::connect);
    device_->connect(*connect_op_, plan_.peer.ip, port, connect_flag_);
}

void p2p_connection::on_way_ended(io_result result) {
    if (!result.ok()) return try_next_method();

    count(counter::connect_succ);
    if (way_) count(traits_of(*way_).successes);
    if (plan_.app_id == 0) return finish_connect({});
    send_handshake();
}

void p2p_connection::send_handshake() {
    if (!connect_op_->alloc_buffer(handshake::wire_size)) return finish_connect(out_of_memory);
    handshake(handshake_role::application, 0, 0, plan_.app_id).encode(connect_op_->buffer());
    connect_op_->set_data_range(0, handshake::wire_size);
    send(*connect_op_);
}

void p2p_connection::on_handshake_sent() {
    switch (continue_window(*device_, *connect_op_)) {
    case window_progress::under_way: return;
    case window_progress::done: return finish_connect({});
    case window_progress::stream_ended: return finish_connect(no_way_left);
    case window_progress::failed: return finish_connect({.error = connect_op_->get_result().error});
    }
}

void p2p_connection::finish_connect(io_result result) {
    if (!result.ok()) drop_device();
    delete_operation(std::exchange(connect_op_, nullptr));
    complete_pending(caller_connect_, result);
}

void p2p_connection::count(counter which) const {
    if (plan_.active) ptl_stat::instance().add(which);
}

void p2p_connection::recv(asyn_io_operation& operation) {
    operation.set_type(operation_kind::receive);
    if (!device_) return operation.complete(not_connected);
    if (buffered_.empty()) return device_->recv(operation);

    const std::uint32_t taken = copy_bytes(operation.window(), buffered_);
    buffered_.erase(buffered_.begin(), buffered_.begin() + taken);
    operation.complete({.bytes = taken});
}

void p2p_connection::send(asyn_io_operation& operation) {
    operation.set_type(operation_kind::send);
    if (!device_) return operation.complete(not_connected);
    device_->send(operation);
}

void p2p_connection::peek(asyn_io_operation& operation) {
    operation.set_type(operation_kind::receive);
    if (!device_) return operation.complete(not_connected);
    pending_peek_ = operation.request();
    continue_peek();
}

void p2p_connection::continue_peek() {
    const mutable_bytes window = pending_peek_.window();
    if (buffered_.size() >= window.size())
        return complete_pending(pending_peek_, {.bytes = copy_bytes(window, buffered_)});

    const std::uint32_t missing = size32(window) - size32(buffered_);
    if (!look_ahead_) look_ahead_ = create_operation();
    if (!look_ahead_ || !look_ahead_->ensure_buffer(missing)) return complete_pending(pending_peek_, out_of_memory);
    look_ahead_->set_data_range(0, missing);
    device_->recv(*look_ahead_);
}

void p2p_connection::on_look_ahead_read() {
    const io_result result = look_ahead_->get_result();
    if (!result.ok()) return complete_pending(pending_peek_, {.error = result.error});
    if (result.bytes == 0) return complete_pending(pending_peek_, no_way_left);

    const const_bytes arrived = look_ahead_->transferred();
    buffered_.insert(buffered_.end(), arrived.begin(), arrived.end());
    continue_peek();
}

void p2p_connection::on_complete(asyn_io_operation& operation) {
    if (&operation == look_ahead_) return on_look_ahead_read();
    if (operation.type() == operation_kind::send) return on_handshake_sent();
    on_way_ended(operation.get_result());
}

void p2p_connection::close() {
    drop_device();
    delete_all_operations();
    connect_op_ = look_ahead_ = nullptr;
    caller_connect_ = pending_peek_ = {};
}

void p2p_connection::drop_device() {
    if (const auto device = std::move(device_)) device->close();
}

void p2p_connection::set_option_b(std::int32_t value) {
    if (device_) device_->set_option_b(value);
}

void p2p_connection::set_option_a(std::int32_t value) {
    if (device_) device_->set_option_a(value);
}

std::optional<ip_endpoint> p2p_connection::get_local_address() const {
    return device_ ? device_->get_local_address() : std::nullopt;
}

std::optional<ip_endpoint> p2p_connection::get_remote_address() const {
    return device_ ? device_->get_remote_address() : std::nullopt;
}

stream_transport p2p_connection::transport_kind() const {
    return device_ ? device_->transport_kind() : stream_transport::other;
}

} // namespace vantrel
