#pragma once

#include "foundation/threading/critical_section.h"
#include "vantrel/structured_data.h"

#include <map>
#include <optional>

namespace zrp2p {

using node_ptr = smart_ptr<structured_data>;

class structured_data_impl : public virtual structured_data {
public:
    template <class Value>
    using table = std::map<std::string, Value>;

    struct entries {
        table<node_ptr> children;
        table<std::int64_t> integers;
        table<std::string> strings;
    };

    structured_data_impl() = default;
    ~structured_data_impl() override;

    bool get_int32(const std::string& name, std::int32_t& value) const override;
    bool set_int32(const std::string& name, std::int32_t value) override;
    bool get_int64(const std::string& name, std::int64_t& value) const override;
    bool set_int64(const std::string& name, std::int64_t value) override;
    bool get_string(const std::string& name, std::string& value) const override;
    bool set_string(const std::string& name, const std::string& value) override;
    bool get_child(const std::string& name, node_ptr& child) const override;
    bool set_child(const std::string& name, node_ptr child) override;

    bool get_attached(node_ptr& object) const override;
    bool attach(node_ptr object) override;
    bool is_attached() const override { return attached_; }

    /// The node's entries at one moment. Nothing for an attached node, or for one of a class that the host wrote.
    static std::optional<entries> snapshot(const structured_data& node);

    /// Makes several operations on the node one step for other threads. A node of the host's class has no such lock.
    [[nodiscard]] static std::unique_lock<vantrel::critical_section> hold(const structured_data& node);

private:
    template <class Value>
    bool get(const table<Value>& from, const std::string& name, Value& value) const;
    template <class Value>
    bool set(table<Value>& into, const std::string& name, Value value);

    mutable vantrel::critical_section lock_;
    entries entries_;
    node_ptr attached_object_;
    std::atomic<bool> attached_ = false;
};

} // namespace zrp2p
