#pragma once

#include "transfer/runtime/transfer_layer_lock.h"
#include "transfer/runtime/transfer_layer_registry.h"

#include <mutex>
#include <optional>

namespace vantrel {

/// A handler's entry in the registry, withdrawn when the receipt is. Withdrawing leaves alone an entry that another
/// handler has taken over meanwhile, and does nothing once the registry is gone.
template <class Command>
class handler_receipt {
public:
    handler_receipt() = default;
    handler_receipt(const handler_receipt&) = delete;
    handler_receipt& operator=(const handler_receipt&) = delete;
    ~handler_receipt() { withdraw(); }

    void file(const routing_key_t<Command>& key, udp_cmd_handler<Command>& handler) {
        const std::scoped_lock hold(transfer_layer_lock());
        withdraw();
        if (transfer_layer_registry* registry = transfer_layer_registry::instance()) {
            registry->handlers<Command>().set(key, handler);
            filed_ = entry{key, &handler};
        }
    }

    void withdraw() {
        if (!filed_) return;
        const std::scoped_lock hold(transfer_layer_lock());
        transfer_layer_registry* registry = transfer_layer_registry::instance();
        if (registry && registry->handlers<Command>().find(filed_->key) == filed_->handler)
            registry->handlers<Command>().remove(filed_->key);
        filed_.reset();
    }

private:
    struct entry {
        routing_key_t<Command> key;
        udp_cmd_handler<Command>* handler;
    };
    std::optional<entry> filed_;
};

} // namespace vantrel
