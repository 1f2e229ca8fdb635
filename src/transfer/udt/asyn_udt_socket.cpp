#include "transfer/udt/asyn_udt_socket.h"

#include "transfer/runtime/transfer_layer_lock.h"
#include "transfer/udt/asyn_udt.h"
#include "vantrel/connection.h"

#include <mutex>

namespace vantrel {

asyn_udt_socket::asyn_udt_socket(std::unique_ptr<asyn_udt> engine) : engine_(std::move(engine)) {
    const std::scoped_lock held(transfer_layer_lock());
    engine_->set_event_handler(this);
    operations().set_stream(engine_.get());
}

asyn_udt_socket::~asyn_udt_socket() {
    const std::scoped_lock held(transfer_layer_lock());
    close();
}

// A second connect while the first waits is refused by the operations; one after the opening is aborted.
void asyn_udt_socket::connect(asyn_io_operation& operation, std::string_view host, std::uint16_t port,
                              std::uint32_t /*flag*/) {
    const std::scoped_lock held(transfer_layer_lock());
    const bool refused = closed_ || (opened_ && !operations().has_pending_connect());
    if (take_connect(operation, refused, {string_to_ip(host), port})) open_engine();
}

void asyn_udt_socket::start_passive() {
    const std::scoped_lock held(transfer_layer_lock());
    open_engine();
}

bool asyn_udt_socket::open_engine() {
    if (closed_ || std::exchange(opened_, true)) return false;
    engine_->open();
    return true;
}

void asyn_udt_socket::close() {
    const std::scoped_lock held(transfer_layer_lock());
    if (std::exchange(closed_, true)) return;
    abort_operations();
    close_engine(engine_);
}

} // namespace vantrel
