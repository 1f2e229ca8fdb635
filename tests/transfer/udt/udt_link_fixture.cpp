/*
 * Sets up and tears down the runtime for a simulated link between two nodes, and plays the
 * applications that stream checkable bytes over it. A stream end issues one send and one receive
 * at a time; each completion returns to on_complete, which moves the counts on and issues the
 * next. The fixture collects the devices accepted by the registry and logs the packets that the
 * network shows it. Time passes by running the simulation, so tests wait on conditions under the
 * fixture's clock.
 */
#include "udt_link_fixture.h"

#include "foundation/base/little_endian.h"
#include "platform/clock.h"
#include "transfer/routing/udp_data_handler_imp.h"
#include "transfer/runtime/local_node.h"
#include "transfer/runtime/transfer_layer_registry.h"
#include "transfer/runtime/transfer_settings.h"
#include "transfer/runtime/udp_sender.h"
#include "transfer/udt/asyn_udt_socket_device.h"
#include "transfer/udt/simplified_udt_socket.h"

namespace vantrel::test {
namespace {

using std::chrono::milliseconds;

constexpr std::uint32_t max_write = 20000;
constexpr std::uint32_t read_room = 16384;

} // namespace

// Mixes the offset by a wrapping 64-bit multiplication and keeps bits 29 to 36, so both ends can
// compute any byte without storing the stream. Since the pattern is XORed in last, two different
// patterns differ at every offset, and a stream's own bytes coming back to it would be noticed.
std::uint8_t pattern_byte(std::uint8_t pattern, std::uint64_t offset) {
    const std::uint64_t mixed = (offset + 1) * 0x9E3779B97F4A7C15ULL;
    return static_cast<std::uint8_t>((mixed >> 29) ^ pattern);
}

stream_end::stream_end(std::uint8_t pattern, std::uint8_t peer_pattern, std::uint64_t to_send, std::uint32_t seed)
    : pattern_(pattern), peer_pattern_(peer_pattern), to_send_(to_send), random_(seed) {}

void stream_end::attach(asyn_tcp_device& device, bool reading) {
    device_ = &device;
    receiving_ = create_operation(read_room);
    sending_ = create_operation(max_write);
    send();
    if (reading) receive();
}

void stream_end::start_reading() {
    if (!receive_pending_) receive();
}

void stream_end::receive() {
    if (!device_) return;
    // The window does not begin where the buffer does.
    const auto size = std::uniform_int_distribution<std::uint32_t>(1, read_room - 7)(random_);
    // Offset 7 plus at most 16384 - 7 bytes ends no later than the buffer does.
    receiving_->set_data_range(7, size);
    receive_pending_ = true;
    device_->recv(*receiving_);
}

void stream_end::send() {
    // An orderly end stops the sending too: it stores 0 in error_, and an optional that holds 0
    // still tests as set.
    if (sent_ == to_send_ || error_ || !device_) return;
    const std::uint64_t left = to_send_ - sent_;
    const auto size = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(left, std::uniform_int_distribution<std::uint32_t>(1, max_write - 3)(random_)));
    sending_->set_data_range(3, size);
    const mutable_bytes window = sending_->window();
    // The bytes are computed from sent_, which grows only by what a completion reports. If 50
    // bytes are offered at 100 and 20 are taken, the next window starts at 120 and produces the
    // rest anew.
    for (std::uint32_t i = 0; i < size; ++i) window[i] = pattern_byte(pattern_, sent_ + i);
    send_pending_ = true;
    device_->send(*sending_);
}

void stream_end::on_complete(asyn_io_operation& operation) {
    const io_result result = operation.get_result();
    if (&operation == sending_) {
        send_pending_ = false;
        if (!result.ok()) return fail(result.error);
        sent_ += result.bytes;
        return send();
    }
    receive_pending_ = false;
    const const_bytes arrived =
        operation.window().first(std::min<std::size_t>(result.bytes, operation.window().size()));
    // The check uses received_ as it was before this read, and runs before the error is looked at,
    // so bytes that come with a failure still count.
    for (std::size_t i = 0; i < arrived.size(); ++i)
        if (arrived[i] != pattern_byte(peer_pattern_, received_ + i)) corrupt_ = true;
    received_ += arrived.size();
    if (!result.ok()) return fail(result.error);
    // A receive always asks for at least one byte, so success with none means the end of the
    // stream and not an empty window.
    if (result.bytes == 0) return fail(0);
    receive();
}

