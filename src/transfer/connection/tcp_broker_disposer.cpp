#include "transfer/connection/tcp_broker_disposer.h"

#include "foundation/async/framework_holder.h"
#include "foundation/device/whole_window.h"
#include "overlay/common/uniq_id_generator.h"
#include "overlay/wire/server_sn_command.h"
#include "transfer/connection/p2p_transfer_acceptor.h"
#include "transfer/wire/handshake.h"

#include <algorithm>
#include <array>
#include <tuple>

namespace vantrel {
namespace {

constexpr std::uint32_t command_message = 0;
/// Room for the opening message, wrapped or not.
constexpr std::uint32_t opening_buffer_size = 256;

// The requester's record holds only what the command says; the one way aims at the port that the command names.
connection_plan plan_back(const std::string& peer_id, ip_endpoint requester, bool reliable_udp) {
    connection_plan plan;
    plan.peer.peer_id = peer_id;
    plan.peer.ip = ip_to_string(requester.ip);
    if (reliable_udp) {
        plan.peer.udp_port = requester.port;
        plan.ways = {connection_way::udp_direct};
    } else {
        plan.peer.tcp_port = requester.port;
        plan.ways = {connection_way::tcp_direct};
    }
    return plan;
}

} // namespace

tcp_broker_disposer::~tcp_broker_disposer() {
    cancel_messages();
    for (auto& [operation, record] : pending_)
        if (record.connection) record.connection->close();
    pending_.clear();
    delete_all_operations();
}

void tcp_broker_disposer::on_broker_command(const std::string& requester_peer_id, std::uint32_t requester_ip,
                                            std::uint16_t requester_port, std::uint32_t sequence,
                                            std::uint32_t session_id, std::uint8_t reliable_udp, std::uint8_t reverse) {
    command asked{
        .requester_peer_id = requester_peer_id,
        .requester_ip = requester_ip,
        .requester_port = requester_port,
        .sequence = sequence,
        .session_id = session_id,
        .reliable_udp = reliable_udp != 0,
        .reverse = reverse != 0,
    };
    if (asyn_framework_in_own_thread()) return connect_back(std::move(asked));

    auto packed = std::make_unique<command>(std::move(asked));
    if (post_message(command_message, reinterpret_cast<std::uintptr_t>(packed.get())))
        std::ignore = packed.release(); // the message owns it now
}

void tcp_broker_disposer::on_message(std::uint32_t /*id*/, std::uintptr_t param1, std::uintptr_t /*param2*/) {
    const std::unique_ptr<command> asked(reinterpret_cast<command*>(param1));
    connect_back(std::move(*asked));
}

void tcp_broker_disposer::free_message(std::uint32_t /*id*/, std::uintptr_t param1, std::uintptr_t /*param2*/) {
    delete reinterpret_cast<command*>(param1);
}

void tcp_broker_disposer::connect_back(command asked) {
    if (is_pending(asked) || pending_.size() >= max_pending) return;
    asyn_io_operation* operation = create_operation(opening_buffer_size);
    if (!operation) return;

    const ip_endpoint requester{ip_address::from_network_order(asked.requester_ip), asked.requester_port};
    auto connection =
        std::make_unique<p2p_connection>(plan_back(asked.requester_peer_id, requester, asked.reliable_udp));
    p2p_connection& connecting = *connection;
    pending_.emplace(operation, pending_record{std::move(asked), std::move(connection)});
    connecting.connect(*operation, ip_to_string(requester.ip), requester.port, 0);
}

bool tcp_broker_disposer::is_pending(const command& asked) const {
    return std::ranges::any_of(pending_, [&](const auto& entry) {
        const command& other = entry.second.asked;
        return other.requester_ip == asked.requester_ip && other.requester_port == asked.requester_port &&
               other.sequence == asked.sequence;
    });
}

void tcp_broker_disposer::on_complete(asyn_io_operation& operation) {
    const auto found = pending_.find(&operation);
    if (found == pending_.end()) return;
    if (!operation.get_result().ok()) return drop(operation);
    if (operation.type() == operation_kind::connect) return send_opening(operation, found->second);
    on_opening_sent(operation, found->second);
}

// The handshake names the requester's waiting socket; a relay server takes it wrapped as a message for the stream.
void tcp_broker_disposer::send_opening(asyn_io_operation& operation, const pending_record& record) {
    handshake greeting(handshake_role::broker_reverse, record.asked.sequence, 0, 0);
    std::uint32_t length = 0;
    if (record.asked.reverse) {
        std::array<std::uint8_t, handshake::wire_size> unwrapped{};
        greeting.encode(unwrapped);
        commandsessionpacked packed(UniqIDGenerator::Instance().next(), std::string(text_of(unwrapped)));
        length = packed.encode(operation.buffer());
    } else {
        length = greeting.encode(operation.buffer());
    }
    operation.set_data_range(0, length);
    record.connection->send(operation);
}

void tcp_broker_disposer::on_opening_sent(asyn_io_operation& operation, pending_record& record) {
    const window_progress progress = continue_window(*record.connection, operation);
    if (progress == window_progress::under_way) return;
    p2p_transfer_acceptor* acceptor = p2p_transfer_acceptor::instance();
    if (progress != window_progress::done || !acceptor) return drop(operation);

    std::unique_ptr<p2p_connection> connection = std::move(record.connection);
    pending_.erase(&operation);
    delete_operation(&operation);
    acceptor->accept_socket(std::move(connection));
}

void tcp_broker_disposer::drop(asyn_io_operation& operation) {
    const auto ended = pending_.extract(&operation);
    delete_operation(&operation);
    if (ended && ended.mapped().connection) ended.mapped().connection->close();
}

} // namespace vantrel
