// The far side of a brokered connection: asked through an SN, this node connects back to the requester and names the
// requester's waiting socket in the handshake.
#pragma once

#include "foundation/async/asyn_io_handler.h"
#include "foundation/async/asyn_message_handler.h"
#include "transfer/connection/p2p_connection.h"
#include "transfer/runtime/transfer_layer_registry.h"

#include <map>

namespace vantrel {

/// Owned by the registry. Commands may come on any thread; the work is done on the framework's, where the disposer is
/// also destroyed. One connection is made for each (address, port, sequence) while it is being made, whatever the
/// number of SNs through which the same request comes. A connection that fails is dropped: the requester runs into
/// its own time-out.
class tcp_broker_disposer final : public broker_command_sink, asyn_io_handler, asyn_message_handler {
public:
    tcp_broker_disposer() = default;
    /// Closes the connections still being made.
    ~tcp_broker_disposer() override;

    void on_broker_command(const std::string& requester_peer_id, std::uint32_t requester_ip,
                           std::uint16_t requester_port, std::uint32_t sequence, std::uint32_t session_id,
                           std::uint8_t reliable_udp, std::uint8_t reverse) override;

    std::size_t pending_count() const { return pending_.size(); }

    /// Connections back under way at once; a command beyond them is dropped, and its requester times out.
    static constexpr std::size_t max_pending = 64;

private:
    struct command {
        std::string requester_peer_id;
        std::uint32_t requester_ip = 0; ///< in network order
        std::uint16_t requester_port = 0;
        std::uint32_t sequence = 0;
        std::uint32_t session_id = 0;
        bool reliable_udp = false;
        bool reverse = false;
    };

    struct pending_record {
        command asked;
        std::unique_ptr<p2p_connection> connection; ///< until it is handed to the acceptor
    };

    void on_message(std::uint32_t id, std::uintptr_t param1, std::uintptr_t param2) override;
    void free_message(std::uint32_t id, std::uintptr_t param1, std::uintptr_t param2) override;
    void on_complete(asyn_io_operation& operation) override;

    void connect_back(command asked);
    bool is_pending(const command& asked) const;
    void send_opening(asyn_io_operation& operation, const pending_record& record);
    void on_opening_sent(asyn_io_operation& operation, pending_record& record);
    void drop(asyn_io_operation& operation);

    std::map<asyn_io_operation*, pending_record> pending_;
};

} // namespace vantrel
