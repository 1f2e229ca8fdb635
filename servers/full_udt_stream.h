// The answering side of the full reliable-UDP stream, as a server runs it on its own port: the component's stream core,
// its packets leaving through the port. The core's timers fire on the timer thread and its packets arrive on the
// server's, each under the transfer-layer lock; what the core reports reaches the connection on the server's thread.
#pragma once

#include "servers/reliable_udp_port.h"
#include "transfer/udt/udt_send_buff_item.h"

#include <asio/steady_timer.hpp>

#include <memory>

namespace vantrel::servers {

class full_udt_stream final : public udp_stream, public std::enable_shared_from_this<full_udt_stream> {
public:
    /// Answers the requests of the peer's connection `peer_conn_id`, whose first request comes next; its packets are
    /// signed with `tag`.
    full_udt_stream(reliable_udp_port& port, asio::ip::udp::endpoint peer, std::uint16_t peer_conn_id,
                    cipher_type cipher, std::uint32_t tag);
    ~full_udt_stream() override;

    void on_packet(const_bytes packet) override;

    void read_some(mutable_bytes into, read_done done) override;
    void write(const_bytes bytes, write_done done) override;
    /// What is queued or in flight still goes out until the peer has it all, or is lost; then the peer gets a reset.
    void close() override;
    peer_endpoint peer() const override;

private:
    /// The core with its path and its event handler.
    class engine;

    // The path, with the lock held.
    void send_control(udt_cmd& packet);
    void send_data(udt_send_buff_item& item, udt_cmd_data& fields);

    // The core's reports, with the lock held, on either thread: each is posted to the server's thread.
    void on_connect(std::uint32_t result);
    void on_writable();
    void on_readable();
    void on_error();

    template <class Action>
    void on_server_thread(Action action);

    void try_read();
    void try_write();
    void ended();
    void check_drained();
    void finish();

    const asio::ip::udp::endpoint peer_;
    const std::uint16_t peer_conn_id_;
    const cipher_type cipher_;
    const std::uint32_t tag_;
    bool owner_closed_ = false;
    bool peer_ended_ = false;
    bool finished_ = false;
    std::uint32_t drain_started_ = 0;

    mutable_bytes read_into_;
    read_done read_done_;
    const_bytes write_rest_;
    write_done write_done_;
    asio::steady_timer drain_timer_;
    std::unique_ptr<engine> engine_; ///< last: it goes first, while what its reports reach is still there
};

} // namespace vantrel::servers
