// Lets code outside the overlay receive the overlay messages of a key.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

namespace vantrel {

class overlay_message_handler {
public:
    virtual void on_overlay_message(std::string text) = 0;

protected:
    ~overlay_message_handler() = default;
};

/// Holds handlers by key without owning them. Framework thread only.
class HandlerRegistry {
public:
    static HandlerRegistry& Instance();
    static void Destroy();

    /// 0x80070057 for a null handler; a handler already there stays once. 0 otherwise.
    std::uint32_t register_handler(std::uint32_t key, overlay_message_handler* handler);
    /// 0x8000FFFF for a key never registered; otherwise how many entries were removed. The key stays known.
    std::uint32_t unregister_handler(std::uint32_t key, overlay_message_handler* handler);
    /// -1 for a key never registered; otherwise every handler of the key gets the text, and 0.
    std::int32_t dispatch(std::uint32_t key, const std::string& text) const;

private:
    std::map<std::uint32_t, std::set<overlay_message_handler*>> handlers_;
};

} // namespace vantrel
