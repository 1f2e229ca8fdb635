#include "foundation/store/structured_data_impl.h"

namespace zrp2p {

// Empties each node that dies with this one before letting go of it: a deep tree would otherwise overflow the stack.
structured_data_impl::~structured_data_impl() {
    std::multimap<std::string, node_ptr> orphans;
    orphans.merge(entries_.children);
    node_ptr attached = std::exchange(attached_object_, nullptr);

    while (attached || !orphans.empty()) {
        const node_ptr node = attached ? std::exchange(attached, nullptr)
                                       : node_ptr(std::move(orphans.extract(orphans.begin()).mapped()));
        if (auto* dying = dynamic_cast<structured_data_impl*>(node.get()); dying && dying->get_ref() == 1) {
            orphans.merge(dying->entries_.children);
            std::swap(attached, dying->attached_object_);
        }
    }
}

template <class Value>
bool structured_data_impl::get(const table<Value>& from, const std::string& name, Value& value) const {
    const std::scoped_lock guard(lock_);
    const auto found = from.find(name);
    if (attached_ || found == from.end()) return false;
    value = found->second;
    return true;
}

// The old value leaves in the argument, so a replaced child dies after the lock is released.
template <class Value>
bool structured_data_impl::set(table<Value>& into, const std::string& name, Value value) {
    const std::scoped_lock guard(lock_);
    if (attached_) return false;
    std::swap(into[name], value);
    return true;
}

bool structured_data_impl::get_int32(const std::string& name, std::int32_t& value) const {
    std::int64_t whole = 0;
    if (!get_int64(name, whole)) return false;
    value = static_cast<std::int32_t>(whole);
    return true;
}

bool structured_data_impl::set_int32(const std::string& name, std::int32_t value) {
    return set_int64(name, value);
}

bool structured_data_impl::get_int64(const std::string& name, std::int64_t& value) const {
    return get(entries_.integers, name, value);
}

bool structured_data_impl::set_int64(const std::string& name, std::int64_t value) {
    return set(entries_.integers, name, value);
}

bool structured_data_impl::get_string(const std::string& name, std::string& value) const {
    return get(entries_.strings, name, value);
}

bool structured_data_impl::set_string(const std::string& name, const std::string& value) {
    return set(entries_.strings, name, value);
}

// The out pointer may hold the last reference to this very node, so it changes only after the lock is released.
bool structured_data_impl::get_child(const std::string& name, node_ptr& child) const {
    node_ptr found;
    if (!get(entries_.children, name, found)) return false;
    child = std::move(found);
    return true;
}

bool structured_data_impl::set_child(const std::string& name, node_ptr child) {
    return set(entries_.children, name, std::move(child));
}

bool structured_data_impl::get_attached(node_ptr& object) const {
    std::unique_lock guard(lock_);
    if (!attached_) return false;
    node_ptr found = attached_object_;
    guard.unlock();
    object = std::move(found);
    return true;
}

bool structured_data_impl::attach(node_ptr object) {
    const std::scoped_lock guard(lock_);
    if (attached_object_) return false;
    attached_object_ = std::move(object);
    attached_ = true;
    return true;
}

std::optional<structured_data_impl::entries> structured_data_impl::snapshot(const structured_data& node) {
    const auto guard = hold(node);
    const auto* own = dynamic_cast<const structured_data_impl*>(&node);
    if (!own || own->attached_) return std::nullopt;
    return own->entries_;
}

std::unique_lock<vantrel::critical_section> structured_data_impl::hold(const structured_data& node) {
    const auto* own = dynamic_cast<const structured_data_impl*>(&node);
    if (!own) return {};
    return std::unique_lock(own->lock_);
}

} // namespace zrp2p
