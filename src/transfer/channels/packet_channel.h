// A path for reliable-UDP packets to one peer: direct, through one relay peer, or spread over several. The stream
// engine sends through a channel and hears from it; it never addresses a packet itself.
#pragma once

#include "foundation/base/bytes.h"
#include "transfer/wire/seq32.h"
#include "transfer/wire/udt_cmd.h"

#include <atomic>
#include <cstdint>
#include <span>
#include <vector>

namespace vantrel {

enum class channel_state : std::uint32_t { closed = 0, opening = 1, open = 2, failed = 3 };

class packet_channel;

/// The user of a channel. Called with the transfer-layer lock held, as the last thing that the channel does: a
/// handler may close the channel from its callback, though not delete it.
class packet_channel_event_handler {
public:
    /// The channel is open.
    virtual void on_ready(packet_channel& channel) = 0;
    /// The channel failed, or lost a path; `code` is a result code of the channels and engines.
    virtual void on_state_change(std::uint32_t code, packet_channel& channel) = 0;
    /// A packet for the user: a syn, reset, data, acknowledgement, keep-alive or ping, by its id. It lives only during
    /// the call.
    virtual void on_packet(const udt_cmd& packet, packet_channel& channel) = 0;

protected:
    ~packet_channel_event_handler() = default;
};

/// Every operation runs with the transfer-layer lock held. Destroying a channel closes it.
class packet_channel {
public:
    packet_channel() = default;
    packet_channel(const packet_channel&) = delete;
    packet_channel& operator=(const packet_channel&) = delete;
    virtual ~packet_channel() = default;

    virtual void open() = 0;
    virtual void close() = 0;
    /// A datagram sent as it stands.
    virtual void send_raw(const_bytes datagram) = 0;
    /// The channel fills in the connection ids and the sender tag that its path needs, then sends the packet.
    virtual void send_cmd(udt_cmd& packet) = 0;
    /// The answering side of a relayed connection, which waits for the peer's request.
    virtual bool is_passive() const = 0;

    channel_state state() const { return state_; }
    void set_event_handler(packet_channel_event_handler* handler) { handler_ = handler; }
    packet_channel_event_handler* event_handler() const { return handler_; }

protected:
    void set_state(channel_state state) { state_ = state; }

private:
    channel_state state_ = channel_state::closed;
    packet_channel_event_handler* handler_ = nullptr;
};

/// A channel that times the data packets sent on each of its paths and says which of them were lost.
class measurable_packet_channel : public packet_channel {
public:
    /// Given to no other channel of this process, unlike the channel's address, which a later one may reuse.
    std::uint64_t serial() const { return serial_; }

    /// Sends `packet` and records `key` with the send time and `value` (the packet's retransmissions so far).
    virtual void send_measured(seq32 key, udt_cmd& packet, std::uint32_t value) = 0;
    /// Milliseconds.
    virtual std::uint32_t rto() const = 0;
    /// Bytes that may be in flight.
    virtual std::uint32_t window() const = 0;
    /// The recorded keys now taken for lost, which are forgotten.
    virtual std::vector<seq32> check_lost() = 0;
    /// Duplicates showed the packet of `key` lost: its records are forgotten.
    virtual void report_loss(seq32 key) = 0;
    /// Everything before `cumulative` arrived, and so did the packets of `keys`.
    virtual void report_acks(seq32 cumulative, std::span<const seq32> keys) = 0;

private:
    inline static std::atomic<std::uint64_t> last_serial_{0};
    std::uint64_t serial_ = ++last_serial_;
};

/// Finds and keeps the measured paths of a multi-path channel. Every channel that it makes reports to its event
/// handler. Runs with the transfer-layer lock held.
class multi_measurable_channel_manager {
public:
    multi_measurable_channel_manager() = default;
    multi_measurable_channel_manager(const multi_measurable_channel_manager&) = delete;
    multi_measurable_channel_manager& operator=(const multi_measurable_channel_manager&) = delete;
    virtual ~multi_measurable_channel_manager() = default;

    virtual void start() = 0;
    virtual void stop() = 0;
    virtual std::size_t channel_count() const = 0;
    /// The channels that are open.
    virtual std::size_t usable_count() const = 0;
    virtual std::vector<measurable_packet_channel*> get_channels() const = 0;
    /// Deletes `channel` when it is one of this manager's.
    virtual void remove_channel(measurable_packet_channel& channel) = 0;

    void set_event_handler(packet_channel_event_handler* handler) { handler_ = handler; }
    packet_channel_event_handler* event_handler() const { return handler_; }

private:
    packet_channel_event_handler* handler_ = nullptr;
};

} // namespace vantrel
