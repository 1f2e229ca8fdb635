// The overlay messages that this node has seen, each kept for its lifetime and carried across restarts in the
// section "P2pMessage" of the data store.
#pragma once

#include "foundation/async/timeout_handler.h"
#include "foundation/store/setting.h"
#include "overlay/wire/netid.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vantrel {

struct stored_message {
    overlay::netid sender;
    std::uint32_t id = 0;
    std::uint16_t type = 0;
    std::string text;
    std::uint32_t lifetime = 0;   ///< seconds
    std::uint32_t time_stamp = 0; ///< calendar seconds, when stored
    std::vector<overlay::intarray> receivers;
};

/// Process-wide, made on first use. Framework thread only.
class MessageHandler final : public timeout_handler {
public:
    /// The most messages held at once. Each lives for as long as its sender chose, so without a bound an upstream
    /// SN could fill the node's memory and its store; this many is far more than the overlay carries, and all of
    /// them are saved at the stop and read back at the next start.
    static constexpr std::size_t most_held = most_stored_entries;

    static MessageHandler& Instance();
    /// Null while there is none.
    static MessageHandler* existing();
    static void Destroy();

    /// An id already held keeps its old message. A full table makes room only from what has expired; else the
    /// newcomer is refused (false), so that every message held stays held, and is never taken in twice, until its
    /// own time is up.
    bool add(const stored_message& message);
    /// Expired or not.
    bool has(std::uint32_t id) const;
    /// False when absent or expired; the copy's lifetime is what remains of it.
    bool get(std::uint32_t id, stored_message& out) const;
    /// Every held id in order, expired or not.
    void ids(std::vector<std::uint32_t>& out) const;

    void save() const;
    void load();
    bool loaded() const { return loaded_; }

private:
    MessageHandler();
    ~MessageHandler() override;
    void on_timeout(std::uint32_t timer_id) override;
    void forget_expired();
    std::map<std::uint32_t, stored_message> messages_;
    bool loaded_ = false;
};

} // namespace vantrel
