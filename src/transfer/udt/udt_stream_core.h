// The stream logic of the full reliable-UDP engines: handshake, sending pass, reassembly, acknowledgements, loss
// detection and the timers that drive them. It knows nothing of sockets or the registry: packets leave, and losses
// are found, through a `udt_stream_path`.
#pragma once

#include "transfer/runtime/udt_timer.h"
#include "transfer/udt/asyn_udt_event_handler.h"
#include "transfer/udt/normal_rtt_calculator.h"
#include "transfer/udt/slow_start_cca.h"
#include "transfer/udt/udt_recv_buff_item.h"
#include "transfer/udt/udt_send_buff_item.h"
#include "transfer/udt/udt_stream_operations.h"
#include "transfer/wire/udt_cmd.h"

#include <list>
#include <memory>
#include <span>
#include <vector>

namespace vantrel {

enum class udt_state : std::uint32_t { idle = 0, requesting = 1, answering = 2, established = 3, closed = 4 };

/// Where a stream's packets go, and how its lost packets are found: an address, or a packet channel that measures
/// its paths. Called with the transfer-layer lock held.
class udt_stream_path {
public:
    /// A syn, reset, keep-alive or acknowledgement, whose connection ids the path fills in.
    virtual void send_control(udt_cmd& packet) = 0;
    /// `fields` describe the payload that lies behind the item's header room; `item.retransmissions` counts the
    /// sendings before this one.
    virtual void send_data(udt_send_buff_item& item, udt_cmd_data& fields) = 0;

    /// Before each retransmission check.
    virtual void begin_loss_check() {}
    /// Whether the check is to send `item` again.
    virtual bool is_lost(const udt_send_buff_item& item, std::chrono::milliseconds rto) = 0;
    /// The item has been acknowledged and leaves the flight.
    virtual void on_released(const udt_send_buff_item& /*item*/) {}
    /// Duplicates showed the item lost, and it is about to be sent again.
    virtual void on_fast_loss(const udt_send_buff_item& /*item*/) {}
    /// Everything before `cumulative` arrived, and so did the data packets of `keys`.
    virtual void report_acks(seq32 /*cumulative*/, std::span<const seq32> /*keys*/) {}
    /// Whether an item must lie inside the send window to be sent again on duplicates.
    virtual bool fast_retransmit_needs_window() const { return false; }
    /// A syn arrived before the stream was opened. False: it is answered with a reset.
    virtual bool on_idle_syn(const udt_cmd_syn& /*syn*/) { return false; }
    /// The stream was closed from this side.
    virtual void on_closed() {}

protected:
    ~udt_stream_path() = default;
};

/// One reliable, ordered, congestion-controlled byte stream. Every entry runs with the transfer-layer lock held, and
/// the event handler is called with it held, as the last thing that the entry does with the stream's state: a
/// handler may close the stream from its callback, and delete it once the callback has returned.
class udt_stream_core : public timer_handler, public udt_byte_stream {
public:
    static constexpr std::uint32_t datagram_size = send_item_pool::default_capacity;
    static constexpr std::uint32_t overhead = udt_cmd_data::overhead;
    /// The payload of a full data packet.
    static constexpr std::uint32_t unit = datagram_size - overhead;
    static constexpr std::uint32_t receive_space = 327680;
    static constexpr std::chrono::milliseconds request_interval{3000};
    static constexpr std::uint32_t max_request_resends = 5;
    static constexpr std::chrono::milliseconds delayed_ack_cap{200};
    static constexpr std::chrono::milliseconds loss_margin{300};
    static constexpr std::chrono::milliseconds retransmit_check_cap{3000};
    static constexpr std::uint32_t send_buffer_slack = 32768;
    /// Sent while the congestion window is at most this many units, a packet's round trip counts whatever it is.
    static constexpr std::uint32_t small_window_units = 11;
    /// Payloads held out of order, at most: twice what full packets fill the receive space with.
    static constexpr std::size_t max_held_payloads = 2 * receive_space / unit;
    /// The bits of a selective acknowledgement that fit one datagram behind the fixed fields.
    static constexpr std::uint32_t max_bitmap_bits = (datagram_size - udt_cmd::header_size - 24) * 8;

    udt_stream_core(const udt_stream_core&) = delete;
    udt_stream_core& operator=(const udt_stream_core&) = delete;

    void set_event_handler(asyn_udt_event_handler* handler) { handler_ = handler; }

    /// The bytes copied, or -1 when no delivered byte waits.
    std::int32_t read(mutable_bytes into) override;
    /// The bytes accepted, perhaps fewer than offered, or -1 when not established or when the send buffer is full.
    std::int32_t write(const_bytes from) override;

    udt_state state() const { return state_; }
    bool active() const { return active_; }
    /// The estimator's retransmission timeout, or `asyn_udt_event_handler::no_rto` before the stream is
    /// established.
    std::uint32_t rto_ms() const;

