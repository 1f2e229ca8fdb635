/*
 * Asks one SN after another until one names the SNs for `netid_`. Each attempt dials an address,
 * posts a receive, sends the request and waits for the answer, which either ends the lookup,
 * brings a new set of candidates or moves it on to the next. The time-out and the limit on tries
 * bound the whole of it. Success and failure both leave through `deliver`, which hands the object
 * to `DeleteObjManager`; a method that may lead there must do nothing with the object afterwards.
 */
#include "overlay/lookup/get_sn_obj.h"

#include "overlay/common/local_node_info.h"
#include "overlay/common/p2p_network_setting.h"
#include "overlay/lookup/lookup_exchange.h"
#include "overlay/lookup/sn_cache.h"
#include "overlay/stats/cmd_statistic_recorder.h"
#include "overlay/stats/network_event_recorder.h"
#include "overlay/stats/p2p_network_stat.h"
#include "overlay/wire/command_factory.h"
#include "overlay/wire/ring_keys.h"
#include "platform/clock.h"

#include <algorithm>
#include <string>
#include <utility>

namespace vantrel {
namespace {

using overlay::overlay_command_id;

void log(std::string_view text) {
    NetworkEventRecorder::Instance().record(text);
}

// Decides whether the lookup's bytes enter the sent and received traffic: they count only while
// this node is an SN itself.
bool own_node_is_sn() {
    return overlay::is_sn(GetLocalNodeInfo().global_netid);
}

/// SNs that others name are remembered, except this process itself; the local SSN remembers every one.
bool worth_caching(const overlay::netid& sn) {
    const LocalNodeInfo& own = GetLocalNodeInfo();
    return own.is_local_ssn || sn.peerid != own.global_netid.peerid;
}

} // namespace

GetSnObj::GetSnObj(IGetSnCallBack* callback)
    : callback_(callback),
      max_tries_(GetP2pNetWorkSetting().max_get_sn_times),
      start_time_(platform::calendar_seconds()) {
    // Runs from construction and covers the whole lookup; a new attempt does not restart it.
    set_timer(GetP2pNetWorkSetting().get_sn_timeout, static_cast<std::uint32_t>(timer_id::give_up));
    DeleteObjManager::Instance().add(this);
}

// The socket goes first: it must not outlive the operations and handler it reports to.
GetSnObj::~GetSnObj() {
    socket_.reset();
}

void GetSnObj::Start() {
    if (done_) return;
    if (candidates_.empty()) return fail("Get sn fail, all sn has tried!");
    TryNext();
}

void GetSnObj::TryNext() {
    if (socket_) GetP2pNetWorkSetting().ChangeScore(current_, false);
    if (done_) return;
    // The spares are copied, not moved, so they can refill the candidates more than once. What
    // ends this is the limit on tries, and `attempt_failed`, which strikes out spares that did not
    // work.
    if (candidates_.empty() && !spare_.empty()) candidates_ = spare_;
    // With a limit of 3, three addresses are dialled and the fourth call fails. Running out of
    // candidates ends the lookup without using up a try.
    if (candidates_.empty() || ++tries_ > max_tries_) return fail("Get sn fail, all sn has tried!");

    const chosen_candidate next = take_candidate(candidates_, SnCache::Instance().ssn_address());
    if (next.was_last) P2pNetworkStat::Instance().get_sn_failure();
    P2pNetworkStat::Instance().get_sn_attempt();
    if (!dial(next.address)) return fail("Get sn fail, all sn has tried!");
    log("try to connect sn for getsn, remote ip=" + overlay::dotted_ip(next.address.ip) +
        ", port=" + std::to_string(next.address.port));
}

bool GetSnObj::dial(const overlay::ipport& address) {
    // The old socket goes before its operations are replaced. New operations for each attempt keep
    // the state of the last one out of this one.
    socket_.reset();
    for (asyn_io_operation** operation : {&connect_op_, &receive_op_, &send_op_}) {
        if (*operation) delete_operation(std::exchange(*operation, nullptr));
        *operation = create_operation();
        if (!*operation) return false;
    }
    // Set before the connect, since scoring and `attempt_failed` go by this address.
    current_ = address;
    socket_ = std::make_unique<P2pNetworkSocket>(endpoint_of(address));
    socket_->set_handler(this);
    // `on_complete` tells the operations apart by this type, not by their address.
    connect_op_->set_type(operation_kind::connect);
    return socket_->connect(connect_op_, nullptr) == 0;
}

void GetSnObj::on_complete(asyn_io_operation& operation) {
    const io_result result = operation.get_result();
    switch (operation.type()) {
    case operation_kind::connect:
        if (!result.ok()) {
            log("connect fail!");
            return attempt_failed();
        }
        log("connect success!");
        return on_connected(*socket_);
    case operation_kind::receive:
        // A successful read of 0 bytes means that the peer has closed the connection, so no answer
        // will come.
        if (!result.ok() || result.bytes == 0) return attempt_failed();
        return on_received(operation.transferred());
    default:
        if (!result.ok()) attempt_failed();
    }
}

void GetSnObj::on_connected(P2pNetworkSocket& socket) {
    if (&socket != socket_.get()) return;
    log("successfully connected sn for getsn!");
    // Posted before the request is sent, so that a receive is already waiting when the answer
    // comes.
    if (!post_receive(*socket_, *receive_op_)) return attempt_failed();

    overlay::commandgetsn request;
    request.requestnetid = netid_;
    // Tells the SN which ones have failed here, so that it can leave them out when it picks
    // others.
    for (const overlay::netid& unusable : unusable_) request.unusablesn.push_back(unusable);
    const auto sent = send_command(*socket_, *send_op_, request, this);
    if (!sent) return attempt_failed();
    CmdStatisticRecorder::Instance().record(static_cast<std::uint16_t>(overlay_command_id::get_sn), *sent, false);
    if (own_node_is_sn()) CmdStatisticRecorder::Instance().count_sent(*sent);
    log("send getsn command to: " + overlay::dump(current_) + ", request netid:\r\n\t" + overlay::dump(netid_));
}

void GetSnObj::on_sent(P2pNetworkSocket& /*socket*/) {}

void GetSnObj::on_failed(P2pNetworkSocket& socket) {
    // Word from a socket that has since been replaced is ignored; it would otherwise count against
    // the current attempt.
    if (&socket == socket_.get()) attempt_failed();
}

void GetSnObj::on_received(const_bytes bytes) {
    // The next receive may fill the operation's buffer at once, so the bytes are taken out of it first.
    const std::vector<std::uint8_t> received(bytes.begin(), bytes.end());
    const auto command = overlay::make_command(received);
    // An unreadable answer moves the lookup on, but does not mark the SN as unusable.
    if (!command) return TryNext();
    post_receive(*socket_, *receive_op_);
    if (own_node_is_sn()) CmdStatisticRecorder::Instance().count_received(received.size());
    const auto* answer = dynamic_cast<const overlay::commandgetsnresp*>(command.get());
    // Any other command is passed over, and the receive posted above goes on waiting for the
    // answer.
    if (!answer) return;
    CmdStatisticRecorder::Instance().record(static_cast<std::uint16_t>(overlay_command_id::get_sn_resp),
                                            size32(received), true);
    on_answer(*answer);
}

void GetSnObj::on_answer(const overlay::commandgetsnresp& answer) {
    P2pNetWorkSetting& settings = GetP2pNetWorkSetting();
    switch (static_cast<get_sn_result>(answer.result)) {
    case get_sn_result::sns: {
        settings.ChangeScore(current_, true);
        log("getsn resp returns SUCCESS_GET_SN");
        std::set<overlay::netid> sns;
        const bool local_ssn = GetLocalNodeInfo().is_local_ssn;
        const std::string& own_peer_id = GetLocalNodeInfo().global_netid.peerid;
        for (const overlay::netid& sn : answer.requestsn) {
            // The callback gets every SN that was named, with duplicates merged, even one that is
            // kept out of the cache.
            sns.insert(sn);
            if (!local_ssn && sn.peerid != own_peer_id) SnCache::Instance().Add(sn);
        }
        if (done_) return;
        done_ = true;
        log("sn list:\r\n" + netid_lines(sns));
        P2pNetworkStat::Instance().get_sn_done(platform::calendar_seconds() - start_time_);
        return deliver(sns);
    }
    case get_sn_result::field_sns: {
        settings.ChangeScore(current_, true);
        // An answer that names nobody reachable leaves the candidates as they are; the lookup moves on either way,
        // rather than wait for this SN until the time-out.
        if (!answer.requestsn.empty() && answer.requestsn[0].ipport_size() != 0) {
            log("getsn resp returns SUCCESS_GET_FIELD_SN");
            // The named SNs replace the remaining candidates. If none of them passes the checks
            // below, the list stays empty and `TryNext` falls back on the spares or fails.
            candidates_.clear();
            addresses_.clear();
            std::vector<overlay::netid> taken;
            for (const overlay::netid& sn : answer.requestsn) {
                // Each candidate is a single address, so an SN with several or none is skipped. Of
                // three SNs of which one has two addresses, at most two become candidates.
                if (!sn.has_single_ipport() || !worth_caching(sn)) continue;
                SnCache::Instance().Add(sn);
                candidates_.push_back(sn.ipport(0));
                addresses_.insert_or_assign(sn.ipport(0), sn);
                taken.push_back(sn);
            }
            log("field sn list:\r\n" + netid_lines(taken));
        }
        return TryNext();
    }
    case get_sn_result::failed:
        settings.ChangeScore(current_, false);
        log("getsn resp returns FAIL_GET_SN");
        return attempt_failed();
    }
}

void GetSnObj::attempt_failed() {
    // An address learned from an answer has a known id, which goes into later requests as
    // unusable. One without an id can only be struck from the spares, so that a refill does not
    // bring it back.
    if (const auto known = addresses_.find(current_); known != addresses_.end())
        unusable_.insert(known->second);
    else
        std::erase(spare_, current_);
    TryNext();
}

void GetSnObj::on_timeout(std::uint32_t fired) {
    if (fired != static_cast<std::uint32_t>(timer_id::give_up) || done_) return;
    fail("Fail to get sn, it's time out");
}

void GetSnObj::fail(std::string_view reason) {
    done_ = true;
    log(reason);
    // The empty set is how the callback learns of a failure.
    deliver({});
}

void GetSnObj::deliver(const std::set<overlay::netid>& sns) {
    done_ = true;
    kill_all_timers();
    // Copied to a local because no member may be used once `finished` has been called. `sns` must
    // likewise not refer to a member; the callers pass a local or a temporary.
    IGetSnCallBack* const callback = callback_;
    DeleteObjManager::Instance().finished(this);
    if (callback) callback->OnGetSn(sns);
}

} // namespace vantrel
