/*
 * Collects three kinds of report on repeating timers and sends them one at a time over a single
 * TCP connection. A timer puts its report into `waiting_` and connects if need be; the notes of
 * the socket, connected and sent, then each release the next report that is due. `sending_` keeps
 * a second report back until the first is reported sent. The server's answers come in as notes
 * too: they can promote children, drop connections, set the wait before the next connection or
 * restart the overlay.
 */
#include "overlay/stats/report_statistic_client.h"

#include "overlay/common/local_node_info.h"
#include "overlay/common/overlay_network.h"
#include "overlay/common/p2p_network_setting.h"
#include "overlay/stats/cmd_statistic_recorder.h"
#include "platform/clock.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace vantrel {
namespace {

using report = ReportStatisticClient::report;

ReportStatisticClient* the_client = nullptr;

// A report missing here gets no timer and so is never sent. The values are also the timer ids and
// the indexes into `slots_`.
constexpr std::array all_reports{report::cmd_statistic, report::sn_state, report::sn_statistic};

/// A timer of no length would keep the framework's thread from everything else.
constexpr std::chrono::seconds shortest_interval{1};

constexpr std::size_t index_of(report which) {
    return static_cast<std::size_t>(which);
}

const overlay::netid& own_netid() {
    return GetLocalNodeInfo().global_netid;
}

/// Only super nodes report: a leaf has as many fields as its level.
bool is_super_node() {
    // Three fields at level 2 report, two fields at level 2 do not. An empty list at level 0
    // counts as a leaf as well.
    const overlay::netid& own = own_netid();
    return own.field.size() != own.level;
}

std::unique_ptr<overlay::commandpeercmdstatistic> command_statistics() {
    auto command = std::make_unique<overlay::commandpeercmdstatistic>();
    command->mynetid = own_netid();
    std::vector<overlay::cmdstatistic> taken;
    CmdStatisticRecorder::Instance().take_all(taken);
    for (overlay::cmdstatistic& statistic : taken) command->cmdstatistic.push_back(std::move(statistic));
    return command;
}

// Without an overlay network the command still goes out, with the own netid but with no parents
// and no child count filled in.
std::unique_ptr<overlay::commandsnstate> sn_state() {
    auto command = std::make_unique<overlay::commandsnstate>();
    command->mynetid = own_netid();
    if (overlay_network* network = the_overlay_network()) {
        std::vector<overlay::netid> sns;
        network->GetSnList(sns);
        for (overlay::netid& sn : sns) command->parentnetid.push_back(std::move(sn));
        command->childrennum = network->SingleNodeChildCount();
    }
    return command;
}

// `since` is when this report was last sent, or when the client was made for the first one. The
// traffic is set back only after each figure has been copied, so the next report begins where this
// one ends.
std::unique_ptr<overlay::commandsnstatistic> sn_statistics(std::uint32_t since, std::uint32_t now) {
    auto command = std::make_unique<overlay::commandsnstatistic>();
    command->mynetid = own_netid();
    command->starttime = since;
    command->endtime = now;
    CmdStatisticRecorder& recorder = CmdStatisticRecorder::Instance();
    command->recvcmdnum = recorder.received().count;
    command->recvcmdbyte = recorder.received().bytes;
    command->sendcmdnum = recorder.sent().count;
    command->sendcmdbyte = recorder.sent().bytes;
    command->relaycmdnum = recorder.relayed().count;
    command->relaycmdbyte = recorder.relayed().bytes;
    command->relayrespcmdnum = recorder.relay_answers().count;
    recorder.reset_traffic();
    return command;
}

} // namespace

ReportStatisticClient& ReportStatisticClient::Instance(TcpSocket::device_maker make_device) {
    if (!the_client) the_client = new ReportStatisticClient(std::move(make_device));
    return *the_client;
}

ReportStatisticClient* ReportStatisticClient::existing() {
    return the_client;
}

void ReportStatisticClient::Destroy() {
    // Cleared before the deletion, so `existing` returns null while the client is being destroyed.
    delete std::exchange(the_client, nullptr);
}

ReportStatisticClient::ReportStatisticClient(TcpSocket::device_maker make_device)
    : socket_(std::make_unique<TcpSocket>(this, std::move(make_device))) {
    const P2pNetWorkSetting& settings = GetP2pNetWorkSetting();
    host_ = settings.statistic_server_host;
    port_ = settings.statistic_server_port;
    slots_[index_of(report::cmd_statistic)].interval = settings.report_cmd_statistic_interval;
    slots_[index_of(report::sn_state)].interval = settings.report_sn_state_interval;
    slots_[index_of(report::sn_statistic)].interval = settings.report_sn_statistic_interval;
    const std::uint32_t now = platform::calendar_seconds();
    for (const report which : all_reports) {
        report_slot& slot = slots_[index_of(which)];
        // Counting from the construction makes the first report due one full interval later, not
        // at once.
        slot.last_report = now;
        // Only the timer's length is raised to a second; the slot keeps its interval. With an
        // interval of 0 the report is therefore due at each tick, once a second.
        set_timer(std::max(slot.interval, shortest_interval), static_cast<std::uint32_t>(which), timer_mode::repeating);
    }
}