void stream_end::fail(std::uint32_t error) {
    if (!error_) {
        error_ = error;
        error_tick_ = platform::tick_count();
    }
}

udt_link_fixture::settings_loader::settings_loader() {
    load_transfer_settings();
    set_local_peer_id(std::string(peer_id));
}

udt_link_fixture::udt_link_fixture(std::uint64_t seed, link_conditions conditions, milliseconds clock_start)
    : network(seed, conditions, [this] { return clock.uptime(); }),
      simulation(clock, network, [this] { run_until_idle(); }) {
    clock.advance(clock_start);
    transfer_layer_registry::create();
    create_udp_sender(std::make_unique<udp_data_handler_imp>());
    transfer_layer_registry::instance()->set_connected_device_taker(
        [this](std::unique_ptr<asyn_tcp_device> device) { accepted.push_back(std::move(device)); });
    network.observe([this](const_bytes datagram, ip_endpoint destination) {
        if (const auto packet = view_udt_packet(datagram))
            log_.push_back({clock.uptime(), destination, *packet, {datagram.begin(), datagram.end()}});
    });
}

// The observer goes first, so nothing sent while closing reaches log_. Devices are closed and
// destroyed while the sender and registry still exist, and the last run lets queued work finish
// before the members go.
udt_link_fixture::~udt_link_fixture() {
    network.observe({});
    for (auto& device : accepted) device->close();
    accepted.clear();
    destroy_udp_sender();
    transfer_layer_registry::destroy();
    run_until_idle();
}

std::unique_ptr<asyn_tcp_device> make_udt_device(engine_kind kind, cipher_type cipher) {
    auto strategy = std::make_unique<udp_direct_connect_strategy>(std::string(udt_link_fixture::peer_id));
    switch (kind) {
    case engine_kind::full: return std::make_unique<asyn_udt_socket_device>(std::move(strategy), cipher);
    case engine_kind::simplified: return std::make_unique<simplified_udt_socket>(std::move(strategy), cipher);
    case engine_kind::ex_simplified: return std::make_unique<ex_simplified_udt_socket>(std::move(strategy), cipher);
    }
    return nullptr;
}

// One operation serves every connect, so a second must wait for the first to complete. Clearing
// the result keeps an earlier outcome from passing for the new one.
void udt_connector::connect(asyn_tcp_device& device) {
    if (!operation_) operation_ = create_operation();
    result.reset();
    device.connect(*operation_, ip_to_string(udp_network::node_b.ip), udp_network::node_b.port, 0);
}

std::unique_ptr<asyn_tcp_device> udt_link_fixture::make_device(engine_kind kind, cipher_type cipher) {
    return make_udt_device(kind, cipher);
}

void udt_link_fixture::connect(asyn_tcp_device& device) {
    connector_.connect(device);
}

std::optional<io_result> udt_link_fixture::connect_result() {
    run_until_idle();
    return connector_.result;
}

bool udt_link_fixture::run_until(const std::function<bool()>& condition, milliseconds limit) {
    return simulation.run_until(condition, limit);
}

std::vector<std::pair<milliseconds, udt_packet_view>> udt_link_fixture::sent_to(ip_endpoint node) const {
    std::vector<std::pair<milliseconds, udt_packet_view>> packets;
    for (const logged& sent : log_)
        if (sent.destination == node) packets.emplace_back(sent.time, sent.packet);
    return packets;
}

// Lays out the channel number, then the encoded packet, and delivers only the bytes used. The
// link's loss and delay do not apply, and queued work has run by the time this returns.
void udt_link_fixture::inject(const udt_cmd& packet, ip_endpoint sender) {
    std::array<std::uint8_t, udt_cmd::max_encoded_size + udp_socket::channel_size> buffer{};
    store_little_endian(mutable_bytes(buffer), udp_channel::transfer);
    const std::uint32_t size =
        packet.encode(mutable_bytes(buffer).subspan(udp_socket::channel_size), local_sender_tag());
    deliver_datagram(const_bytes(buffer).first(udp_socket::channel_size + size), sender);
    run_until_idle();
}

void udt_link_fixture::write(asyn_tcp_device& device, std::string_view bytes) {
    asyn_io_operation& operation = carrying(bytes);
    device.send(operation);
}

} // namespace vantrel::test
