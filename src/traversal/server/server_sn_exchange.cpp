#include "traversal/server/server_sn_exchange.h"

#include "foundation/device/whole_window.h"
#include "overlay/common/uniq_id_generator.h"
#include "overlay/entry/zr_p2p_network_interface.h"
#include "overlay/wire/server_sn_command.h"
#include "transfer/runtime/transfer_layer_lock.h"
#include "traversal/server/peer_netid.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <utility>

namespace vantrel {
namespace {

/// An answer's payload may carry a version up to this one.
constexpr std::uint16_t last_answer_version = 25000;
/// The framework's timer that keeps the deadline.
constexpr std::uint32_t framework_deadline = 0;

/// The encoded request, or nothing when it would not fit in `room`.
std::string encoded(const extra_cmd& request, std::size_t room) {
    if (request.size() > room) return {};
    std::string payload(request.size(), '\0');
    request.encode(mutable_bytes(reinterpret_cast<std::uint8_t*>(payload.data()), payload.size()));
    return payload;
}

/// Counts the wrapped size without drawing a sequence.
bool fits_wrapped(const std::string& payload, std::size_t room) {
    return !payload.empty() && payload.size() <= room && commandsessionpacked(0, payload).size() <= room;
}

} // namespace

std::vector<overlay::netid> server_sns_serving(const net_address& peer) {
    std::vector<overlay::netid> servers;
    if (ZrP2pNetworkInterface* overlay = ZrP2pNetworkInterface::existing())
        overlay->GetServerSnList(netid_of(peer), servers);
    return servers;
}

bool decode_server_answer(const_bytes payload, extra_cmd& answer) try {
    if (payload.size() < extra_cmd::header_size) return false;
    const auto version = static_cast<std::uint16_t>(payload[0] | payload[1] << 8);
    if (version < extra_cmd::first_version || version > last_answer_version) return false;
    if (payload[2] != static_cast<std::uint8_t>(answer.id)) return false;
    answer.decode(payload);
    return true;
} catch (const codec_error&) {
    return false;
}

// The completions take the transfer-layer lock before they reach the exchange, and so before its owner.
server_sn_exchange::server_sn_exchange(server_sn_exchange_owner& owner, options settings, device_maker make_device)
    : asyn_io_handler(&transfer_layer_lock()),
      timeout_handler(&transfer_layer_lock()),
      owner_(owner),
      options_(settings),
      make_device_(std::move(make_device)) {
    if (!make_device_) make_device_ = make_server_sn_device;
}

server_sn_exchange::~server_sn_exchange() {
    const auto held = hold_transfer_layer_lock();
    kill_deadline();
    close_connection();
}

void server_sn_exchange::start(std::vector<overlay::netid> servers, const extra_cmd& request) {
    const auto held = hold_transfer_layer_lock();
    if (phase_ != phase::idle) return;
    request_ = encoded(request, options_.max_wrapped_size);
    begin(std::move(servers), fits_wrapped(request_, options_.max_wrapped_size));
}

void server_sn_exchange::start(std::vector<overlay::netid> servers, request_maker make_request) {
    const auto held = hold_transfer_layer_lock();
    if (phase_ != phase::idle) return;
    make_request_ = std::move(make_request);
    begin(std::move(servers), static_cast<bool>(make_request_));
}

// A request too long for any server fails at each of them.
void server_sn_exchange::begin(std::vector<overlay::netid> servers, bool fits) {
    servers_ = std::move(servers);
    index_ = fits ? 0 : servers_.size();
    connect_current();
}

void server_sn_exchange::cancel_deadline() {
    const auto held = hold_transfer_layer_lock();
    kill_deadline();
}

void server_sn_exchange::stop() {
    const auto held = hold_transfer_layer_lock();
    kill_deadline();
    close_connection();
    phase_ = phase::done;
}

void server_sn_exchange::arm_deadline() {
    if (!options_.deadline) return;
    if (options_.clock == deadline_clock::transfer_layer)
        udt_timer::set_timer(*options_.deadline, *this, timer_id::overall_limit);
    else
        set_timer(*options_.deadline, framework_deadline);
}

void server_sn_exchange::kill_deadline() {
    udt_timer::kill_timers(*this);
    kill_all_timers();
}

std::unique_ptr<asyn_tcp_device> server_sn_exchange::release_device() {
    const auto held = hold_transfer_layer_lock();
    if (!answered_) return nullptr;
    return std::move(device_);
}

void server_sn_exchange::connect_current() {
    for (; index_ < servers_.size(); ++index_)
        if (try_connect(servers_[index_])) return;
    close_connection();
    phase_ = phase::done;
    kill_deadline(); // the failure is the report: no deadline follows it
    owner_.on_server_sns_failed();
}

// A server SN without an address, or a device that cannot be made, fails at once.
bool server_sn_exchange::try_connect(const overlay::netid& server) {
    close_connection();
    if (server.addresses.empty()) return false;
    // The time of an answer runs from the send to this server, or from the connect to it.
    if (options_.deadline_from == deadline_start::connect)
        arm_deadline();
    else
        kill_deadline();
    const overlay::ipport& address = server.addresses[0];
    device_ = make_device_(server.peerid, options_.use_udp);
    operation_ = create_operation(static_cast<std::uint32_t>(std::min(options_.max_wrapped_size, server_sn_room)));
    if (!device_ || !operation_) {
        close_connection();
        return false;
    }
    phase_ = phase::connecting;
    device_->connect(*operation_, overlay::dotted_ip(address.ip), options_.use_udp ? address.port : address.tcpport, 0);
    return true;
}

void server_sn_exchange::close_connection() {
    if (operation_) delete_operation(std::exchange(operation_, nullptr));
    if (device_) device_->close();
    device_.reset();
    reader_.reset();
    answer_size_ = 0;
}

void server_sn_exchange::on_complete(asyn_io_operation& operation) {
    if (&operation != operation_) return;
    switch (phase_) {
    case phase::connecting: return on_connected();
    case phase::sending: return on_sent();
    case phase::reading: return on_received();
    case phase::idle:
    case phase::done: return;
    }
}

void server_sn_exchange::attempt_failed() {
    ++index_;
    connect_current();
}

// The connection stays as it is, but nothing more happens on it.
void server_sn_exchange::later_failure() {
    if (options_.later_failure_moves_on) return attempt_failed();
    delete_operation(std::exchange(operation_, nullptr));
    phase_ = phase::done;
}

std::vector<std::uint8_t> server_sn_exchange::wrapped_request() {
    std::string payload = request_;
    if (make_request_) {
        try {
            payload = make_request_();
        } catch (const std::exception&) { // out of memory
            return {};
        }
        if (!fits_wrapped(payload, options_.max_wrapped_size)) return {};
    }
    // A new wrapper for each server, with a sequence of its own.
    commandsessionpacked packed(UniqIDGenerator::Instance().next(), std::move(payload));
    return encode_server_sn_command(packed);
}

void server_sn_exchange::on_connected() {
    if (!operation_->get_result().ok()) return attempt_failed();
    wrapped_ = wrapped_request();
    if (wrapped_.empty()) return attempt_failed();
    if (!operation_->ensure_buffer(static_cast<std::uint32_t>(wrapped_.size()))) return attempt_failed();
    copy_bytes(operation_->buffer(), wrapped_);
    operation_->set_data_range(0, static_cast<std::uint32_t>(wrapped_.size()));
    phase_ = phase::sending;
    device_->send(*operation_);
    owner_.on_server_sn_connected(servers_[index_]);
}

void server_sn_exchange::on_sent() {
    switch (continue_window(*device_, *operation_)) {
    case window_progress::under_way: return;
    case window_progress::stream_ended:
    case window_progress::failed: return later_failure();
    case window_progress::done: break;
    }
    if (options_.deadline_from == deadline_start::sent) arm_deadline();
    if (!options_.read_answer) {
        delete_operation(std::exchange(operation_, nullptr));
        phase_ = phase::done;
        return owner_.on_server_sn_request_sent();
    }
    phase_ = phase::reading;
    reader_.reset();
    answer_size_ = 0;
    if (!receive_next()) return attempt_failed();
    owner_.on_server_sn_request_sent();
}

// Never more than the command still lacks: what follows it on the stream is not the exchange's to take.
bool server_sn_exchange::receive_next() {
    const std::uint32_t wanted = reader_.expected();
    if (!operation_->ensure_buffer(wanted)) return false;
    operation_->set_data_range(0, wanted);
    device_->recv(*operation_);
    return true;
}

void server_sn_exchange::on_received() {
    const io_result result = operation_->get_result();
    if (!result.ok() || result.bytes == 0) return later_failure();
    const data_range range = operation_->get_data_range();
    const const_bytes arrived = operation_->buffer().subspan(range.offset, std::min(result.bytes, range.length));
    answer_size_ += static_cast<std::uint32_t>(arrived.size());
    switch (reader_.take(arrived)) {
    case server_sn_frame_reader::outcome::incomplete:
        if (answer_size_ + reader_.expected() > max_answer_size) return take_answer({});
        if (!receive_next()) attempt_failed();
        return;
    // The server has taken the request, so the next one is not asked again: the answer counts as no wrapped message.
    case server_sn_frame_reader::outcome::too_long: return take_answer({});
    case server_sn_frame_reader::outcome::command: break;
    }
    const std::unique_ptr<SsnBaseCmd> command = make_server_sn_command(reader_.command());
    const auto* packed = dynamic_cast<const commandsessionpacked*>(command.get());
    const std::string payload = packed ? packed->data : std::string();
    take_answer(bytes_of(payload));
}

void server_sn_exchange::take_answer(const_bytes payload) {
    delete_operation(std::exchange(operation_, nullptr));
    phase_ = phase::done;
    answered_ = true;
    owner_.on_server_sn_answer(payload);
}

void server_sn_exchange::on_timer(timer_id id) {
    if (id == timer_id::overall_limit) owner_.on_server_sn_timed_out();
}

void server_sn_exchange::on_timeout(std::uint32_t id) {
    if (id == framework_deadline) owner_.on_server_sn_timed_out();
}

} // namespace vantrel