ReportStatisticClient::~ReportStatisticClient() = default;

bool ReportStatisticClient::is_due(report which, std::uint32_t now) const {
    const report_slot& slot = slots_[index_of(which)];
    // Added in 64 bits, since the sum of two 32-bit values could wrap and make a report look due
    // too early.
    return std::uint64_t{slot.last_report} + static_cast<std::uint64_t>(slot.interval.count()) <= now;
}

void ReportStatisticClient::on_timeout(std::uint32_t timer_id) {
    // The id becomes an index into `slots_`, so the range comes first. The node's role is asked at
    // each tick because the timers run on while it is a leaf.
    if (timer_id >= report_count || !is_super_node()) return;
    const auto which = static_cast<report>(timer_id);
    const std::uint32_t now = platform::calendar_seconds();
    // A tick alone is not enough, as a report may go out later than its tick. With an interval of
    // 60, one sent at 130 is not due at the tick at 180, but at 240.
    if (!is_due(which, now)) return;
    // A set, so a report that is still waiting from an earlier tick is not queued twice.
    waiting_.insert(which);
    // The reports go out once the connection is made.
    if (socket_->state() == TcpSocket::socket_state::idle && next_connect_ < now) socket_->connect(host_, port_);
    // Covers a connection that was open before this tick: no connected note will come to start the
    // report. If another is on its way, its sent note picks this one up.
    if (socket_->state() == TcpSocket::socket_state::connected && !sending_) send_report(which, now);
}

void ReportStatisticClient::on_note(std::unique_ptr<Notification> note) {
    // A broken connection is dropped; the reports that wait go out over the next one.
    if (note->kind() == note_kind::failure) return disconnect();
    handle_note(*note);
}

void ReportStatisticClient::handle_note(Notification& note) {
    const std::uint32_t now = platform::calendar_seconds();
    switch (note.kind()) {
    // The socket is free again, and from here a finished send is handled like a fresh connection:
    // send the next report or decide whether to close.
    case note_kind::sent: sending_ = false; [[fallthrough]];
    case note_kind::connected:
        // Closes only when nothing is left to send and the server has set a wait that still runs;
        // otherwise the connection stays open for later reports.
        if (!send_next_due(now) && next_connect_ > now) disconnect();
        return;
    case note_kind::received:
        // Only control answers are expected: anything else means that the server cannot be understood.
        if (const auto* control = dynamic_cast<const overlay::commandservercontrol*>(note.command()))
            return on_control(*control);
        return disconnect();
    case note_kind::failure: return disconnect();
    }
}

bool ReportStatisticClient::send_next_due(std::uint32_t now) {
    if (sending_) return false;
    // The set is ordered by the enumeration, so the lowest report that is due goes first.
    const auto next = std::ranges::find_if(waiting_, [&](report which) { return is_due(which, now); });
    if (next == waiting_.end()) return false;
    send_report(*next, now);
    return true;
}

void ReportStatisticClient::send_report(report which, std::uint32_t now) {
    report_slot& slot = slots_[index_of(which)];
    // Yields the start of the reported period and begins the next in one step. Because this and
    // the erase come before the send, a failed send leaves the report to its next interval.
    const std::uint32_t since = std::exchange(slot.last_report, now);
    waiting_.erase(which);
    std::unique_ptr<zr::component::format_stream::message> command;
    switch (which) {
    case report::cmd_statistic: command = command_statistics(); break;
    case report::sn_state: command = sn_state(); break;
    case report::sn_statistic: command = sn_statistics(since, now); break;
    }
    if (socket_->send(command.get()))
        sending_ = true;
    else
        disconnect();
}

void ReportStatisticClient::on_control(const overlay::commandservercontrol& control) {
    overlay_network* network = the_overlay_network();
    if (network) {
        for (const overlay::netid& id : control.promoteother) network->PromoteChild(id.parent_fields(), id.peerid);
        for (const overlay::netid& id : control.blacklistnetid) network->DropConnection(id);
    }
    // A non-zero keepalive leaves both the connection and `next_connect_` alone.
    if (control.keepalive == 0) {
        const std::uint32_t now = platform::calendar_seconds();
        // With reports still waiting or under way the connection is kept; the sent note closes it
        // once none is due and the wait runs.
        if (waiting_.empty() && !sending_) disconnect();
        // A wait of 7200 becomes 3600, so a single answer cannot silence the node for longer than
        // an hour.
        const auto wait = std::min<std::uint32_t>(control.nextconnectinterval, longest_wait.count());
        next_connect_ = now + wait;
    }
    if (!network || GetLocalNodeInfo().is_local_ssn) return;
    // Last: the restart, which runs once this answer has been handled, deletes this client. A new netid carries a
    // restart of its own, so an answer with both restarts once.
    if (!control.changeyournetid.empty())
        network->RestartAs(control.changeyournetid[0]);
    else if (control.degradeyourself != 0)
        network->Restart();
}

void ReportStatisticClient::disconnect() {
    socket_->close();
    // No sent note is to be expected from a closed socket; left set, the flag would hold back the
    // reports on the next connection.
    sending_ = false;
}

} // namespace vantrel