    std::uint32_t send_window() const { return send_window_; }
    std::uint32_t receive_window() const { return receive_window_; }
    std::size_t packets_in_flight() const { return in_flight_.size(); }
    std::size_t packets_queued() const { return queued_.size(); }

    void on_syn(const udt_cmd_syn& syn);
    void on_reset();
    void on_data(const udt_cmd_data& data);
    void on_ack(const udt_cmd_ack& ack);
    void on_keepalive();
    void on_timer(timer_id id) override;

protected:
    explicit udt_stream_core(udt_stream_path& path);
    /// Cancels the timers.
    ~udt_stream_core();

    /// Asks the peer to connect. Only from idle.
    void open_active(seq32 initial_sequence, std::uint32_t receive_window);
    /// Answers the peer's request. Only from idle.
    void open_passive(seq32 initial_sequence, const udt_cmd_syn& request);
    /// Ends the stream from this side, with a reset when it is established, and frees its buffers.
    void close_stream();
    /// The path is gone. An opened stream returns to idle, frees its buffers and reports `on_error`; one that was
    /// never opened reports a failed `on_connect`.
    void lose_path(std::uint32_t code);

private:
    using recv_item_list = std::list<udt_recv_buff_item>;

    static std::uint32_t now();

    void establish();
    bool establish_by_peer(seq32 ack_sequence, seq32 sequence);
    void update_send_window();
    void send_syn(udt_cmd_syn::flag_kind flag, seq32 sequence);
    void send_reset();
    void fail(std::uint32_t code);

    // Sending.
    bool send_queued();
    std::uint32_t sendable() const;
    bool send_buffer_full() const;
    void transmit(udt_send_buff_item& item);
    void retransmit(udt_send_buff_item& item);
    void fast_retransmit(udt_send_buff_item& item);
    bool inside_send_window(const udt_send_buff_item& item) const;

    // Acknowledgements that arrive.
    bool acceptable(seq32 ack_sequence, std::uint32_t window) const;
    void take_piggybacked_ack(seq32 ack_sequence, std::uint32_t window);
    void count_duplicate(udt_send_buff_item& item);
    template <class SampleRule>
    void release_acknowledged(seq32 ack_sequence, SampleRule take_sample);
    void acknowledge_item(send_item_list::iterator item, bool take_sample);
    void walk_bitmap(const udt_cmd_ack& ack);
    void take_window(std::uint32_t window);

    // Receiving.
    bool inside_receive_window(seq32 sequence, std::uint32_t length) const;
    void store(const udt_cmd_data& data);
    void deliver_in_order();
    recv_item_list::iterator recycle(recv_item_list& list, recv_item_list::iterator item);

    // Acknowledgements that leave.
    void stop_delayed_ack_timer();
    void acknowledge_now();
    void acknowledge_later();
    void fill_bitmap(udt_cmd_ack& ack) const;

    void on_retransmit_timer();
    void on_connect_retry_timer();
    void on_probe_timer();
    void on_keep_alive_timer();
    std::chrono::milliseconds retransmit_interval() const;
    void arm(timer_id id, std::chrono::milliseconds delay);

    void report_connect(std::uint32_t result);
    void report(bool writable, bool readable);

    udt_stream_path& path_;
    asyn_udt_event_handler* handler_ = nullptr;
    bool active_ = false;
    udt_state state_ = udt_state::idle;

    seq32 initial_sequence_;
    seq32 next_send_;
    seq32 oldest_unacked_;
    std::uint32_t peer_window_ = 0;
    std::uint32_t send_window_ = 0;
    seq32 written_;
    seq32 next_expected_;
    std::uint32_t receive_window_ = 0;
    seq32 last_peer_sequence_;
    std::uint32_t next_packet_sequence_ = 1;
    std::uint32_t bitmap_base_ = 1;

    std::unique_ptr<slow_start_cca> congestion_; ///< made at establishment
    std::unique_ptr<normal_rtt_calculator> rtt_; ///< made at establishment

    send_item_pool pool_{overhead};
    send_item_list queued_;
    send_item_list in_flight_;
    recv_item_list ready_;
    recv_item_list held_;  ///< by sequence
    recv_item_list spare_; ///< emptied receive items, kept for their buffers

    std::uint32_t last_send_tick_ = 0;
    std::uint32_t last_receive_tick_ = 0;
    std::uint32_t syn_send_tick_ = 0;
    std::uint32_t syn_resends_ = 0;
    std::uint32_t probes_ = 0;
    bool ack_pending_ = false;       ///< an acknowledgement is owed; a data packet sent stops its timer, not this
    bool delayed_ack_armed_ = false; ///< the delayed acknowledgement's timer is armed

    std::vector<seq32> acknowledged_keys_; ///< reused by each acknowledgement, so that it does not allocate
    udt_cmd_ack ack_;                      ///< the same, for the bitmap's bytes
};

} // namespace vantrel
