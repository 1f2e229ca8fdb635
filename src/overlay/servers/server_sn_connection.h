// One connection to one server SN, or to the configuration host, over reliable UDP or TCP. It carries the commands of
// the server-SN link, sends one at a time and queues the rest. Framework thread only.
#pragma once

#include "foundation/async/asyn_io_handler.h"
#include "foundation/async/timeout_handler.h"
#include "foundation/device/asyn_tcp_device.h"
#include "overlay/servers/server_sn_frame_reader.h"
#include "overlay/wire/server_sn_command.h"

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>

namespace vantrel {

class ServerSnConnection;

/// What a connection tells the session that owns it. Each call comes last in the connection's own work, so the owner
/// may close or delete the connection in it.
class server_sn_link_owner {
public:
    /// ServerSnVersion and RelaySnVersion, as the getconfig and login commands carry them.
    struct list_versions {
        std::uint16_t server_sn = 0;
        std::uint16_t relay_sn = 0;
    };

    virtual list_versions versions() const = 0;
    /// Whether connections started now may use reliable UDP.
    virtual bool udp_usable() const = 0;
    virtual void on_link_connected(ServerSnConnection& link) = 0;
    /// A command that the node receives, decoded; its body may have ended early.
    virtual void on_link_command(ServerSnConnection& link, std::unique_ptr<SsnBaseCmd> command) = 0;
    /// The connection is closed already.
    virtual void on_link_failed(ServerSnConnection& link) = 0;
    /// Its removal time has come: the owner takes it out of use and has it `leave`.
    virtual void on_link_removal_due(ServerSnConnection& link) = 0;
    /// It has left: its logout went out, or could not. The owner deletes it.
    virtual void on_link_left(ServerSnConnection& link) = 0;

protected:
    ~server_sn_link_owner() = default;
};

/// The device of a connection to a server SN: a plain TCP socket, or reliable UDP straight to its address.
std::unique_ptr<asyn_tcp_device> make_server_sn_device(const std::string& peer_id, bool use_udp);
/// The same for a connection that a relay server turns into a peer's byte stream: its reliable UDP is the full engine,
/// with congestion control, in place of the simplified one that suits a few commands.
std::unique_ptr<asyn_tcp_device> make_server_relay_device(const std::string& peer_id, bool use_udp);

class ServerSnConnection final : private asyn_io_handler, private timeout_handler {
public:
    enum class attempt : std::uint32_t { never = 0, first = 1, later = 2, closed_by_server = 3 };

    static constexpr std::chrono::milliseconds reconnect_delay{10000};
    static constexpr std::chrono::milliseconds removal_delay{120000};
    static constexpr std::chrono::milliseconds keepalive_interval{60000};
    static constexpr std::chrono::milliseconds leave_time_limit{10000};
    /// The code of a connection failure for a stream that announced too much.
    static constexpr std::uint32_t connection_aborted = 10053;

    /// Makes the device of each start; a test may put its own in place of `make_server_sn_device`.
    using device_maker = std::function<std::unique_ptr<asyn_tcp_device>(const std::string& peer_id, bool use_udp)>;

    /// An empty peer id makes the connection to the configuration host.
    ServerSnConnection(server_sn_link_owner& owner, overlay::ipport server, std::string peer_id,
                       device_maker make_device = {});
    ~ServerSnConnection() override;

    /// Connects anew. Reliable UDP only when `use_udp` and the setting "forced_tcp" is not 1.
    void start(bool use_udp);
    /// Clears ready, and closes and deletes the device. The send queue stays.
    void close();

    /// Sends at once when ready, else queues the encoded command until the send under way has completed.
    void send_command(SsnBaseCmd& command);
    void send_getconfig();
    void send_login();
    void send_logout();
    void send_session_packed(const_bytes data);

    /// Sends what is queued and a logout, then closes and tells the owner. A connection that is down, or that has
    /// not sent it all within `leave_time_limit`, closes at once.
    void leave();

    void schedule_reconnect();
    /// Once: a removal already due stays at its time.
    void schedule_removal();
    void cancel_removal();

    attempt attempt_state() const { return attempt_; }
    const overlay::ipport& server_address() const { return server_; }
    const std::string& peer_id() const { return peer_id_; }
    bool is_host_connection() const { return peer_id_.empty(); }
    bool is_ready() const { return ready_; }
    std::uint16_t port_in_use() const { return port_in_use_; }
    std::size_t queued_commands() const { return queue_.size(); }
    bool removal_pending() const { return removal_pending_; }

private:
    enum timer : std::uint32_t { reconnect_timer = 0, removal_timer = 1, keepalive_timer = 2, leave_timer = 3 };

    void on_complete(asyn_io_operation& operation) override;
    void on_timeout(std::uint32_t timer_id) override;
    void on_connected();
    void on_received();
    void on_sent();
    void receive_next();
    void send_now(std::vector<std::uint8_t> bytes);
    /// Closes and tells the owner, last.
    void fail();
    void finish_leaving();

    server_sn_link_owner& owner_;
    overlay::ipport server_;
    std::string peer_id_;
    device_maker make_device_;

    std::unique_ptr<asyn_tcp_device> device_;
    asyn_io_operation* receive_op_ = nullptr;
    asyn_io_operation* send_op_ = nullptr;
    asyn_io_operation* connect_op_ = nullptr;

    server_sn_frame_reader reader_;
    std::deque<std::vector<std::uint8_t>> queue_;
    bool ready_ = false;
    bool uses_udp_ = false;
    std::uint16_t port_in_use_ = 0;
    attempt attempt_ = attempt::never;
    bool removal_pending_ = false;
    bool leaving_ = false;
};

} // namespace vantrel
