#include "overlay/servers/server_sn_connection.h"

#include "foundation/device/asyn_tcp_normal_device.h"
#include "foundation/device/whole_window.h"
#include "foundation/store/setting.h"
#include "overlay/common/local_node_info.h"
#include "overlay/common/uniq_id_generator.h"
#include "overlay/stats/network_event_recorder.h"
#include "transfer/udt/asyn_udt_socket_device.h"
#include "transfer/udt/simplified_udt_socket.h"
#include "traversal/direct/udp_make_peer_reachable_strategy.h"

#include <new>

namespace vantrel {
namespace {

bool tcp_is_forced() {
    return setting::get_int("ServerSnInfo", "forced_tcp", 0) == 1;
}

std::uint32_t next_sequence() {
    return UniqIDGenerator::Instance().next();
}

} // namespace

namespace {

enum class udp_engine { simplified, full };

std::unique_ptr<asyn_tcp_device> make_device(const std::string& peer_id, bool use_udp, udp_engine engine) try {
    if (use_udp) {
        auto strategy = std::make_unique<udp_direct_connect_strategy>(peer_id);
        if (engine == udp_engine::full)
            return std::make_unique<asyn_udt_socket_device>(std::move(strategy), cipher_type::plain);
        return std::make_unique<simplified_udt_socket>(std::move(strategy), cipher_type::plain);
    }
    auto device = std::make_unique<asyn_tcp_normal_device>();
    device->set_option_a(option_a_unlimited);
    return device;
} catch (const std::bad_alloc&) {
    return nullptr;
}

} // namespace

std::unique_ptr<asyn_tcp_device> make_server_sn_device(const std::string& peer_id, bool use_udp) {
    return make_device(peer_id, use_udp, udp_engine::simplified);
}

std::unique_ptr<asyn_tcp_device> make_server_relay_device(const std::string& peer_id, bool use_udp) {
    return make_device(peer_id, use_udp, udp_engine::full);
}

ServerSnConnection::ServerSnConnection(server_sn_link_owner& owner, overlay::ipport server, std::string peer_id,
                                       device_maker make_device)
    : owner_(owner), server_(std::move(server)), peer_id_(std::move(peer_id)), make_device_(std::move(make_device)) {
    if (!make_device_) make_device_ = make_server_sn_device;
}

ServerSnConnection::~ServerSnConnection() {
    close();
}

void ServerSnConnection::start(bool use_udp) {
    close();
    uses_udp_ = use_udp && !tcp_is_forced();
    port_in_use_ = uses_udp_ ? server_.port : server_.tcpport;
    attempt_ = attempt_ == attempt::never ? attempt::first : attempt::later;
    reader_.reset();
    device_ = make_device_(peer_id_, uses_udp_);
    receive_op_ = create_operation();
    send_op_ = create_operation();
    connect_op_ = create_operation();
    if (!device_ || !receive_op_ || !send_op_ || !connect_op_) {
        // Out of memory: try again later, as after any failed connect.
        close();
        return schedule_reconnect();
    }
    set_timer(keepalive_interval, keepalive_timer, timer_mode::repeating);
    device_->connect(*connect_op_, overlay::dotted_ip(server_.ip), port_in_use_, 0);
}

void ServerSnConnection::close() {
    ready_ = false;
    kill_timer(keepalive_timer);
    if (device_) device_->close();
    device_.reset();
    for (asyn_io_operation** operation : {&receive_op_, &send_op_, &connect_op_})
        if (*operation) delete_operation(std::exchange(*operation, nullptr));
}

void ServerSnConnection::send_command(SsnBaseCmd& command) {
    std::vector<std::uint8_t> bytes = encode_server_sn_command(command);
    if (!ready_) return queue_.push_back(std::move(bytes));
    send_now(std::move(bytes));
}

void ServerSnConnection::send_getconfig() {
    const server_sn_link_owner::list_versions versions = owner_.versions();
    commandgetconfig command(next_sequence(), GetLocalNodeInfo().global_netid.peerid, versions.server_sn,
                             versions.relay_sn);
    send_command(command);
}

void ServerSnConnection::send_login() {
    const server_sn_link_owner::list_versions versions = owner_.versions();
    commandlogin command(next_sequence(), GetLocalNodeInfo().global_netid, versions.server_sn, versions.relay_sn);
    send_command(command);
}

void ServerSnConnection::send_logout() {
    commandlogout command(next_sequence(), GetLocalNodeInfo().global_netid);
    send_command(command);
}

void ServerSnConnection::send_session_packed(const_bytes data) {
    commandsessionpacked command(next_sequence(), std::string(text_of(data)));
    send_command(command);
}

void ServerSnConnection::leave() {
    leaving_ = true;
    cancel_removal();
    kill_timer(reconnect_timer);
    kill_timer(keepalive_timer);
    if (!device_ || connect_op_) return finish_leaving(); // not connected: nobody to log out from
    set_timer(leave_time_limit, leave_timer);
    send_logout();
}

void ServerSnConnection::finish_leaving() {
    kill_timer(leave_timer);
    close();
    owner_.on_link_left(*this);
}

void ServerSnConnection::schedule_reconnect() {
    set_timer(reconnect_delay, reconnect_timer);
}

void ServerSnConnection::schedule_removal() {
    if (std::exchange(removal_pending_, true)) return;
    set_timer(removal_delay, removal_timer);
}

void ServerSnConnection::cancel_removal() {
    removal_pending_ = false;
    kill_timer(removal_timer);
}

void ServerSnConnection::send_now(std::vector<std::uint8_t> bytes) {
    const auto size = static_cast<std::uint32_t>(bytes.size());
    if (!send_op_->ensure_buffer(size)) return fail();
    copy_bytes(send_op_->buffer(), bytes);
    send_op_->set_data_range(0, size);
    ready_ = false;
    device_->send(*send_op_);
}

void ServerSnConnection::receive_next() {
    const std::uint32_t wanted = reader_.expected();
    // The reader keeps what arrived, so every receive starts at the front of the buffer.
    if (!receive_op_->ensure_buffer(wanted)) return fail();
    receive_op_->set_data_range(0, wanted);
    device_->recv(*receive_op_);
}

void ServerSnConnection::on_complete(asyn_io_operation& operation) {
    if (&operation == connect_op_) return on_connected();
    if (&operation == receive_op_) return on_received();
    if (&operation == send_op_) on_sent();
}

void ServerSnConnection::on_connected() {
    if (!connect_op_->get_result().ok()) return fail();
    delete_operation(std::exchange(connect_op_, nullptr));
    ready_ = true;
    reader_.reset();
    receive_next();
    owner_.on_link_connected(*this);
}

void ServerSnConnection::on_received() {
    const io_result result = receive_op_->get_result();
    if (!result.ok()) return fail();
    if (result.bytes == 0) {
        attempt_ = attempt::closed_by_server;
        return fail();
    }
    const data_range range = receive_op_->get_data_range();
    const const_bytes arrived = receive_op_->buffer().subspan(range.offset, std::min(result.bytes, range.length));
    switch (reader_.take(arrived)) {
    case server_sn_frame_reader::outcome::incomplete: return receive_next();
    case server_sn_frame_reader::outcome::too_long:
        NetworkEventRecorder::Instance().record("server sn stream too long, error " +
                                                std::to_string(connection_aborted));
        return fail();
    case server_sn_frame_reader::outcome::command: break;
    }
    // Another id is skipped; the stream goes on with the next command either way.
    std::unique_ptr<SsnBaseCmd> command = make_server_sn_command(reader_.command());
    receive_next();
    if (command) owner_.on_link_command(*this, std::move(command));
}

void ServerSnConnection::on_sent() {
    // A device may take part of the window: the rest goes out before the next command.
    switch (continue_window(*device_, *send_op_)) {
    case window_progress::under_way: return;
    case window_progress::stream_ended:
    case window_progress::failed: return fail();
    case window_progress::done: break;
    }
    if (queue_.empty()) {
        ready_ = true;
        if (leaving_) finish_leaving();
        return;
    }
    std::vector<std::uint8_t> next = std::move(queue_.front());
    queue_.pop_front();
    send_now(std::move(next));
}

void ServerSnConnection::on_timeout(std::uint32_t id) {
    switch (id) {
    case reconnect_timer: return start(!is_host_connection() && owner_.udp_usable());
    case removal_timer: removal_pending_ = false; return owner_.on_link_removal_due(*this);
    case leave_timer: return finish_leaving();
    case keepalive_timer:
        if (ready_ && !uses_udp_) {
            commandkeepalive keepalive(next_sequence());
            send_command(keepalive);
        }
        return;
    default: return;
    }
}

void ServerSnConnection::fail() {
    if (leaving_) return finish_leaving();
    close();
    owner_.on_link_failed(*this);
}

} // namespace vantrel
