// One request to the servers of the overlay: the list is tried one server at a time, each over a connection of its
// own, until one has taken the request (and, when asked for, answered it). Every way that asks a server SN or a relay
// server for something dials and talks through it.
#pragma once

#include "foundation/async/asyn_io_handler.h"
#include "foundation/async/timeout_handler.h"
#include "foundation/device/asyn_tcp_device.h"
#include "overlay/servers/server_sn_connection.h"
#include "overlay/servers/server_sn_frame_reader.h"
#include "overlay/wire/netid.h"
#include "transfer/runtime/udt_timer.h"
#include "transfer/wire/extra_cmd.h"
#include "transfer/wire/net_address.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantrel {

/// The server SNs that the overlay names for the peer, by its id and field list.
std::vector<overlay::netid> server_sns_serving(const net_address& peer);

/// Decodes into `answer` the signalling command that a server's wrapped answer carries, when its version lies from
/// 20000 to 25000 and its id is `answer`'s. False otherwise, or when it ends early.
bool decode_server_answer(const_bytes payload, extra_cmd& answer);

/// What an exchange tells its owner: each call with the transfer-layer lock held, and as the last thing the exchange
/// does, so that the owner may stop or delete it there.
class server_sn_exchange_owner {
public:
    /// The connection to `server` is up, and the request is on its way.
    virtual void on_server_sn_connected(const overlay::netid& server) = 0;
    /// All of the request has gone out.
    virtual void on_server_sn_request_sent() {}
    /// The payload of the one command that the server SN answered with: empty when it was no wrapped message. Only
    /// when an answer is read; nothing more is read after it.
    virtual void on_server_sn_answer(const_bytes /*payload*/) {}
    /// Every server SN of the list has failed; the exchange holds no connection.
    virtual void on_server_sns_failed() = 0;
    /// The deadline has passed. The exchange goes on as it was.
    virtual void on_server_sn_timed_out() {}

protected:
    ~server_sn_exchange_owner() = default;
};

/// Framework completions and the deadline reach it with the transfer-layer lock held; its owner calls it under that
/// lock too. Sends go on from where a partial one stopped, and an answer is read as exactly one framed command, so
/// no byte behind it leaves the stream.
class server_sn_exchange final : private asyn_io_handler, private timer_handler, private timeout_handler {
public:
    using device_maker = ServerSnConnection::device_maker;
    /// The encoding of the request, header included, built anew for each server: empty when it cannot be.
    using request_maker = std::function<std::string()>;

    /// The room that a wrapped request may take, as a server SN reads it.
    static constexpr std::size_t server_sn_room = 256;
    /// An answer that announces more than this, header included, is taken for one that is no wrapped message.
    static constexpr std::uint32_t max_answer_size = 4096;

    /// When the deadline starts.
    enum class deadline_start {
        connect, ///< at every connection attempt
        sent,    ///< once the request has gone out on a connection; moving on to the next server cancels it
    };
    /// The timer that keeps it.
    enum class deadline_clock {
        transfer_layer, ///< the transfer layer's timer thread, as its timer 18
        framework,      ///< the framework's, as its timer 0
    };

    struct options {
        /// Reliable UDP to the server's UDP port, else TCP to its TCP port.
        bool use_udp = false;
        /// Reads one command after the request has gone.
        bool read_answer = false;
        /// Runs until `cancel_deadline` or the failure of the last server: an answer that is not the one awaited leaves
        /// the owner waiting.
        std::optional<std::chrono::milliseconds> deadline;
        /// A send or receive that fails moves on to the next server; else it is dropped, and only a failed connect
        /// does.
        bool later_failure_moves_on = true;
        deadline_start deadline_from = deadline_start::connect;
        deadline_clock clock = deadline_clock::transfer_layer;
        /// The room that the wrapped request may take.
        std::size_t max_wrapped_size = server_sn_room;
    };

    /// `make_device` defaults to `make_server_sn_device`.
    server_sn_exchange(server_sn_exchange_owner& owner, options settings, device_maker make_device = {});
    ~server_sn_exchange() override;

    /// Once: sends `request`, encoded and wrapped in a `commandsessionpacked`, to the first server that takes it. A
    /// request too long for the room fails at every server at once. May report before it returns.
    void start(std::vector<overlay::netid> servers, const extra_cmd& request);
    /// The same with a request built at each connection; one that cannot be built, or is too long, fails that server.
    void start(std::vector<overlay::netid> servers, request_maker make_request);
    void cancel_deadline();
    /// Closes the connection: nothing more is reported.
    void stop();
    /// Once an answer has come: the connection, for the owner to carry on with. The exchange keeps none.
    std::unique_ptr<asyn_tcp_device> release_device();

    bool has_connection() const { return device_ != nullptr; }
    /// The connection being tried, for its addresses; null when there is none. On the owner's thread.
    const asyn_tcp_device* device() const { return device_.get(); }

private:
    enum class phase { idle, connecting, sending, reading, done };

    void on_complete(asyn_io_operation& operation) override;
    void on_timer(timer_id id) override;
    void on_timeout(std::uint32_t id) override;

    void begin(std::vector<overlay::netid> servers, bool fits);
    /// From the current index on, until a connect is under way, or reports that all have failed.
    void connect_current();
    bool try_connect(const overlay::netid& server);
    void on_connected();
    void on_sent();
    void on_received();
    /// False when there is no room for it.
    bool receive_next();
    /// The request for the server being tried, wrapped: empty when there is none, or no room for it.
    std::vector<std::uint8_t> wrapped_request();
    /// Ends the attempt at the current server SN and goes on with the next, or reports.
    void attempt_failed();
    /// A send or receive on the connection failed.
    void later_failure();
    /// Ends the reading, and tells the owner last.
    void take_answer(const_bytes payload);
    void close_connection();
    void arm_deadline();
    void kill_deadline();

    server_sn_exchange_owner& owner_;
    const options options_;
    device_maker make_device_;

    std::vector<overlay::netid> servers_;
    std::string request_;        ///< the same for every server, unless
    request_maker make_request_; ///< builds it for each
    std::vector<std::uint8_t> wrapped_;
    std::size_t index_ = 0;
    phase phase_ = phase::idle;
    std::unique_ptr<asyn_tcp_device> device_;
    asyn_io_operation* operation_ = nullptr;
    server_sn_frame_reader reader_;
    std::uint32_t answer_size_ = 0;
    bool answered_ = false;
};

} // namespace vantrel
