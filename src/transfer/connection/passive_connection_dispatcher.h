#pragma once

#include "foundation/base/singleton.h"
#include "transfer/connection/connection_inbox.h"
#include "transfer/connection/first_bytes_deadline.h"
#include "transfer/connection/p2p_connection_acceptor.h"

#include <unordered_map>

namespace vantrel {

/// Knows the applications of this node, and gives each incoming connection to one of them or closes it. One that is
/// to be told by its first bytes and has not sent them within the deadline is closed.
class passive_connection_dispatcher final : public singleton<passive_connection_dispatcher>, private asyn_io_handler {
public:
    /// In place of an application's number: find the application by the stream's first bytes.
    static constexpr std::uint32_t by_first_bytes = 0;

    passive_connection_dispatcher();

    /// Gives the application's number, which is never used again. The acceptor stays the caller's.
    std::uint32_t register_acceptor(p2p_connection_acceptor& acceptor);
    void unregister_acceptor(const p2p_connection_acceptor& acceptor);

    /// From any thread.
    void dispatch(std::unique_ptr<p2p_connection> connection, std::uint32_t app_id);
    void deliver_packet(std::uint32_t app_id, std::string_view data);

private:
    static constexpr std::uint32_t first_app_id = 10000;

    struct registration {
        p2p_connection_acceptor* acceptor;
        std::uint32_t app_id;
        std::uint32_t priority;
    };

    void route(std::unique_ptr<p2p_connection> connection, std::uint32_t app_id);
    void await_first_bytes(std::unique_ptr<p2p_connection> connection);
    void on_complete(asyn_io_operation& operation) override;
    void give_up(asyn_io_operation& operation);
    p2p_connection_acceptor* find_by_number(std::uint32_t app_id) const;
    p2p_connection_acceptor* find_by_first_bytes(const_bytes first_bytes) const;

    std::vector<registration> registrations_; // by falling priority, and among equals by age
    std::uint32_t next_id_ = first_app_id;
    std::unordered_map<asyn_io_operation*, std::unique_ptr<p2p_connection>> waiting_; // by the operation that peeks
    first_bytes_deadline deadline_{std::bind_front(&passive_connection_dispatcher::give_up, this)};
    connection_inbox inbox_;
};

} // namespace vantrel
