// Deletes finished SN lookups outside their own callbacks, and cancels them by request id.
#pragma once

#include "foundation/async/asyn_message_handler.h"

#include <list>
#include <memory>

namespace vantrel {

/// What the manager keeps: an SN lookup, known by the request id it answers.
class managed_lookup {
public:
    virtual ~managed_lookup() = default;
    virtual std::uint32_t request_id() const = 0;
};

/// Owns every live lookup. Framework thread only.
class DeleteObjManager final : public asyn_message_handler {
public:
    static DeleteObjManager& Instance();
    /// Null while there is none.
    static DeleteObjManager* existing();
    /// Cancels the queued deletions, then deletes every lookup still held.
    static void Destroy();

    DeleteObjManager() = default;
    ~DeleteObjManager() override;

    /// Takes the lookup unless it holds it already.
    void add(managed_lookup* lookup);
    /// For a lookup that has finished: deleted on the framework's next turn, unless it has been cancelled by then.
    void finished(managed_lookup* lookup);
    /// 0 when a lookup of the id was deleted, -1 when none matched.
    int delete_by_id(std::uint32_t request_id);

private:
    enum class message_id : std::uint32_t { finished = 0 };

    void on_message(std::uint32_t id, std::uintptr_t param1, std::uintptr_t param2) override;
    void free_message(std::uint32_t id, std::uintptr_t param1, std::uintptr_t param2) override;
    struct entry {
        managed_lookup* lookup;
        /// What a queued deletion names, so that a new lookup at a cancelled one's address is not taken for it.
        std::uint64_t serial;
    };
    void remove(std::list<entry>::iterator found);

    std::list<entry> lookups_;
    std::uint64_t next_serial_ = 1;
};

} // namespace vantrel
