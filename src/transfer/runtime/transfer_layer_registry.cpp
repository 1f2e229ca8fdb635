#include "transfer/runtime/transfer_layer_registry.h"

#include "platform/random.h"
#include "transfer/runtime/transfer_layer_lock.h"

#include <atomic>
#include <mutex>

namespace vantrel {
namespace {

constexpr std::uint32_t initial_sequence_step = 64000;

transfer_layer_registry* the_registry = nullptr;

std::atomic<std::uint16_t> last_conn_id{0};
std::atomic<std::uint32_t> last_sequence{0};
std::atomic<std::uint32_t> last_initial_sequence{0};

constexpr std::size_t index_of(passive_device_kind kind) {
    return static_cast<std::size_t>(kind);
}

} // namespace

transfer_layer_registry::transfer_layer_registry() {
    last_conn_id = static_cast<std::uint16_t>(platform::random_draw());
    last_sequence = platform::random_draw();
    last_initial_sequence = platform::random_draw();
}

transfer_layer_registry::~transfer_layer_registry() {
    // A device's close may report back here; it finds the map as it is being emptied.
    auto pending = std::move(pending_passive_devices_);
    pending_arrivals_ = {};
    for (auto& [_, waiting] : pending) waiting.device->close();
    auto strategies = std::move(passive_strategies_);
    strategies = {};
    relayer_.reset();
    broker_disposer_.reset();
}

void transfer_layer_registry::create() {
    const auto held = hold_transfer_layer_lock();
    if (!the_registry) the_registry = new transfer_layer_registry;
}

void transfer_layer_registry::destroy() {
    const auto held = hold_transfer_layer_lock();
    delete std::exchange(the_registry, nullptr);
}

transfer_layer_registry* transfer_layer_registry::instance() {
    const auto held = hold_transfer_layer_lock();
    return the_registry;
}

void transfer_layer_registry::add_pending_passive_device(std::unique_ptr<asyn_tcp_device> device,
                                                         passive_device_kind kind) {
    const auto held = hold_transfer_layer_lock();
    const arrival_order& arrivals = pending_arrivals_.at(index_of(kind));
    while (arrivals.size() >= most_half_open(kind)) drop_pending_passive_device(*arrivals.begin()->second);
    const asyn_tcp_device* key = device.get();
    const std::uint64_t arrival = ++last_arrival_;
    pending_passive_devices_.emplace(key, pending_device{std::move(device), kind, arrival});
    pending_arrivals_.at(index_of(kind)).emplace(arrival, key);
}

std::unique_ptr<asyn_tcp_device> transfer_layer_registry::take_pending_passive_device(const asyn_tcp_device& device) {
    const auto found = pending_passive_devices_.find(&device);
    if (found == pending_passive_devices_.end()) return nullptr;
    pending_device taken = std::move(found->second);
    pending_passive_devices_.erase(found);
    pending_arrivals_.at(index_of(taken.kind)).erase(taken.arrival);
    return std::move(taken.device);
}

void transfer_layer_registry::on_passive_device_connected(asyn_tcp_device& device) {
    const auto held = hold_transfer_layer_lock();
    std::unique_ptr<asyn_tcp_device> connected = take_pending_passive_device(device);
    if (!connected) return;
    if (connected_device_taker_) return connected_device_taker_(std::move(connected));
    // Nobody takes connections any more: the layer is stopping.
    connected->close();
    defer_delete(std::move(connected));
}

void transfer_layer_registry::on_passive_device_failed(asyn_tcp_device& device) {
    const auto held = hold_transfer_layer_lock();
    drop_pending_passive_device(device);
}

void transfer_layer_registry::drop_pending_passive_device(const asyn_tcp_device& device) {
    std::unique_ptr<asyn_tcp_device> dropped = take_pending_passive_device(device);
    if (!dropped) return;
    dropped->close();
    defer_delete(std::move(dropped));
}

bool transfer_layer_registry::is_pending_passive_device(const asyn_tcp_device& device) const {
    const auto held = hold_transfer_layer_lock();
    return pending_passive_devices_.contains(&device);
}

std::size_t transfer_layer_registry::pending_passive_device_count() const {
    const auto held = hold_transfer_layer_lock();
    return pending_passive_devices_.size();
}

std::size_t transfer_layer_registry::pending_passive_device_count(passive_device_kind kind) const {
    const auto held = hold_transfer_layer_lock();
    return pending_arrivals_.at(index_of(kind)).size();
}

void transfer_layer_registry::adopt_passive_strategy(passive_set set, std::unique_ptr<passive_object> strategy) {
    const auto held = hold_transfer_layer_lock();
    const passive_object* key = strategy.get();
    passive_strategies_.at(static_cast<std::size_t>(set)).emplace(key, std::move(strategy));
}

void transfer_layer_registry::delete_passive(passive_set set, passive_object& strategy) {
    const auto held = hold_transfer_layer_lock();
    owned_passives& owned = passive_strategies_.at(static_cast<std::size_t>(set));
    const auto found = owned.find(&strategy);
    if (found == owned.end()) return;
    std::unique_ptr<passive_object> ended = std::move(found->second);
    owned.erase(found);
    defer_delete(std::move(ended));
}

std::size_t transfer_layer_registry::passive_strategy_count(passive_set set) const {
    const auto held = hold_transfer_layer_lock();
    return passive_strategies_.at(static_cast<std::size_t>(set)).size();
}

void transfer_layer_registry::set_broker_disposer(std::unique_ptr<broker_command_sink> disposer) {
    const auto held = hold_transfer_layer_lock();
    broker_disposer_ = std::move(disposer);
}

void transfer_layer_registry::set_relayer(std::unique_ptr<peer_relay_service> relayer) {
    const auto held = hold_transfer_layer_lock();
    relayer_ = std::move(relayer);
}

void transfer_layer_registry::set_connected_device_taker(connected_device_taker taker) {
    const auto held = hold_transfer_layer_lock();
    connected_device_taker_ = std::move(taker);
}

void transfer_layer_registry::set_sn_sender_check(sn_sender_check check) {
    const auto held = hold_transfer_layer_lock();
    sn_sender_check_ = std::move(check);
}

bool transfer_layer_registry::is_from_own_sn(ip_endpoint sender) const {
    const auto held = hold_transfer_layer_lock();
    return sn_sender_check_ && sn_sender_check_(sender);
}

std::uint16_t transfer_layer_registry::next_udt_conn_id() {
    return static_cast<std::uint16_t>(last_conn_id.fetch_add(1) + 1);
}

std::uint32_t transfer_layer_registry::next_sequence() {
    return last_sequence.fetch_add(1) + 1;
}

seq32 transfer_layer_registry::next_initial_sequence() {
    return seq32(last_initial_sequence.fetch_add(initial_sequence_step) + initial_sequence_step);
}

} // namespace vantrel
