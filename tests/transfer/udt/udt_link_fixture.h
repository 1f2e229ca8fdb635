// Two nodes of one process on the link in memory, with the registry, the sender of channel 8080 and the framework
// of the host, driven by the hand-set clock.
#pragma once

#include "foundation/async/asyn_io_handler.h"
#include "support/adapter_fixture.h"
#include "support/udp_network.h"
#include "transfer/wire/cipher_type.h"
#include "transfer/wire/udt_cmd.h"

#include <array>
#include <memory>
#include <optional>
#include <vector>

namespace vantrel::test {

/// The byte of a stream at `offset`: the same for every run, and unlike its neighbours a packet away.
std::uint8_t pattern_byte(std::uint8_t pattern, std::uint64_t offset);

/// Plays the application at one end of a stream: keeps one receive and one send under way, sends `to_send` bytes of
/// its pattern, and checks what arrives against the peer's.
class stream_end final : asyn_io_handler {
public:
    stream_end(std::uint8_t pattern, std::uint8_t peer_pattern, std::uint64_t to_send, std::uint32_t seed);

    /// Starts sending and, unless `reading` is false, receiving.
    void attach(asyn_tcp_device& device, bool reading = true);
    void start_reading();
    /// The device is going away: nothing more is issued to it.
    void detach() { device_ = nullptr; }

    std::uint64_t received() const { return received_; }
    std::uint64_t sent() const { return sent_; }
    bool sent_all() const { return sent_ == to_send_; }
    /// A byte arrived that the peer did not send there.
    bool corrupt() const { return corrupt_; }
    /// The error that ended the stream for this end, if any, and when it came.
    std::optional<std::uint32_t> error() const { return error_; }
    /// The tick count then.
    std::optional<std::uint32_t> error_tick() const { return error_tick_; }
    bool receive_pending() const { return receive_pending_; }
    bool send_pending() const { return send_pending_; }

private:
    void on_complete(asyn_io_operation& operation) override;
    void receive();
    void send();
    void fail(std::uint32_t error);

    std::uint8_t pattern_, peer_pattern_;
    std::uint64_t to_send_;
    std::mt19937 random_;
    asyn_tcp_device* device_ = nullptr;
    asyn_io_operation* receiving_ = nullptr;
    asyn_io_operation* sending_ = nullptr;
    bool receive_pending_ = false, send_pending_ = false;
    std::uint64_t received_ = 0, sent_ = 0;
    bool corrupt_ = false;
    std::optional<std::uint32_t> error_;
    std::optional<std::uint32_t> error_tick_;
};

/// Whatever makes the device of one kind of engine.
enum class engine_kind { full, simplified, ex_simplified };

/// A device of node A that connects to node B over a direct strategy.
std::unique_ptr<asyn_tcp_device> make_udt_device(engine_kind kind, cipher_type cipher = cipher_type::plain);

/// Connects devices to node B and keeps the result.
class udt_connector final : asyn_io_handler {
public:
    void connect(asyn_tcp_device& device);
    std::optional<io_result> result;

private:
    void on_complete(asyn_io_operation& operation) override { result = operation.get_result(); }
    asyn_io_operation* operation_ = nullptr;
};

class udt_link_fixture : public adapter_fixture {
public:
    /// The node id that both nodes share, and that each therefore names as its peer.
    static constexpr std::string_view peer_id = "node-under-test";

    explicit udt_link_fixture(std::uint64_t seed = 1, link_conditions conditions = {},
                              std::chrono::milliseconds clock_start = std::chrono::milliseconds(1000));
    ~udt_link_fixture() override;

    /// A device of node A that connects to node B over a direct strategy.
    std::unique_ptr<asyn_tcp_device> make_device(engine_kind kind, cipher_type cipher = cipher_type::plain);
    /// Starts connecting `device` to node B; the result comes with `connect_result`.
    void connect(asyn_tcp_device& device);
    std::optional<io_result> connect_result();

    /// Runs the simulation until the condition holds, for at most `limit` of simulated time.
    bool run_until(const std::function<bool()>& condition, std::chrono::milliseconds limit);
    void run_for(std::chrono::milliseconds span) { simulation.run_for(span); }

    /// The devices that the registry made for node B and handed over once connected.
    std::vector<std::unique_ptr<asyn_tcp_device>> accepted;

    std::vector<std::pair<std::chrono::milliseconds, udt_packet_view>> sent_to(ip_endpoint node) const;
    /// The packets of kind `Packet` sent to `node` so far, decoded.
    template <class Packet>
    std::vector<Packet> decoded_to(ip_endpoint node) const;
    /// Hands `packet` to the component as if it had come from `sender`, past the link.
    void inject(const udt_cmd& packet, ip_endpoint sender);
    /// Sends `bytes` through the device with an operation of the fixture's, and tells whether it completed at once.
    void write(asyn_tcp_device& device, std::string_view bytes);

private:
    struct settings_loader {
        settings_loader();
    } settings_;

public:
    udp_network network;
    udp_simulation simulation;

private:
    udt_connector connector_;
    struct logged {
        std::chrono::milliseconds time;
        ip_endpoint destination;
        udt_packet_view packet;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<logged> log_;
};

template <class Packet>
std::vector<Packet> udt_link_fixture::decoded_to(ip_endpoint node) const {
    std::vector<Packet> packets;
    std::array<std::uint8_t, 4320> room;
    for (const logged& sent : log_) {
        if (sent.destination != node || sent.packet.id != static_cast<std::uint8_t>(Packet().id)) continue;
        const auto bytes = udt_packet_bytes(sent.bytes, room);
        if (!bytes) continue;
        Packet packet;
        packet.decode(*bytes);
        if constexpr (requires { packet.data; }) packet.data = nullptr; // the payload is not kept
        packets.push_back(packet);
    }
    return packets;
}

} // namespace vantrel::test
