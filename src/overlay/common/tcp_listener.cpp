#include "overlay/common/tcp_listener.h"

#include "foundation/device/asyn_tcp_device.h"

#include <utility>

namespace vantrel {
namespace {

TcpListener* the_listener = nullptr;

} // namespace

TcpListener& TcpListener::Instance() {
    if (!the_listener) the_listener = new TcpListener;
    return *the_listener;
}

TcpListener* TcpListener::existing() {
    return the_listener;
}

void TcpListener::Destroy() {
    delete std::exchange(the_listener, nullptr);
}

TcpListener::TcpListener(device_maker make_device) : make_device_(std::move(make_device)) {
    if (!make_device_) make_device_ = [] { return std::make_unique<asyn_server_normal_device>(); };
}

TcpListener::~TcpListener() {
    delete_all_operations();
    if (device_) device_->close();
}

void TcpListener::Start(std::uint16_t port) {
    if (device_) return;
    device_ = make_device_();
    listen_op_ = create_operation();
    accept_op_ = create_operation();
    if (!device_ || !listen_op_ || !accept_op_) return;
    port_ = port;
    listens_ = 1;
    device_->listen(*listen_op_, port_);
}

void TcpListener::on_complete(asyn_io_operation& operation) {
    if (&operation == listen_op_) return on_listened();
    if (&operation == accept_op_) on_accepted();
}

void TcpListener::on_listened() {
    if (listen_op_->get_result().ok()) {
        listening_ = true;
        if (const auto address = device_->get_local_address()) port_ = address->port;
        return device_->accept(*accept_op_);
    }
    if (listens_++ == max_listens) {
        port_ = 0;
        return;
    }
    port_ = static_cast<std::uint16_t>(port_ + port_step);
    device_->listen(*listen_op_, port_);
}

void TcpListener::on_accepted() {
    if (!accept_op_->get_result().ok()) {
        if (++accept_errors_ == max_accept_errors) {
            listening_ = false;
            return;
        }
        return device_->accept(*accept_op_);
    }
    accept_errors_ = 0;
    if (auto accepted = accept_op_->take_accepted_device()) accepted->close();
    device_->accept(*accept_op_);
}

} // namespace vantrel
