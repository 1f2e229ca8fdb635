// Single packets of application data, carried through the server SNs: no connection, and no word to the host of
// whether the packet arrived; two counters record it.
#pragma once

#include "overlay/wire/netid.h"
#include "transfer/wire/net_address.h"
#include "traversal/server/server_sn_exchange.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace vantrel {

/// Sends one packet to a server SN that serves the destination, waits for its answer, and has the manager delete it.
/// A failure moves on to the next server SN of the destination. Framework thread only; the completions and the answer
/// timer reach it with the transfer-layer lock held.
class packet_sender final : private server_sn_exchange_owner {
public:
    /// 1024 less than the 65536 bytes of the send buffer.
    static constexpr std::int32_t max_data_length = 64512;
    static constexpr std::chrono::milliseconds answer_time_limit{30000};

    /// Makes the device for each server SN; a test may put its own in place of `make_server_sn_device`.
    using device_maker = server_sn_exchange::device_maker;

    explicit packet_sender(device_maker make_device = {});
    ~packet_sender();

    /// For a sender that the manager owns. It may be deleted before this returns.
    void send(const net_address& peer, std::uint32_t app_id, const char* data, std::int32_t length);

private:
    server_sn_exchange_owner& as_exchange_owner() { return *this; }
    void on_server_sn_connected(const overlay::netid& server) override;
    void on_server_sn_answer(const_bytes payload) override;
    void on_server_sns_failed() override;
    void on_server_sn_timed_out() override;
    /// The packet as it goes to one server SN, with a relay sequence of its own.
    std::string relay_packet() const;
    /// The manager deletes the sender: call it last.
    void finish() const;

    device_maker make_device_;
    net_address peer_;
    std::string data_;
    std::uint32_t app_id_ = 0;
    std::unique_ptr<server_sn_exchange> exchange_;
};

/// Owns the senders from their start until each is done, or until the transfer layer stops.
class packet_sender_manager {
public:
    /// Made on first use.
    static packet_sender_manager& instance();
    /// Deletes every sender, then the manager. From the transfer layer's stop.
    static void destroy();

    void add(std::unique_ptr<packet_sender> sender);
    /// Takes the sender out and deletes it, under the transfer-layer lock: its reliable-UDP stream is also reached
    /// from the receiver and timer threads. Nothing for a sender that is not here.
    void remove(const packet_sender& sender);
    std::size_t size() const { return senders_.size(); }

private:
    packet_sender_manager() = default;
    ~packet_sender_manager();

    std::vector<std::unique_ptr<packet_sender>> senders_;
};

} // namespace vantrel
