// This node as a relayer: it opens a relayed path between a requester and a target that cannot reach each other, and
// forwards their reliable-UDP packets, held to a byte budget.
#pragma once

#include "overlay/wire/netid.h"
#include "transfer/runtime/name_port_pair.h"
#include "transfer/runtime/transfer_layer_registry.h"
#include "transfer/runtime/transfer_settings.h"
#include "transfer/runtime/udt_timer.h"
#include "traversal/wire/relay_commands.h"

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace vantrel {

class udt_relay_make_pasv_reachable_handler;

class udt_relayer final : public peer_relay_service, public timer_handler {
public:
    /// Relays at most this many datagrams waiting for the budget; one more pushes out the oldest.
    static constexpr std::size_t max_queued = 70;
    /// A relay, and each direction of its traffic, is forgotten this long after it was last seen.
    static constexpr std::uint32_t idle_limit_seconds = 30;

    enum class relay_state : std::uint32_t { reaching_target = 0, command_sent = 1, established = 2, failed = 3 };

    /// The limits are those of the settings now; both timers are armed.
    explicit udt_relayer(const transfer_settings& settings = transfer_settings::current());
    ~udt_relayer() override;
    udt_relayer(const udt_relayer&) = delete;
    udt_relayer& operator=(const udt_relayer&) = delete;

    bool relay_packet(ip_endpoint sender, udt_cmd& packet) override;
    void on_relay_request(const std::string& requestor_ip, std::uint16_t requestor_port,
                          const udt_relay_request& request) override;
    void on_relay_command_response(ip_endpoint sender, const udt_relay_command_response& response) override;
    void on_timer(timer_id id) override;

    /// From the handler that made the target reachable: 0 and the target's address, or the code of the failure. The
    /// handler is stopped and deleted once the calls on the stack have returned.
    void on_target_result(std::uint32_t result, udt_relay_make_pasv_reachable_handler& handler,
                          std::uint32_t requestor_ip, std::uint32_t target_ip, std::uint16_t requestor_port,
                          std::uint16_t target_port, std::uint16_t requestor_dummy_port);

    /// For the tests and the console: the state of the relay, if any, of this requester and dummy port.
    std::optional<relay_state> state_of(const name_port_pair& requestor) const;
    /// For the tests: what reaches the target of that relay while it is being reached, else null.
    udt_relay_make_pasv_reachable_handler* reaching_handler(const name_port_pair& requestor) const;
    std::size_t relay_count() const { return relays_.size(); }
    std::size_t forwarding_count() const { return forwarding_.size(); }
    std::size_t queued_count() const;
    std::int32_t budget() const;

private:
    struct relay_record {
        std::uint16_t relay_seq = 0;
        std::string requestor_peer_id;
        std::string requestor_ip; ///< dotted, as the request came from
        std::uint16_t requestor_port = 0;
        std::uint16_t requestor_dummy_port = 0;
        relay_state state = relay_state::reaching_target;
        std::uint32_t created = 0; ///< calendar seconds
        std::uint32_t last_seen = 0;
        std::string target_peer_id;
        std::uint32_t target_ip = 0; ///< in network order
        std::uint16_t target_port = 0;
        std::uint16_t relayer_dummy_port = 0;
        std::uint32_t result = 0;
        std::unique_ptr<udt_relay_make_pasv_reachable_handler> handler;

        ip_endpoint requestor() const;
        ip_endpoint target() const;
    };

    /// A sender tag and the connection id that the sender gives its side of the relay.
    struct relay_pair_key {
        std::uint32_t sender_tag = 0;
        std::uint16_t conn_id = 0;

        friend auto operator<=>(const relay_pair_key&, const relay_pair_key&) = default;
    };

    enum class direction : std::uint8_t { to_target = 0, to_requestor = 1 };

    struct forwarding_entry {
        direction way = direction::to_target;
        std::uint32_t created = 0;
        std::uint32_t last_seen = 0;
        ip_endpoint destination;
        std::uint16_t conn_id = 0; ///< stamped on what is forwarded
        ip_address source;         ///< the only address whose packets are forwarded
        relay_record* relay = nullptr;
    };

    struct queued_datagram {
        ip_endpoint destination;
        std::vector<std::uint8_t> bytes;
    };

    void send_relay_command(const relay_record& record) const;
    /// False while datagrams wait or the budget is spent.
    bool take_budget(std::uint32_t length);
    void on_budget_tick();
    void on_expiry_tick();
    void expire_forwarding_entries(std::uint32_t now);
    void expire_relays(std::uint32_t now);
    void remove_forwarding_of(const relay_record& record);
    void delete_retired_handlers();

    std::map<name_port_pair, std::unique_ptr<relay_record>> relays_;
    std::map<relay_pair_key, forwarding_entry> forwarding_;
    std::deque<queued_datagram> queue_;
    std::uint32_t budget_slot_ = 0;
    std::int32_t budget_ = 0;
    std::int32_t speed_limit_;
    std::uint32_t count_limit_;
    /// Handlers that have reported, stopped, waiting to be deleted off their own stack.
    std::vector<std::unique_ptr<udt_relay_make_pasv_reachable_handler>> retired_;
};

/// The SN's answer to a query for relay candidates: up to three of the nodes attached here, neither side of the relay,
/// taken in list order from `start` on, cyclically. `start` must be below the number of nodes, if any.
udt_relayer_query_response relayer_candidates(const udt_relayer_query& query, const std::vector<overlay::netid>& nodes,
                                              std::size_t start);

/// Answers from the overlay's node list, starting at a random node.
void answer_udt_relayer_query(ip_endpoint sender, const udt_relayer_query& query);

} // namespace vantrel
