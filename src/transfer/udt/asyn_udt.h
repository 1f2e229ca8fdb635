#pragma once

#include "transfer/channels/packet_channel.h"
#include "transfer/udt/udt_stream_core.h"

#include <memory>
#include <set>

namespace vantrel {

/// The full reliable-UDP engine over a measurable packet channel, which addresses its packets and finds its lost
/// data packets. The channel opens the stream: an active channel by becoming ready, a passive one by the peer's
/// request.
class asyn_udt final : private udt_stream_path, public udt_stream_core, private packet_channel_event_handler {
public:
    /// Becomes the channel's event handler. `channel` must not be null.
    explicit asyn_udt(std::unique_ptr<measurable_packet_channel> channel);
    /// Closes the stream, then closes and deletes the channel, under the transfer-layer lock.
    ~asyn_udt();

    /// Opens the channel; the stream follows once it is ready.
    void open();
    void close();

    measurable_packet_channel& channel() const { return *channel_; }
    /// Data keys that the channel reported lost and that wait for the send window to reach them, or for a fast
    /// retransmission.
    std::size_t lost_waiting() const { return lost_.size(); }

private:
    void send_control(udt_cmd& packet) override;
    void send_data(udt_send_buff_item& item, udt_cmd_data& fields) override;
    void begin_loss_check() override;
    bool is_lost(const udt_send_buff_item& item, std::chrono::milliseconds rto) override;
    void on_released(const udt_send_buff_item& item) override;
    void on_fast_loss(const udt_send_buff_item& item) override;
    void report_acks(seq32 cumulative, std::span<const seq32> keys) override;
    bool fast_retransmit_needs_window() const override { return true; }
    bool on_idle_syn(const udt_cmd_syn& syn) override;

    void on_ready(packet_channel& channel) override;
    void on_state_change(std::uint32_t code, packet_channel& channel) override;
    void on_packet(const udt_cmd& packet, packet_channel& channel) override;

    void forget_sends();

    std::unique_ptr<measurable_packet_channel> channel_;
    /// The keys of the data items in flight: a key that the channel reports lost for another item is dropped.
    std::set<std::uint32_t> in_flight_;
    /// Always among `in_flight_`.
    std::set<std::uint32_t> lost_;
};

} // namespace vantrel
