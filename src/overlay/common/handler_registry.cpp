#include "overlay/common/handler_registry.h"

#include "vantrel/com.h"

#include <utility>
#include <vector>

namespace vantrel {
namespace {

HandlerRegistry* the_registry = nullptr;

} // namespace

HandlerRegistry& HandlerRegistry::Instance() {
    if (!the_registry) the_registry = new HandlerRegistry;
    return *the_registry;
}

void HandlerRegistry::Destroy() {
    delete std::exchange(the_registry, nullptr);
}

std::uint32_t HandlerRegistry::register_handler(std::uint32_t key, overlay_message_handler* handler) {
    if (!handler) return static_cast<std::uint32_t>(E_INVALIDARG);
    handlers_[key].insert(handler);
    return 0;
}

std::uint32_t HandlerRegistry::unregister_handler(std::uint32_t key, overlay_message_handler* handler) {
    const auto found = handlers_.find(key);
    if (found == handlers_.end()) return static_cast<std::uint32_t>(E_UNEXPECTED);
    return static_cast<std::uint32_t>(found->second.erase(handler));
}

std::int32_t HandlerRegistry::dispatch(std::uint32_t key, const std::string& text) const {
    const auto found = handlers_.find(key);
    if (found == handlers_.end()) return -1;
    // A handler may unregister itself, or another, while it runs.
    const std::vector<overlay_message_handler*> called(found->second.begin(), found->second.end());
    for (overlay_message_handler* handler : called) {
        const auto still = handlers_.find(key);
        if (still != handlers_.end() && still->second.contains(handler)) handler->on_overlay_message(text);
    }
    return 0;
}

} // namespace vantrel
