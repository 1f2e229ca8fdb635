#include "overlay/lookup/me_relay_manager.h"

#include "foundation/base/singleton.h"
#include "overlay/common/local_node_info.h"
#include "overlay/lookup/lookup_exchange.h"
#include "overlay/lookup/sn_cache.h"
#include "overlay/stats/cmd_statistic_recorder.h"
#include "overlay/stats/network_event_recorder.h"
#include "overlay/wire/command_factory.h"

#include <utility>

namespace vantrel {
namespace {

void log(std::string_view text) {
    NetworkEventRecorder::Instance().record(text);
}

} // namespace

ObjManager::ObjManager() {
    set_timer(sweep_interval, static_cast<std::uint32_t>(timer_id::sweep), timer_mode::repeating);
}

ObjManager::~ObjManager() {
    kill_all_timers();
}

void ObjManager::keep(std::unique_ptr<Obj> object) {
    if (object) objects_.push_back(std::move(object));
}

void ObjManager::drop_oldest() {
    if (!objects_.empty()) objects_.pop_front();
}

void ObjManager::on_timeout(std::uint32_t fired) {
    if (fired != static_cast<std::uint32_t>(timer_id::sweep)) return;
    std::erase_if(objects_,
                  [](const std::unique_ptr<Obj>& object) { return object->status() != Obj::obj_status::running; });
}

MeRelayManager& MeRelayManager::Instance() {
    return singleton<MeRelayManager>::create();
}

MeRelayManager* MeRelayManager::existing() {
    return singleton<MeRelayManager>::instance();
}

void MeRelayManager::Destroy() {
    singleton<MeRelayManager>::destroy();
}

void MeRelayManager::Relay(std::unique_ptr<P2pNetworkSocket> incoming, const std::set<overlay::ipport>& candidates,
                           std::unique_ptr<overlay::commandrelaygetsn> request) {
    if (!incoming || !request) return;
    // Its sessions close, which tells its requester to ask elsewhere.
    if (size() >= max_relayed) drop_oldest();
    keep(std::make_unique<MeRelayObj>(std::move(incoming), candidates, std::move(request)));
}

MeRelayObj::MeRelayObj(std::unique_ptr<P2pNetworkSocket> incoming, const std::set<overlay::ipport>& candidates,
                       std::unique_ptr<overlay::commandrelaygetsn> request)
    : incoming_(std::move(incoming)), answer_op_(create_operation()), request_(std::move(request)) {
    // Asking itself would only bring the question back here.
    for (const overlay::ipport& candidate : candidates)
        if (!is_own_address(candidate)) candidates_.push_back(candidate);
    incoming_->set_handler(this);
    set_timer(lifetime, static_cast<std::uint32_t>(timer_id::give_up));
    TryNext();
}

// The sockets go first: they must not outlive the operations and handler they report to.
MeRelayObj::~MeRelayObj() {
    outgoing_.reset();
    incoming_.reset();
}

void MeRelayObj::TryNext() {
    if (status() != obj_status::running || answered_) return;
    if (candidates_.empty()) return answer_failure();
    const chosen_candidate next = take_candidate(candidates_, SnCache::Instance().ssn_address());
    if (!dial(next.address)) answer_failure();
}

bool MeRelayObj::dial(const overlay::ipport& address) {
    outgoing_.reset();
    for (asyn_io_operation** operation : {&receive_op_, &send_op_}) {
        if (*operation) delete_operation(std::exchange(*operation, nullptr));
        *operation = create_operation();
        if (!*operation) return false;
    }
    current_ = address;
    outgoing_ = std::make_unique<P2pNetworkSocket>(endpoint_of(address));
    outgoing_->set_handler(this);
    return outgoing_->connect(nullptr, this) == 0;
}

void MeRelayObj::on_connected(P2pNetworkSocket& socket) {
    if (&socket != outgoing_.get() || status() != obj_status::running || answered_) return;
    const auto sent = send_command(*outgoing_, *send_op_, *request_, this);
    if (!sent) return TryNext();
    CmdStatisticRecorder::Instance().count_relayed(*sent);
    log("send relay getsn command to: " + overlay::dump(current_) + ", request netid:\r\n\t" +
        overlay::dump(request_->requestnetid));
    if (!post_receive(*outgoing_, *receive_op_)) TryNext();
}

void MeRelayObj::on_complete(asyn_io_operation& operation) {
    if (&operation != receive_op_) return;
    const io_result result = operation.get_result();
    if (!result.ok() || result.bytes == 0) return TryNext();
    on_answer(operation.transferred());
}

void MeRelayObj::on_answer(const_bytes bytes) {
    if (status() != obj_status::running || answered_) return;
    const auto command = overlay::make_command(bytes);
    if (!command) return set_status(obj_status::given_up);
    const auto* reply = dynamic_cast<const overlay::commandrelaygetsnresp*>(command.get());
    if (!reply) return TryNext();

    CmdStatisticRecorder::Instance().count_relay_answer(bytes.size());
    log("receive relay getsn resp from remote:" + overlay::dump(current_));
    const auto result = static_cast<get_sn_result>(reply->result);
    if (result == get_sn_result::field_sns || result == get_sn_result::sns) {
        const std::string& own_peer_id = GetLocalNodeInfo().global_netid.peerid;
        for (const overlay::netid& sn : reply->requestsn)
            if (sn.peerid != own_peer_id) SnCache::Instance().Add(sn);
    }
    if (reply->relaytimes != 0) {
        overlay::commandrelaygetsnresp up = *reply;
        --up.relaytimes;
        return answer(up);
    }
    overlay::commandgetsnresp first;
    first.result = reply->result;
    first.requestnetid = reply->requestnetid;
    first.requestsn = reply->requestsn;
    answer(first);
}

void MeRelayObj::answer_failure() {
    const std::uint8_t relay_times = request_->relaytimes;
    if (relay_times < 2) {
        overlay::commandgetsnresp first;
        first.result = static_cast<std::uint8_t>(get_sn_result::failed);
        first.requestnetid = request_->requestnetid;
        return answer(first);
    }
    overlay::commandrelaygetsnresp up;
    up.result = static_cast<std::uint8_t>(get_sn_result::failed);
    up.requestnetid = request_->requestnetid;
    up.relaytimes = static_cast<std::uint8_t>(relay_times - 2);
    answer(up);
}

// The requester has what it will get; whatever becomes of the send, this lookup is over once it is through.
void MeRelayObj::answer(zr::component::format_stream::message& command) {
    answered_ = true;
    if (!answer_op_ || !send_command(*incoming_, *answer_op_, command, this)) set_status(obj_status::ended);
}

void MeRelayObj::on_sent(P2pNetworkSocket& socket) {
    if (&socket == incoming_.get() && answered_) set_status(obj_status::ended);
}

void MeRelayObj::on_failed(P2pNetworkSocket& socket) {
    if (&socket == incoming_.get()) return set_status(obj_status::ended);
    if (&socket == outgoing_.get()) TryNext();
}

void MeRelayObj::on_timeout(std::uint32_t fired) {
    if (fired == static_cast<std::uint32_t>(timer_id::give_up) && status() == obj_status::running)
        set_status(obj_status::given_up);
}

} // namespace vantrel
