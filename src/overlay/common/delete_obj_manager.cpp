#include "overlay/common/delete_obj_manager.h"

#include <algorithm>
#include <utility>

namespace vantrel {
namespace {

DeleteObjManager* the_manager = nullptr;

} // namespace

DeleteObjManager& DeleteObjManager::Instance() {
    if (!the_manager) the_manager = new DeleteObjManager;
    return *the_manager;
}

DeleteObjManager* DeleteObjManager::existing() {
    return the_manager;
}

void DeleteObjManager::Destroy() {
    delete std::exchange(the_manager, nullptr);
}

DeleteObjManager::~DeleteObjManager() {
    cancel_messages();
    while (!lookups_.empty()) remove(lookups_.begin());
}

void DeleteObjManager::add(managed_lookup* lookup) {
    if (lookup && std::ranges::find(lookups_, lookup, &entry::lookup) == lookups_.end())
        lookups_.push_back({lookup, next_serial_++});
}

void DeleteObjManager::finished(managed_lookup* lookup) {
    const auto found = std::ranges::find(lookups_, lookup, &entry::lookup);
    if (found != lookups_.end())
        post_message(static_cast<std::uint32_t>(message_id::finished), static_cast<std::uintptr_t>(found->serial));
}

int DeleteObjManager::delete_by_id(std::uint32_t request_id) {
    const auto found = std::ranges::find_if(
        lookups_, [request_id](const entry& kept) { return kept.lookup->request_id() == request_id; });
    if (found == lookups_.end()) return -1;
    remove(found);
    return 0;
}

// Out of the list first, so that a lookup whose destructor calls back finds itself gone.
void DeleteObjManager::remove(std::list<entry>::iterator found) {
    const std::unique_ptr<managed_lookup> lookup(found->lookup);
    lookups_.erase(found);
}

void DeleteObjManager::on_message(std::uint32_t id, std::uintptr_t param1, std::uintptr_t /*param2*/) {
    if (id != static_cast<std::uint32_t>(message_id::finished)) return;
    // A lookup cancelled meanwhile is not in the list any more.
    const auto found = std::ranges::find(lookups_, static_cast<std::uint64_t>(param1), &entry::serial);
    if (found != lookups_.end()) remove(found);
}

void DeleteObjManager::free_message(std::uint32_t id, std::uintptr_t param1, std::uintptr_t param2) {
    on_message(id, param1, param2);
}

} // namespace vantrel
