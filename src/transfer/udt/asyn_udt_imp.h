#pragma once

#include "transfer/runtime/handler_receipt.h"
#include "transfer/runtime/udp_cmd_handler.h"
#include "transfer/udt/udt_stream_core.h"
#include "transfer/wire/cipher_type.h"

#include <string_view>

namespace vantrel {

/// The full reliable-UDP engine to one address on the shared port: the stream core, with its packets sent to the
/// peer's address and received through the registry under the connection's key.
class asyn_udt_imp final : private udt_stream_path,
                           public udt_stream_core,
                           private udp_cmd_handler<udt_cmd_syn>,
                           private udp_cmd_handler<udt_cmd_reset>,
                           private udp_cmd_handler<udt_cmd_ack>,
                           private udp_cmd_handler<udt_cmd_data>,
                           private udp_cmd_handler<udt_cmd_keepalive> {
public:
    explicit asyn_udt_imp(cipher_type scrambler);
    /// Closes first, under the transfer-layer lock. Destroy it with the lock held, or once it is closed, so that no
    /// packet or timer is under way on another thread meanwhile.
    ~asyn_udt_imp();

    /// Addressed by the peer's id; the peer's connection id is 0 for a direct connection.
    void connect(ip_endpoint peer, std::string_view peer_id, std::uint16_t peer_conn_id);
    void connect_with_key(ip_endpoint peer, seq32 initial_sequence, std::uint32_t receive_window,
                          const connection_key& key);
    /// Answers the request that made this engine.
    void accept(ip_endpoint peer, const udt_cmd_syn& request);
    /// Withdraws the syn handler; the others stay until destruction, so that late packets find a closed engine.
    void close();

    const connection_key& key() const { return key_; }
    ip_endpoint peer() const { return peer_; }

private:
    void file_handlers();

    void handle(ip_endpoint sender, const udt_cmd_syn& syn) override;
    void handle(ip_endpoint sender, const udt_cmd_reset& reset) override;
    void handle(ip_endpoint sender, const udt_cmd_ack& ack) override;
    void handle(ip_endpoint sender, const udt_cmd_data& data) override;
    void handle(ip_endpoint sender, const udt_cmd_keepalive& keepalive) override;

    void send_control(udt_cmd& packet) override;
    void send_data(udt_send_buff_item& item, udt_cmd_data& fields) override;
    bool is_lost(const udt_send_buff_item& item, std::chrono::milliseconds rto) override;
    void on_closed() override;

    cipher_type scrambler_;
    ip_endpoint peer_;
    connection_key key_;
    std::uint32_t local_tag_ = 0;

    handler_receipt<udt_cmd_syn> syn_route_;
    handler_receipt<udt_cmd_reset> reset_route_;
    handler_receipt<udt_cmd_ack> ack_route_;
    handler_receipt<udt_cmd_data> data_route_;
    handler_receipt<udt_cmd_keepalive> keepalive_route_;
};

} // namespace vantrel
