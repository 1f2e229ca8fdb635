#include "overlay/common/fqs_client.h"

#include "overlay/common/local_node_info.h"
#include "overlay/common/p2p_network_setting.h"
#include "overlay/stats/network_event_recorder.h"
#include "overlay/wire/netid.h"

#include <utility>

namespace vantrel {
namespace {

FqsClient* the_client = nullptr;
constexpr std::uint32_t answer_timer = 0;

void log_event(std::string_view text) {
    NetworkEventRecorder::Instance().record(text);
}

/// The query carries the own peer id, and the own address when there is exactly one.
template <class Query>
void fill_query(Query& query) {
    const overlay::netid& own = GetLocalNodeInfo().global_netid;
    query.peerid = own.peerid;
    if (own.has_single_ipport()) query.address = own.ipport(0);
}

} // namespace

FqsClient& FqsClient::Instance(TcpSocket::device_maker make_device) {
    if (!the_client) the_client = new FqsClient(std::move(make_device));
    return *the_client;
}

FqsClient* FqsClient::existing() {
    return the_client;
}

void FqsClient::Destroy() {
    delete std::exchange(the_client, nullptr);
}

FqsClient::FqsClient(TcpSocket::device_maker make_device)
    : socket_(std::make_unique<TcpSocket>(this, std::move(make_device))),
      host_(GetP2pNetWorkSetting().fq_server_host),
      port_(GetP2pNetWorkSetting().fq_server_port) {}

FqsClient::~FqsClient() = default;

void FqsClient::query_field(IFqsRespCallBack* callback) {
    kind_ = field_query_kind::own_field;
    callback_ = callback;
    connect();
}

void FqsClient::query_all_field(IFqsRespCallBack* callback) {
    kind_ = field_query_kind::all_fields;
    callback_ = callback;
    connect();
}

void FqsClient::connect() {
    log_event("try to connect fqs server, ip=" + host_ + ", port=" + std::to_string(port_));
    // A connection still open carries the answer, which now goes to the new callback.
    if (socket_->state() != TcpSocket::socket_state::idle) return;
    set_timer(answer_time_limit, answer_timer);
    if (socket_->connect(host_, port_) != 0) fail();
}

void FqsClient::on_note(std::unique_ptr<Notification> note) {
    if (note->kind() == note_kind::failure) return fail();
    handle_note(*note);
}

void FqsClient::handle_note(Notification& note) {
    switch (note.kind()) {
    case note_kind::connected: return send_query();
    case note_kind::received: {
        // The answer outlives the socket: it is the note's, and the note is the caller's.
        const std::unique_ptr<zr::component::format_stream::message> command = note.take_command();
        socket_->close();
        kill_timer(answer_timer);
        return on_answer(command.get());
    }
    case note_kind::sent:
    case note_kind::failure: return;
    }
}

void FqsClient::send_query() {
    bool sent = false;
    if (kind_ == field_query_kind::all_fields) {
        overlay::commandqueryallfield query;
        fill_query(query);
        sent = socket_->send(&query);
    } else {
        overlay::commandqueryfield query;
        fill_query(query);
        sent = socket_->send(&query);
    }
    // Without a query there is no answer to wait for; the caller goes on as without a server.
    if (!sent) fail();
}

void FqsClient::on_answer(const zr::component::format_stream::message* command) {
    const auto* answer = dynamic_cast<const overlay::commandqueryfieldresp*>(command);
    // An empty answer, or another command, ends the query as a failure: the caller goes on without the server.
    if (!answer || answer->yourfieldinfo.empty()) return fail();
    if (answer->yourfieldinfo.size() == 1) {
        const overlay::intarray& fields = answer->yourfieldinfo[0];
        log_event("Query fqs my filed returns, my field is:" + overlay::dump(fields));
        GetP2pNetWorkSetting().SetFieldInfo(fields, true);
    }
    if (callback_) callback_->OnFqsResp(kind_, answer);
}

void FqsClient::on_timeout(std::uint32_t /*timer_id*/) {
    if (socket_->state() != TcpSocket::socket_state::idle) fail();
}

void FqsClient::fail() {
    kill_timer(answer_timer);
    socket_->close();
    log_event("query fqs server failed!");
    if (callback_) callback_->OnFqsResp(kind_, nullptr);
}

} // namespace vantrel
