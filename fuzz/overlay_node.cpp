// Commands sent to a live overlay node: a leaf, an SN or the local SSN, as the compile definition FUZZED_ROLE chooses.
//
// Each input builds a world of its own: the settings in the data store, the hand-set clock, the framework, the session
// manager over a link in memory, the field-query and statistics servers in memory, and fake peers that bring the node
// to its role by protocol. The SSN answers the leaf's SN lookup and its SNs answer its handshakes; an SN is a leaf that
// accepts a promotion, or a node whose field answer places it above the leaves; the local SSN's nodes find each other
// through its own port, and fake children handshake with it. Records then play the fake peers: sessions opened and
// closed, commands built from the input with the overlay's own records, the same cut short or damaged, raw payloads,
// stray session packets, replays, clock moves (pings, expiry, promotion, lookups and message exchanges follow), the
// transfer layer's calls and the statistics server's orders. The peers answer what the node asks, as live ones would.
//
// Besides the sanitizers' findings: the traffic between the node and its peers comes to rest, a lookup's callback
// hears at most once, and nothing of the overlay outlives its stop.
//
// Input: two setup bytes (see `setup`), then records, each a kind byte and what the kind reads.
#include "foundation/async/framework_holder.h"
#include "foundation/base/little_endian.h"
#include "foundation/base/singleton.h"
#include "foundation/store/setting.h"
#include "foundation/store/stat_data.h"
#include "host/framework/event_loop.h"
#include "host/services/property_map.h"
#include "host/services/service_provider.h"
#include "input_reader.h"
#include "overlay/common/delete_obj_manager.h"
#include "overlay/common/fqs_client.h"
#include "overlay/common/handler_registry.h"
#include "overlay/common/local_node_info.h"
#include "overlay/common/message_handler.h"
#include "overlay/common/p2p_network_setting.h"
#include "overlay/common/tcp_listener.h"
#include "overlay/entry/zr_p2p_network_interface.h"
#include "overlay/lookup/me_relay_manager.h"
#include "overlay/lookup/sn_cache.h"
#include "overlay/node/zr_p2p_network.h"
#include "overlay/session/session_manager.h"
#include "overlay/stats/cmd_statistic_recorder.h"
#include "overlay/stats/network_event_recorder.h"
#include "overlay/stats/p2p_network_stat.h"
#include "overlay/stats/report_statistic_client.h"
#include "overlay/wire/command_factory.h"
#include "overlay/wire/dotted_text.h"
#include "overlay/wire/ring_keys.h"
#include "platform/clock.h"
#include "support/manual_clock.h"
#include "transfer/runtime/host_services.h"
#include "transfer/runtime/udp_socket.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#ifndef FUZZED_ROLE
#error "FUZZED_ROLE chooses the node: 0 a leaf, 1 an SN, 2 the local SSN"
#endif

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using overlay::intarray;
using overlay::ipport;
using overlay::netid;
using std::chrono::milliseconds;
using zr::component::format_stream::message;
using zr::component::format_stream::repeated_field;

enum class node_role { leaf = 0, sn = 1, ssn = 2 };
constexpr node_role fuzzed_role = static_cast<node_role>(FUZZED_ROLE);

[[noreturn]] void finding(const char* what) {
    std::fprintf(stderr, "overlay_node: %s\n", what);
    std::abort();
}

using fuzz::input_reader;

// --- Where everyone lives ---

constexpr ip_address loopback{{127, 0, 0, 1}};
/// The setting "port_udp". The shared port's search for a free port gives up at this number, so a session manager
/// that the overlay makes anew on a restart binds no real port either.
constexpr std::uint16_t own_port = 65535;
constexpr ip_endpoint ssn_address{{{127, 0, 1, 1}}, 7890};
constexpr ip_endpoint stranger_address{{{127, 0, 9, 9}}, 15555};
constexpr std::string_view own_peer_id = "0000000000000own";
constexpr std::string_view ssn_peer_id = "0000000000000ssn";
const intarray home_field{1, 2, 3};

/// The address at which the node's netid puts it, and so where it reaches itself.
ip_address own_ip() {
    static const ip_address ip = ip_address::from_network_order(overlay::address_value(GetLocalIpv4Address()));
    return ip;
}

constexpr std::size_t max_records = 256;
constexpr std::size_t max_peers = 20;
constexpr std::size_t max_payload = SessionManager::max_payload;
constexpr milliseconds max_simulated_time = 30min;
/// Rounds of the link in one pump: far more than any exchange of the overlay takes.
constexpr int max_rounds = 4000;
constexpr std::size_t kept_datagrams = 32;
constexpr std::uint32_t first_fake_id = 50'000;
constexpr std::uint32_t first_fake_sequence = 900'000;

// --- Settings ---

/// Timing profiles: the defaults, and shorter ones under which the upkeep does more within an input.
struct timing {
    std::int32_t ping, sibling_sync, clear_outdated, flush, report, refresh_ssn, get_sn_timeout, promote_age,
        promote_size;
};
constexpr std::array<timing, 4> timings{{
    {45, 600, 60, 120, 30, 300, 90, 600, 300},
    {6, 20, 10, 15, 5, 5, 10, 3, 300},
    {6, 20, 10, 15, 5, 5, 10, 3, 1},
    {10, 600, 60, 30, 10, 10, 30, 0, 2},
}};

/// What the two setup bytes choose.
struct setup {
    explicit setup(std::uint8_t first, std::uint8_t second)
        : times(timings[first & 3U]),
          field_hop((first & 0x04U) != 0),
          behind_nat((first & 0x08U) != 0),
          remembered_sns((first & 0x10U) != 0),
          stored_message((first & 0x20U) != 0),
          answer_strangers((first & 0x40U) != 0),
          field_query_fault((first & 0x80U) != 0 ? static_cast<std::uint8_t>(1 + (second >> 6U)) : 0),
          variant(second & 3U),
          first_children((second >> 2U) & 3U),
          children_keep_alive((second & 0x10U) != 0),
          promote_immediately((second & 0x20U) != 0),
          children_reachable((second & 0x40U) != 0),
          few_tries((second & 0x80U) != 0) {}

    timing times;
    bool field_hop;        ///< the SSN names the field's SNs, which name the node's
    bool behind_nat;       ///< handshake answers give the node no address
    bool remembered_sns;   ///< the store remembers SNs from an earlier run
    bool stored_message;   ///< and an overlay message
    bool answer_strangers; ///< an address nobody plays gets a peer that answers
    /// 0: the field query goes well; 1: never answered; 2: refused; 3: answered without a list; 4: answered with
    /// another command.
    std::uint8_t field_query_fault;
    /// Leaf: the field answer; SN: promotion, or a field answer of level 2, 1 or 0; SSN: the table of fields.
    std::uint8_t variant;
    std::uint8_t first_children; ///< how many fake children handshake once the node has its role
    bool children_keep_alive;
    bool promote_immediately;
    bool children_reachable; ///< their handshakes name the node's own listening port, so the TCP test succeeds
    bool few_tries;
};

const std::string network_section{P2pNetWorkSetting::section};
const std::string transfer_section = "p2p_transfer_layer";

void set_value(const std::string& key, std::int32_t value) {
    setting::set_int(network_section, key, value);
}
void set_value(const std::string& key, const std::string& value) {
    setting::set_string(network_section, key, value);
}

std::string address_number(ip_endpoint at) {
    return std::to_string(at.ip.network_order()) + '.' + std::to_string(at.port);
}

/// The data store is the process's own, in memory: nothing loads or saves a file. The sections that the overlay reads
/// and writes start empty for every input, then get the role's settings.
void write_settings(const setup& chosen) {
    auto& store = zrp2p::stat_data::instance();
    for (const char* name :
         {"P2pNetWork", "p2p_transfer_layer", "P2pMessage", "last_session_stat", "ServerSnInfo", "RelaySnInfo"})
        store.set_child(name, zrp2p::structured_data::create_structured_data());

    const bool ssn = fuzzed_role == node_role::ssn;
    setting::set_string(transfer_section, "forced_peer_id", std::string(ssn ? ssn_peer_id : own_peer_id));
    setting::set_int(transfer_section, "port_udp", own_port);
    set_value("IsLocalSsn", ssn ? 1 : 0);
    set_value("SsnInfo", ssn ? "127.0.0.1:" + std::to_string(own_port) : "127.0.1.1:7890");
    set_value("SsnPeerId", std::string(ssn_peer_id));
    // The servers are in memory; a host name that cannot resolve keeps any connection made without them off the
    // network.
    set_value("FqServerHost", "");
    set_value("StatisticServerHost", "");
    set_value("ServersnInfo", "");
    setting::set_string("ServerSnInfo", "ServerSnHost", "");
    set_value("TcpListenerPort", 0);

    std::string field_info = "1.2.3";
    if (fuzzed_role == node_role::sn && chosen.variant != 0)
        field_info = std::array{"1.2.3", "1.2", "1", ""}[chosen.variant];
    set_value("FieldInfo", field_info);

    const timing& times = chosen.times;
    set_value("PingInterval", times.ping);
    set_value("SynSibilingInterval", times.sibling_sync);
    set_value("ClearOutdateSnInterval", times.clear_outdated);
    set_value("FlushSnInterval", times.flush);
    set_value("ReportCmdStatisticInterval", times.report);
    set_value("ReportSnStateInterval", times.report);
    set_value("ReportSnStatisticInterval", times.report);
    set_value("RefrshSsnNodeDataInterval", times.refresh_ssn);
    set_value("GetSnTimeOut", times.get_sn_timeout);
    set_value("ToPromoteChildInterval", times.promote_age);
    set_value("ToPromoteChildSize", times.promote_size);
    set_value("SsnPromoteImmediately", chosen.promote_immediately ? 1 : 0);
    set_value("MaxGetsnTimes", chosen.few_tries ? 2 : 8);

    if (chosen.remembered_sns) {
        constexpr ip_endpoint remembered{{{127, 0, 2, 1}}, 15555};
        set_value("RecentlyCommunicateSnNum", 1);
        set_value("RecentlyCommunicateSnInfo_0", address_number(remembered));
        set_value("EverKnownSnNum", 2);
        set_value("EverKnownSn_0", address_number(remembered) + ",3");
        set_value("EverKnownSn_1", address_number({{{127, 0, 2, 2}}, 15555}) + ",1");
    }
    if (chosen.stored_message) {
        const auto now = platform::calendar_time().time_since_epoch().count();
        setting::set_int("P2pMessage", "MessageNumber", 2);
        setting::set_string("P2pMessage", "Message_0", "7#1#a # in the text#" + std::to_string(now + 600) + "#1.2");
        setting::set_string("P2pMessage", "Message_1", "8#2#to everyone#" + std::to_string(now + 30) + "#");
    }
}

// --- The servers in memory ---

/// One TCP connection to a server in memory: what the client sent, and what the server has yet to hand it.
struct stream_script {
    /// The server's reply to one whole command from the client; empty for none.
    std::function<std::vector<std::uint8_t>(const_bytes command)> respond;
    bool refuses = false;
    bool closed = false;
    std::vector<std::uint8_t> heard;
    std::deque<std::uint8_t> answer;
    io_request receive;

    void take(const_bytes bytes) {
        heard.insert(heard.end(), bytes.begin(), bytes.end());
        constexpr std::size_t header = TcpSocket::header_size;
        while (heard.size() >= header) {
            const std::size_t length = load_little_endian<std::uint32_t>(const_bytes(heard).subspan(8));
            if (length > overlay::max_command_length) finding("a command over TCP claims more than the limit");
            if (heard.size() < header + length) break;
            const std::vector<std::uint8_t> reply =
                respond ? respond(const_bytes(heard).first(header + length)) : std::vector<std::uint8_t>{};
            heard.erase(heard.begin(), heard.begin() + static_cast<std::ptrdiff_t>(header + length));
            answer.insert(answer.end(), reply.begin(), reply.end());
        }
        serve();
    }

    void say(const_bytes bytes) {
        if (closed) return;
        answer.insert(answer.end(), bytes.begin(), bytes.end());
        serve();
    }

    void serve() {
        if (!receive || answer.empty()) return;
        const mutable_bytes room = receive.window();
        const std::size_t count = std::min(room.size(), answer.size());
        std::copy_n(answer.begin(), count, room.begin());
        answer.erase(answer.begin(), answer.begin() + static_cast<std::ptrdiff_t>(count));
        complete_pending(receive, {.bytes = static_cast<std::uint32_t>(count)});
    }

    void close() {
        closed = true;
        complete_pending(receive, {ECANCELED});
    }
};

class scripted_stream final : public asyn_tcp_device {
public:
    explicit scripted_stream(std::shared_ptr<stream_script> script) : script_(std::move(script)) {}
    ~scripted_stream() override { close(); }

    void connect(asyn_io_operation& operation, std::string_view /*host*/, std::uint16_t /*port*/,
                 std::uint32_t /*flag*/) override {
        operation.set_type(operation_kind::connect);
        operation.complete({script_->refuses ? std::uint32_t{ECONNREFUSED} : 0});
    }
    void recv(asyn_io_operation& operation) override {
        operation.set_type(operation_kind::receive);
        if (script_->closed || script_->receive) return operation.complete({EBADF});
        script_->receive = operation.request();
        script_->serve();
    }
    void send(asyn_io_operation& operation) override {
        operation.set_type(operation_kind::send);
        if (script_->closed) return operation.complete({EBADF});
        const const_bytes window = operation.window();
        operation.complete({.bytes = static_cast<std::uint32_t>(window.size())});
        script_->take(window);
    }
    void close() override { script_->close(); }
    std::optional<ip_endpoint> get_local_address() const override { return ip_endpoint{loopback, 40000}; }
    std::optional<ip_endpoint> get_remote_address() const override { return ip_endpoint{loopback, 9081}; }

private:
    std::shared_ptr<stream_script> script_;
};

std::vector<std::uint8_t> field_answer(const std::vector<intarray>& lists) {
    overlay::commandqueryfieldresp answer;
    for (const intarray& list : lists) answer.yourfieldinfo.push_back(list);
    return overlay::encode_command(answer);
}

// --- Fake peers ---

/// One session of a fake peer with the node.
struct session {
    std::uint32_t mine = 0;        ///< the peer's socket id
    std::uint32_t theirs = 0;      ///< the node's; 0 until the node has accepted the peer's connect
    std::uint32_t connect_seq = 0; ///< of the connect, whichever side dialled
    bool open = true;
    std::vector<std::uint8_t> first_command; ///< sent once the node accepts
    std::deque<std::uint32_t> seen;          ///< sequence numbers of the node's data already taken

    bool take_once(std::uint32_t sequence) {
        if (std::ranges::find(seen, sequence) != seen.end()) return false;
        if (seen.size() == 64) seen.pop_front();
        seen.push_back(sequence);
        return true;
    }
};

enum class peer_kind { ssn, sn, child, stranger };

struct fake_peer {
    netid id;
    ip_endpoint at;
    peer_kind kind = peer_kind::sn;
    bool answers_connects = true;
    bool acknowledges = true;
    bool replies = true;
    bool keeps_alive = false;
    bool plays_along = true; ///< accepts a promotion, as a live node does
    std::vector<session> sessions;

    session* by_node(std::uint32_t theirs) {
        const auto found = std::ranges::find_if(sessions, [&](const session& held) { return held.theirs == theirs; });
        return found == sessions.end() ? nullptr : &*found;
    }
    session* by_own(std::uint32_t mine) {
        const auto found = std::ranges::find_if(sessions, [&](const session& held) { return held.mine == mine; });
        return found == sessions.end() ? nullptr : &*found;
    }
    /// The open sessions that the node has accepted or dialled, newest last.
    std::vector<session*> usable() {
        std::vector<session*> found;
        for (session& held : sessions)
            if (held.open && held.theirs != 0) found.push_back(&held);
        return found;
    }
    session& add(session made) {
        if (sessions.size() == max_sessions) sessions.erase(sessions.begin());
        return sessions.emplace_back(std::move(made));
    }

    static constexpr std::size_t max_sessions = 8;
};

netid make_netid(const intarray& fields, std::uint8_t level, std::string_view peer_id, ip_endpoint at,
                 std::uint16_t tcp_port = 0) {
    netid id;
    id.field = fields.entries;
    id.level = level;
    id.peerid = std::string(peer_id);
    id.add_ipport({at.ip.network_order(), at.port, tcp_port});
    return id;
}

/// The node key of the node that answers for `id`: its parent's, or its own at the top.
intarray responsible_key(const netid& id) {
    return id.level != 0 ? id.parent_fields() : id.fields_to_level();
}

// --- What commands are made of ---

/// The netids, addresses, field lists and peer ids in play, from which the input chooses.
struct palette {
    std::vector<netid> netids;
    std::vector<ipport> addresses;
    std::vector<std::string> peer_ids;
    std::uint16_t listening_port = 0;
};

const std::array<intarray, 9> known_fields{intarray{1, 2, 3}, intarray{1, 2},       intarray{1},
                                           intarray{},        intarray{1, 2, 4},    intarray{1, 5},
                                           intarray{2},       intarray{1, 2, 3, 4}, intarray{1, 2, 3, 4, 5, 6, 7, 8}};

/// Fills every field of a command from the input: numbers mostly small, strings short, netids and addresses mostly
/// those in play, lists of a few entries. The header is left to the encoder.
class command_filler {
public:
    command_filler(input_reader& in, const palette& known) : in_(in), known_(known) {}

    void operator()(std::string_view /*name*/, overlay::overlay_command_id& /*id*/) {}
    void operator()(std::string_view /*name*/, std::uint8_t& value) {
        const std::uint8_t choice = in_.byte();
        value = choice < 0xC0 ? static_cast<std::uint8_t>(choice % 4) : in_.byte();
    }
    void operator()(std::string_view name, std::uint16_t& value) {
        // The node connects to the port of a handshake for its TCP test: only its own, or one that refuses.
        if (name == "tcpport") {
            value = (in_.byte() & 1U) != 0 ? known_.listening_port : std::uint16_t{1};
            return;
        }
        value = static_cast<std::uint16_t>(number());
    }
    void operator()(std::string_view name, std::uint32_t& value) {
        if (is_header(name)) return;
        value = number();
    }
    void operator()(std::string_view /*name*/, std::uint64_t& value) {
        const std::uint64_t high = in_.u32();
        value = (high << 32U) | number();
    }
    void operator()(std::string_view /*name*/, std::string& value) {
        const std::uint8_t length = in_.byte();
        const const_bytes taken = in_.take(length < 0xF0 ? length % 24U : (length - 0xEFU) * 100U);
        value.assign(taken.begin(), taken.end());
    }
    void operator()(std::string_view /*name*/, netid& value) { value = pick_netid(); }
    void operator()(std::string_view /*name*/, ipport& value) { value = pick_address(); }
    void operator()(std::string_view /*name*/, intarray& value) { value = pick_fields(); }
    template <class Nested>
        requires std::derived_from<Nested, message>
    void operator()(std::string_view /*name*/, Nested& value) {
        Nested::fields(value, *this);
    }
    template <class Entry>
    void operator()(std::string_view name, repeated_field<Entry>& list) {
        const std::uint8_t choice = in_.byte();
        const std::size_t count = choice < 0xE0 ? choice % 4U : choice % 13U;
        for (std::size_t i = 0; i < count; ++i) {
            Entry entry{};
            (*this)(name, entry);
            list.push_back(std::move(entry));
        }
    }

    /// Small numbers, the bytes of one, or any.
    std::uint32_t number() {
        const std::uint8_t choice = in_.byte();
        if (choice < 0x80) return choice % 8U;
        if (choice < 0xF0) return choice;
        return in_.u32();
    }

    netid pick_netid() {
        const std::uint8_t choice = in_.byte();
        netid id = known_.netids.empty() ? netid{} : known_.netids[choice % known_.netids.size()];
        if (choice < 0xA0) return id;
        const std::uint8_t changes = in_.byte();
        if ((changes & 1U) != 0)
            id.level = (changes & 0x80U) != 0 ? in_.byte() : static_cast<std::uint8_t>(in_.byte() % 5U);
        if ((changes & 2U) != 0) id.field = pick_fields().entries;
        if ((changes & 4U) != 0) id.peerid = pick_peer_id();
        if ((changes & 8U) != 0) {
            id.clear_ipports();
            for (std::uint8_t i = 0, count = in_.byte() % 3U; i < count; ++i) id.add_ipport(pick_address());
        }
        return id;
    }

    ipport pick_address() {
        const std::uint8_t choice = in_.byte();
        if (choice < 0xE0 && !known_.addresses.empty()) return known_.addresses[choice % known_.addresses.size()];
        return {in_.u32(), static_cast<std::uint16_t>(in_.u32()), static_cast<std::uint16_t>(number())};
    }

    intarray pick_fields() {
        const std::uint8_t choice = in_.byte();
        if (choice < 0xE0) return known_fields[choice % known_fields.size()];
        intarray fields;
        for (std::uint8_t i = 0, count = in_.byte() % 7U; i < count; ++i) fields.add_aint(number());
        return fields;
    }

    std::string pick_peer_id() {
        const std::uint8_t choice = in_.byte();
        if (choice < 0xE0 && !known_.peer_ids.empty()) return known_.peer_ids[choice % known_.peer_ids.size()];
        const const_bytes taken = in_.take(in_.byte() % 40U);
        return {taken.begin(), taken.end()};
    }

private:
    static bool is_header(std::string_view name) {
        return name == "version" || name == "sequence" || name == "length" || name == "commandid";
    }

    input_reader& in_;
    const palette& known_;
};

template <class Command>
std::vector<std::uint8_t> filled(command_filler& fill) {
    Command command;
    Command::fields(command, fill);
    return overlay::encode_command(command);
}

using command_maker = std::vector<std::uint8_t> (*)(command_filler&);

/// Every command class: first those that a node's connections carry, then the lookups, then the servers'.
constexpr std::array<command_maker, 25> command_makers{
    &filled<overlay::commandhandshakeresp>,
    &filled<overlay::commandismsgneed>,
    &filled<overlay::commandping>,
    &filled<overlay::commandpingresp>,
    &filled<overlay::commandpromote>,
    &filled<overlay::commandpromoteresp>,
    &filled<overlay::commandsnjoin>,
    &filled<overlay::commandsnquit>,
    &filled<overlay::commandismsgneedresp>,
    &filled<overlay::commandmsg>,
    &filled<overlay::commandpeercmdstatistic>,
    &filled<overlay::commandquit>,
    &filled<overlay::commandchangesn>,
    &filled<overlay::commandgetsn>,
    &filled<overlay::commandgetsnresp>,
    &filled<overlay::commandrelaygetsn>,
    &filled<overlay::commandrelaygetsnresp>,
    &filled<overlay::commandhandshake>,
    &filled<overlay::commandqueryfield>,
    &filled<overlay::commandqueryallfield>,
    &filled<overlay::commandquerynewfield>,
    &filled<overlay::commandqueryfieldresp>,
    &filled<overlay::commandsnstatistic>,
    &filled<overlay::commandsnstate>,
    &filled<overlay::commandservercontrol>,
};

/// Hears a peer-SN lookup's result, which must come at most once.
struct lookup_callback final : IGetSnCallBack {
    void OnGetSn(const std::set<netid>& /*sns*/) override {
        if (++heard > 1) finding("a lookup's callback heard twice");
    }
    int heard = 0;
};

struct message_listener final : overlay_message_handler {
    void on_overlay_message(std::string /*text*/) override { ++heard; }
    int heard = 0;
};

enum class record : std::uint8_t {
    command,
    damaged_command,
    raw_payload,
    open_session,
    close_session,
    stray_packet,
    replay,
    pass_time,
    peer_behaviour,
    owner_call,
    statistics_order,
    count
};

/// The process's component for one input: the overlay, its servers in memory and the fake peers around it.
class world final : datagram_link {
public:
    explicit world(const setup& chosen)
        : chosen_(chosen), clock_(1'000'000s), loop_([this] { return clock_.uptime(); }), start_(clock_.uptime()) {
        set_async_framework(loop_.framework());
        replace_datagram_link(this);
        write_settings(chosen_);
        configuration_->set("p2p_network", "enable_version", 3);
        host_services::instance().attach(*provider_, zr_pmap(configuration_));
        make_peers();
        install_servers();
        keepalive_interval_ = std::max(milliseconds(std::chrono::seconds(chosen_.times.ping)) / 2, milliseconds(1s));
        next_keepalive_ = clock_.uptime() + keepalive_interval_;

        ZrP2pNetworkInterface::Instance().Start();
        pump();
        take_role();
    }

    world(const world&) = delete;
    world& operator=(const world&) = delete;

    ~world() {
        ZrP2pNetworkInterface::Instance().Stop();
        settle();
        ZrP2pNetworkInterface::Destroy();
        settle();
        NetworkEventRecorder::Destroy();
        host_services::instance().detach();
        check_all_gone();
        replace_datagram_link(nullptr);
        release_async_framework();
    }

    void run(input_reader& in) {
        for (std::size_t done = 0; done < max_records && !in.empty(); ++done) play(in);
        advance(std::chrono::seconds(in.byte()));
    }

private:
    // --- The world's making ---

    fake_peer& add_peer(const netid& id, ip_endpoint at, peer_kind kind) {
        auto& made = *peers_.emplace_back(std::make_unique<fake_peer>());
        made.id = id;
        made.at = at;
        made.kind = kind;
        return made;
    }

    /// SNs of the home field at every level, two leaves of it and one of a neighbouring field, the SSN for the nodes
    /// that are not it, and a stranger.
    void make_peers() {
        const auto at = [](int third, int fourth) {
            return ip_endpoint{{{127, 0, static_cast<std::uint8_t>(third), static_cast<std::uint8_t>(fourth)}}, 15555};
        };
        if (fuzzed_role != node_role::ssn)
            add_peer(make_netid(home_field, 0, ssn_peer_id, ssn_address), ssn_address, peer_kind::ssn);
        for (int i = 1; i <= 3; ++i)
            add_peer(make_netid(home_field, 2, "0000000000sn-l2-" + std::to_string(i), at(2, i)), at(2, i),
                     peer_kind::sn);
        for (int i = 1; i <= 2; ++i)
            add_peer(make_netid(home_field, 1, "0000000000sn-l1-" + std::to_string(i), at(2, 10 + i)), at(2, 10 + i),
                     peer_kind::sn);
        for (int i = 1; i <= 2; ++i)
            add_peer(make_netid(home_field, 0, "0000000000sn-l0-" + std::to_string(i), at(2, 20 + i)), at(2, 20 + i),
                     peer_kind::sn);
        add_peer(make_netid(home_field, 3, "000000000leaf-a", at(3, 1)), at(3, 1), peer_kind::child);
        // Behind a NAT: the address it reports is not the one that it is seen at.
        add_peer(make_netid(home_field, 3, "000000000leaf-b", {{{10, 1, 1, 1}}, 15555}), at(3, 2), peer_kind::child);
        add_peer(make_netid({1, 2, 4}, 3, "000000000leaf-c", at(3, 3)), at(3, 3), peer_kind::child);
        add_peer(make_netid({4, 5}, 1, "0000000stranger", stranger_address), stranger_address, peer_kind::stranger);
    }

    void install_servers() {
        SessionManager::Instance(SessionManager::receiver_thread::not_owned);
        FqsClient::Instance([this] { return field_query_device(); });
        ReportStatisticClient::Instance([this] { return statistics_device(); });
    }

    std::unique_ptr<asyn_tcp_device> field_query_device() {
        auto script = std::make_shared<stream_script>();
        script->refuses = chosen_.field_query_fault == 2;
        script->respond = [this](const_bytes command) { return field_query_answer(command); };
        return std::make_unique<scripted_stream>(std::move(script));
    }

    std::vector<std::uint8_t> field_query_answer(const_bytes command) {
        if (chosen_.field_query_fault == 1) return {};
        if (chosen_.field_query_fault == 3) return field_answer({});
        if (chosen_.field_query_fault == 4) {
            overlay::commandquit other;
            return overlay::encode_command(other);
        }
        const auto id = overlay::peek_command_id(command);
        if (id == static_cast<std::uint16_t>(overlay::overlay_command_id::query_all_field))
            return field_answer(all_fields());
        return field_answer(own_fields());
    }

    std::vector<intarray> own_fields() const {
        if (fuzzed_role == node_role::leaf && chosen_.variant == 1) return {home_field, intarray{1, 2}};
        if (fuzzed_role == node_role::leaf && chosen_.variant == 2) return {intarray{1, 2, 4}};
        // Several lists: the node takes the first and keeps its level, which places it above the leaves.
        if (fuzzed_role == node_role::sn && chosen_.variant != 0) return {home_field, intarray{9}};
        return {home_field};
    }

    std::vector<intarray> all_fields() const {
        switch (chosen_.variant) {
        case 1: return {home_field, intarray{1, 2, 4}, intarray{1, 5}};
        case 2: return {home_field, home_field, intarray{}};
        case 3: return {home_field, intarray{2, 1}, intarray{1, 2, 3, 4}};
        default: return {home_field};
        }
    }

    std::unique_ptr<asyn_tcp_device> statistics_device() {
        statistics_ = std::make_shared<stream_script>();
        return std::make_unique<scripted_stream>(statistics_);
    }

    /// Brings the node from its join to the role that the fuzzer plays.
    void take_role() {
        if (fuzzed_role == node_role::sn && chosen_.variant == 0) promote_by_sn();
        if (fuzzed_role == node_role::leaf) return;
        // The SSN takes children at every level, one of each in turn; an SN those of the level below it.
        std::vector<fake_peer*> children;
        const auto of_level = [&](std::size_t level) {
            for (const auto& peer : peers_)
                if (peer->kind != peer_kind::ssn && peer->kind != peer_kind::stranger && peer->id.level == level)
                    children.push_back(peer.get());
        };
        if (fuzzed_role == node_role::ssn) {
            for (const std::size_t level : {3U, 2U, 0U, 1U}) {
                const std::size_t before = children.size();
                of_level(level);
                children.resize(std::min(children.size(), before + 1));
            }
        } else {
            of_level(std::size_t{own_level()} + 1);
        }
        children.resize(std::min<std::size_t>(children.size(), chosen_.first_children));
        for (fake_peer* child : children) {
            child->keeps_alive = chosen_.children_keep_alive;
            open(*child, handshake_of(*child));
        }
        pump();
    }

    /// The SN that the leaf dialled first promotes it, naming the SNs one level up as its new parents.
    void promote_by_sn() {
        for (const auto& peer : peers_) {
            if (peer->kind != peer_kind::sn || peer->id.level != 2 || peer->usable().empty()) continue;
            overlay::commandpromote promote;
            promote.yournewlevel = 2;
            for (const auto& parent : peers_)
                if (parent->kind == peer_kind::sn && parent->id.level == 1) promote.yourparentsn.push_back(parent->id);
            send(*peer, *peer->usable().front(), overlay::encode_command(promote));
            pump();
            return;
        }
    }

    std::vector<std::uint8_t> handshake_of(const fake_peer& peer) const {
        overlay::commandhandshake handshake;
        handshake.mynetid = peer.id;
        handshake.tcpport = chosen_.children_reachable ? listening_port() : std::uint16_t{1};
        return overlay::encode_command(handshake);
    }

    static std::uint8_t own_level() {
        const LocalNodeInfo* local = singleton<LocalNodeInfo>::instance();
        return local ? local->global_netid.level : 0;
    }

    static std::uint16_t listening_port() {
        const TcpListener* listener = TcpListener::existing();
        return listener ? listener->local_port() : 0;
    }

    // --- The framework and the link ---

    /// Runs all that is ready. A restart deletes the servers' clients and the session manager, and the overlay makes
    /// them anew: they are put back first, still in memory.
    void settle() {
        while (loop_.poll()) reinstall();
        reinstall();
    }

    void reinstall() {
        if (!TcpListener::existing()) return; // stopped: nothing may come back
        if (!SessionManager::existing()) SessionManager::Instance(SessionManager::receiver_thread::not_owned);
        if (!FqsClient::existing()) FqsClient::Instance([this] { return field_query_device(); });
        if (!ReportStatisticClient::existing()) ReportStatisticClient::Instance([this] { return statistics_device(); });
    }

    int send_to(const_bytes datagram, ip_endpoint destination) override {
        if (datagram.size() < udp_socket::channel_size ||
            load_little_endian<udp_channel>(datagram) != udp_channel::overlay)
            finding("a datagram off the overlay's channel");
        outbox_.emplace_back(destination, std::vector<std::uint8_t>(datagram.begin(), datagram.end()));
        if (const auto packet = read_session_packet(datagram.subspan(udp_socket::channel_size))) {
            if (node_headers_.size() == kept_datagrams) node_headers_.pop_front();
            node_headers_.push_back(packet->header);
        }
        return static_cast<int>(datagram.size());
    }

    static bool is_self(ip_endpoint to) { return to.port == own_port && (to.ip == loopback || to.ip == own_ip()); }

    /// Until nothing moves: the node's datagrams reach their peers, or itself, and the answers come back.
    void pump() {
        for (int round = 0;; ++round) {
            settle();
            if (outbox_.empty() && inbox_.empty()) return;
            if (round == max_rounds) finding("the node and its peers never stop talking");
            auto sent = std::exchange(outbox_, {});
            for (auto& [to, bytes] : sent) route(to, bytes);
            auto arriving = std::exchange(inbox_, {});
            for (const auto& [from, bytes] : arriving) deliver_datagram(bytes, from);
        }
    }

    void route(ip_endpoint to, const std::vector<std::uint8_t>& datagram) {
        if (is_self(to)) {
            inbox_.emplace_back(to, datagram);
            return;
        }
        fake_peer* peer = find_peer(to);
        if (!peer && chosen_.answer_strangers && peers_.size() < max_peers) {
            peer = &add_peer(make_netid(home_field, 2, "000000000dyn-" + std::to_string(peers_.size()), to), to,
                             peer_kind::sn);
        }
        const auto packet = read_session_packet(const_bytes(datagram).subspan(udp_socket::channel_size));
        if (!peer || !packet) return;
        const session_header header = packet->header;
        switch (packet->kind) {
        case session_packet_kind::connect: return on_connect(*peer, header);
        case session_packet_kind::data: return on_data(*peer, header, packet->payload);
        case session_packet_kind::acknowledgement: return on_acknowledgement(*peer, header);
        case session_packet_kind::close:
            if (session* closed = peer->by_own(header.b)) closed->open = false;
            return;
        }
    }

    fake_peer* find_peer(ip_endpoint at) const {
        const auto found = std::ranges::find_if(peers_, [&](const auto& peer) { return peer->at == at; });
        return found == peers_.end() ? nullptr : found->get();
    }

    /// A repeated connect gets the session that its first copy made. The same socket id with another request is a
    /// new socket: a restarted overlay numbers its sockets from the beginning again.
    void on_connect(fake_peer& peer, session_header header) {
        if (!peer.answers_connects) return;
        session* known = peer.by_node(header.a);
        if (known && known->connect_seq != header.c) {
            known->open = false;
            known->theirs = 0;
            known = nullptr;
        }
        if (!known) {
            session made;
            made.mine = next_id_++;
            made.theirs = header.a;
            made.connect_seq = header.c;
            known = &peer.add(std::move(made));
        }
        transmit(peer, {known->mine, header.a, header.c});
    }

    /// As the session protocol has it: data for a socket of the peer is acknowledged, then taken once, and only from
    /// the socket's own peer.
    void on_data(fake_peer& peer, session_header header, const_bytes payload) {
        session* at = peer.by_own(header.b);
        if (!peer.acknowledges || !at) return;
        if (header.c != 0) transmit(peer, header);
        if (at->theirs != header.a || !at->take_once(header.c)) return;
        const std::unique_ptr<message> command = overlay::make_command(payload);
        if (command && peer.replies) answer(peer, *at, *command);
    }

    void on_acknowledgement(fake_peer& peer, session_header header) {
        // The node accepting the peer's connect: its socket id is the a of the answer.
        const auto dialled = std::ranges::find_if(peer.sessions, [&](const session& held) {
            return held.open && held.theirs == 0 && held.connect_seq == header.c && held.mine == header.b;
        });
        if (dialled == peer.sessions.end()) return;
        dialled->theirs = header.a;
        if (!dialled->first_command.empty()) send(peer, *dialled, std::exchange(dialled->first_command, {}));
    }

    void transmit(fake_peer& peer, session_header header, const_bytes payload = {}) {
        std::vector<std::uint8_t> datagram(udp_socket::channel_size + session_header::wire_size + payload.size());
        const mutable_bytes room(datagram);
        store_little_endian(room, udp_channel::overlay);
        write_session_header(room.subspan(udp_socket::channel_size), header);
        copy_bytes(room.subspan(udp_socket::channel_size + session_header::wire_size), payload);
        if (peer_sent_.size() == kept_datagrams) peer_sent_.pop_front();
        peer_sent_.emplace_back(peer.at, datagram);
        inbox_.emplace_back(peer.at, std::move(datagram));
    }

    void send(fake_peer& peer, const session& at, const_bytes payload) {
        transmit(peer, {at.mine, at.theirs, next_sequence_++}, payload.first(std::min(payload.size(), max_payload)));
    }

    template <class Command>
        requires std::derived_from<Command, message>
    void send(fake_peer& peer, const session& at, Command& command) {
        send(peer, at, overlay::encode_command(command));
    }

    void open(fake_peer& peer, std::vector<std::uint8_t> first_command = {}) {
        session made;
        made.mine = next_id_++;
        made.connect_seq = next_sequence_++;
        made.first_command = std::move(first_command);
        const session& dialling = peer.add(std::move(made));
        transmit(peer, {dialling.mine, 0, dialling.connect_seq});
    }

    // --- How the peers answer, as live ones would ---

    /// The fake SNs that serve `target`, as the overlay would name them.
    std::vector<netid> sns_for(const netid& target) const {
        std::vector<netid> found;
        const intarray key = responsible_key(target);
        const std::size_t level = target.level == 0 ? 0 : target.level - 1U;
        for (const auto& peer : peers_) {
            if (found.size() == ZrNode::sns_per_node) break;
            const netid& id = peer->id;
            if (peer->kind == peer_kind::ssn || !overlay::is_sn(id) || id.level != level ||
                id.fields_to_level() != key || id.peerid == target.peerid)
                continue;
            found.push_back(id);
        }
        return found;
    }

    /// The fake SNs beside `target`: of its level and under the same parent.
    std::vector<netid> siblings_of(const netid& target, std::size_t room) const {
        std::vector<netid> found;
        for (const auto& peer : peers_) {
            if (found.size() == room) break;
            const netid& id = peer->id;
            if (overlay::is_sn(id) && id.level == target.level && id.parent_fields() == target.parent_fields() &&
                id.peerid != target.peerid && peer->kind != peer_kind::ssn)
                found.push_back(id);
        }
        return found;
    }

    template <class Answer>
    void fill_lookup_answer(const fake_peer& peer, const netid& requested, Answer& reply) const {
        const std::vector<netid> sns = sns_for(requested);
        reply.requestnetid = requested;
        for (const netid& sn : sns) reply.requestsn.push_back(sn);
        if (requested.field.empty() || sns.empty())
            reply.result = 2;
        else
            reply.result = peer.kind == peer_kind::ssn && chosen_.field_hop ? 0 : 1;
    }

    void answer(fake_peer& peer, session& at, const message& command) {
        using namespace overlay;
        if (const auto* request = dynamic_cast<const commandgetsn*>(&command)) {
            commandgetsnresp reply;
            fill_lookup_answer(peer, request->requestnetid, reply);
            return send(peer, at, reply);
        }
        if (const auto* relayed = dynamic_cast<const commandrelaygetsn*>(&command)) {
            commandrelaygetsnresp reply;
            fill_lookup_answer(peer, relayed->requestnetid, reply);
            reply.relaytimes = relayed->relaytimes != 0 ? static_cast<std::uint8_t>(relayed->relaytimes - 1) : 0;
            return send(peer, at, reply);
        }
        if (const auto* handshake = dynamic_cast<const commandhandshake*>(&command)) {
            commandhandshakeresp reply;
            reply.mynetid = peer.id;
            reply.yournetid = handshake->mynetid;
            if (chosen_.behind_nat) reply.yournetid.clear_ipports();
            // A sibling at the top is told no SNs.
            if (handshake->mynetid.level != 0)
                for (const netid& sn : sns_for(handshake->mynetid)) reply.yoursn.push_back(sn);
            return send(peer, at, reply);
        }
        if (const auto* ping = dynamic_cast<const commandping*>(&command)) {
            commandpingresp reply;
            reply.mynetid = peer.id;
            if (ping->needsnlist != 0)
                for (const netid& sn : sns_for(ping->netid)) reply.yoursnlist.push_back(sn);
            if (ping->needsibilinglist != 0)
                for (const netid& sibling :
                     siblings_of(ping->netid, ZrNode::ping_answer_netids - reply.yoursnlist.size()))
                    reply.yoursibilinglist.push_back(sibling);
            reply.sibilingfinish = 1;
            return send(peer, at, reply);
        }
        if (const auto* offer = dynamic_cast<const commandismsgneed*>(&command)) {
            commandismsgneedresp reply;
            reply.msgid = offer->msgid;
            return send(peer, at, reply);
        }
        if (const auto* promote = dynamic_cast<const commandpromote*>(&command)) {
            commandpromoteresp reply;
            send(peer, at, reply);
            if (peer.plays_along) become_sn(peer, at, promote->yournewlevel);
        }
    }

    /// A promoted peer leaves the node as its SN and comes back as an SN one level up.
    void become_sn(fake_peer& peer, session& at, std::uint8_t level) {
        overlay::commandquit quit;
        send(peer, at, quit);
        peer.id.level = level;
        peer.kind = peer_kind::sn;
        open(peer, handshake_of(peer));
    }

    // --- Time ---

    void advance(milliseconds span) {
        const milliseconds end = std::min(clock_.uptime() + span, start_ + max_simulated_time);
        pump();
        while (clock_.uptime() < end) {
            const milliseconds left = end - clock_.uptime();
            const auto to_timer = std::chrono::ceil<milliseconds>(loop_.time_to_next_timer().value_or(left));
            const milliseconds to_keepalive = next_keepalive_ - clock_.uptime();
            clock_.advance(std::max(std::min({left, to_timer, to_keepalive}), 1ms));
            if (clock_.uptime() >= next_keepalive_) {
                next_keepalive_ += keepalive_interval_;
                keep_alive();
            }
            pump();
        }
    }

    /// The peers that the input keeps alive ping the node, as children and siblings do.
    void keep_alive() {
        for (const auto& peer : peers_) {
            if (!peer->keeps_alive) continue;
            const std::vector<session*> usable = peer->usable();
            if (usable.empty()) continue;
            overlay::commandping ping;
            ping.netid = peer->id;
            ping.needsnlist = 1;
            ping.needsibilinglist = overlay::is_sn(peer->id) ? 1 : 0;
            ping.needsncache = 1;
            send(*peer, *usable.back(), ping);
        }
    }

    // --- The records ---

    palette current_palette() const {
        palette known;
        known.listening_port = listening_port();
        if (const LocalNodeInfo* local = singleton<LocalNodeInfo>::instance())
            known.netids.push_back(local->global_netid);
        if (const ZrP2pNetwork* network = ZrP2pNetwork::existing())
            for (const auto& [key, node] : network->nodes()) known.netids.push_back(node->own_netid());
        for (const auto& peer : peers_) {
            known.netids.push_back(peer->id);
            known.addresses.emplace_back(peer->at.ip.network_order(), peer->at.port, 0);
            known.peer_ids.push_back(peer->id.peerid);
        }
        known.addresses.emplace_back(own_ip().network_order(), own_port, known.listening_port);
        known.addresses.emplace_back(loopback.network_order(), own_port, 0);
        known.peer_ids.emplace_back(own_peer_id);
        known.peer_ids.emplace_back(ssn_peer_id);
        known.peer_ids.emplace_back();
        return known;
    }

    fake_peer& pick_peer(std::uint8_t choice) { return *peers_[choice % peers_.size()]; }

    static session* pick_session(fake_peer& peer, std::uint8_t choice) {
        const std::vector<session*> usable = peer.usable();
        return usable.empty() ? nullptr : usable[usable.size() - 1 - choice % usable.size()];
    }

    std::vector<std::uint8_t> make_command(input_reader& in) {
        const palette known = current_palette();
        command_filler fill(in, known);
        return command_makers[in.byte() % command_makers.size()](fill);
    }

    void play(input_reader& in) {
        const auto kind = static_cast<record>(in.byte() % static_cast<std::uint8_t>(record::count));
        switch (kind) {
        case record::command: send_command(in, false); break;
        case record::damaged_command: send_command(in, true); break;
        case record::raw_payload: {
            fake_peer& peer = pick_peer(in.byte());
            const const_bytes raw = in.take(in.byte() % 64U);
            if (session* at = pick_session(peer, in.byte())) send(peer, *at, raw);
            break;
        }
        case record::open_session: open_session(in); break;
        case record::close_session: {
            fake_peer& peer = pick_peer(in.byte());
            if (session* at = pick_session(peer, in.byte())) {
                at->open = false;
                transmit(peer, {0, at->theirs, 0});
            }
            break;
        }
        case record::stray_packet: stray_packet(in); break;
        case record::replay:
            if (!peer_sent_.empty()) {
                const auto& [from, bytes] = peer_sent_[in.byte() % peer_sent_.size()];
                inbox_.emplace_back(from, bytes);
            }
            break;
        case record::pass_time: pass_time(in.byte()); break;
        case record::peer_behaviour: {
            fake_peer& peer = pick_peer(in.byte());
            const std::uint8_t flags = in.byte();
            peer.answers_connects = (flags & 1U) == 0;
            peer.acknowledges = (flags & 2U) == 0;
            peer.replies = (flags & 4U) == 0;
            peer.keeps_alive = (flags & 8U) != 0;
            peer.plays_along = (flags & 16U) == 0;
            break;
        }
        case record::owner_call: owner_call(in); break;
        case record::statistics_order: statistics_order(in); break;
        case record::count: break;
        }
        pump();
    }

    void send_command(input_reader& in, bool damaged) {
        fake_peer& peer = pick_peer(in.byte());
        const std::uint8_t choice = in.byte();
        std::vector<std::uint8_t> bytes = make_command(in);
        if (damaged && !bytes.empty()) damage(in, bytes);
        if (session* at = pick_session(peer, choice)) send(peer, *at, bytes);
    }

    static void damage(input_reader& in, std::vector<std::uint8_t>& bytes) {
        const std::uint8_t how = in.byte();
        const std::size_t at = (std::size_t{in.byte()} * bytes.size()) / 256;
        switch (how % 4) {
        case 0: bytes.resize(at); break;
        case 1: bytes[at] ^= static_cast<std::uint8_t>(in.byte() | 1U); break;
        case 2:
            if (bytes.size() >= 12) store_little_endian(mutable_bytes(bytes).subspan(8), in.u32());
            break;
        default:
            if (at + 4 <= bytes.size()) store_little_endian(mutable_bytes(bytes).subspan(at), in.u32());
            break;
        }
    }

    /// A peer dials the node, with a first command: a handshake, an SN lookup, a relayed one, any, or none.
    void open_session(input_reader& in) {
        fake_peer& peer = pick_peer(in.byte());
        const std::uint8_t first = in.byte();
        std::vector<std::uint8_t> command;
        switch (first % 5) {
        case 0: break;
        case 1: command = handshake_of(peer); break;
        case 2: {
            const palette known = current_palette();
            command_filler fill(in, known);
            overlay::commandgetsn request;
            request.requestnetid = fill.pick_netid();
            fill("unusablesn", request.unusablesn);
            command = overlay::encode_command(request);
            break;
        }
        case 3: {
            const palette known = current_palette();
            command_filler fill(in, known);
            command = filled<overlay::commandrelaygetsn>(fill);
            break;
        }
        default: command = make_command(in); break;
        }
        if ((first & 0x80U) != 0 && first % 5 == 1) peer.keeps_alive = true;
        open(peer, std::move(command));
    }

    /// A session header of ids in play, or any, with a payload or none, from a peer or from nowhere known.
    void stray_packet(input_reader& in) {
        fake_peer& peer = pick_peer(in.byte());
        const std::uint8_t choice = in.byte();
        const auto pick = [&](std::uint32_t in_play) {
            const std::uint8_t which = in.byte();
            if (which < 0x20) return std::uint32_t{0};
            return which < 0xC0 ? in_play : in.u32();
        };
        const session* at = pick_session(peer, choice);
        const session_header node_side =
            node_headers_.empty() ? session_header{} : node_headers_[choice % node_headers_.size()];
        session_header header;
        header.a = pick(at ? at->mine : node_side.b);
        header.b = pick(at ? at->theirs : node_side.a);
        header.c = pick(node_side.c);
        const const_bytes payload = in.take(in.byte() % 24U);
        std::vector<std::uint8_t> datagram(udp_socket::channel_size + session_header::wire_size + payload.size());
        const mutable_bytes room(datagram);
        store_little_endian(room, udp_channel::overlay);
        write_session_header(room.subspan(udp_socket::channel_size), header);
        copy_bytes(room.subspan(udp_socket::channel_size + session_header::wire_size), payload);
        inbox_.emplace_back((choice & 0x80U) != 0 ? stranger_address : peer.at, std::move(datagram));
    }

    void pass_time(std::uint8_t amount) {
        milliseconds span = amount * 50ms;
        if (amount >= 0x80) span = (amount - 0x7F) * 1s;
        if (amount >= 0xE0) span = (amount - 0xDF) * 20s;
        advance(span);
    }

    /// What the transfer layer and the host ask of the overlay.
    void owner_call(input_reader& in) {
        ZrP2pNetworkInterface& overlay_entry = ZrP2pNetworkInterface::Instance();
        const palette known = current_palette();
        command_filler fill(in, known);
        switch (in.byte() % 7) {
        case 0: {
            auto& callback = *callbacks_.emplace_back(std::make_unique<lookup_callback>());
            const netid peer = fill.pick_netid();
            overlay_entry.GetPeerSn(peer, &callback, in.byte() % 8U);
            break;
        }
        case 1: overlay_entry.CancelGetPeerSn(in.byte() % 8U); break;
        case 2: {
            std::vector<intarray> receivers;
            for (std::uint8_t i = 0, count = in.byte() % 3U; i < count; ++i) receivers.push_back(fill.pick_fields());
            std::string text;
            fill("msg", text);
            const std::uint32_t id = fill.number(), lifetime = fill.number();
            overlay_entry.PostOverlayMessage(id, static_cast<std::uint16_t>(in.byte() % 4U), std::move(text),
                                             std::move(receivers), lifetime);
            break;
        }
        case 3: {
            const intarray fields = fill.pick_fields();
            overlay_entry.PostPromote(overlay::dotted_list_text(fields).value_or(""), fill.pick_peer_id());
            break;
        }
        case 4: {
            const std::uint8_t which = in.byte();
            overlay_entry.PostRegisterHandler(which % 4U, &listeners_[(which >> 2U) & 1U]);
            break;
        }
        case 5: {
            const std::uint8_t which = in.byte();
            overlay_entry.PostUnregisterHandler(which % 4U, &listeners_[(which >> 2U) & 1U]);
            break;
        }
        default: {
            std::vector<netid> sns, children;
            netid own;
            ipport address;
            overlay_entry.GetLocalNetId(own);
            overlay_entry.GetSnList(sns);
            overlay_entry.GetSnList2(sns);
            overlay_entry.GetNodeList(children);
            overlay_entry.GetNodeAddress(children.empty() ? own : children[in.byte() % children.size()], address);
            break;
        }
        }
    }

    /// The statistics server's answer on its connection, when the node has one: mostly a control order from the
    /// input, else any command, sometimes damaged.
    void statistics_order(input_reader& in) {
        const std::uint8_t choice = in.byte();
        std::vector<std::uint8_t> order;
        if ((choice & 0x0FU) != 0) {
            const palette known = current_palette();
            command_filler fill(in, known);
            order = filled<overlay::commandservercontrol>(fill);
        } else {
            order = make_command(in);
        }
        if ((choice & 0xF0U) == 0 && !order.empty()) damage(in, order);
        if (statistics_) statistics_->say(order);
    }

    // --- The end ---

    void check_all_gone() const {
        const std::array<std::pair<bool, const char*>, 14> left{{
            {ZrP2pNetworkInterface::existing() != nullptr, "the overlay's entry"},
            {ZrP2pNetwork::existing() != nullptr, "the network object"},
            {SessionManager::existing() != nullptr, "the session manager"},
            {FqsClient::existing() != nullptr, "the field-query client"},
            {ReportStatisticClient::existing() != nullptr, "the statistics client"},
            {TcpListener::existing() != nullptr, "the TCP listener"},
            {DeleteObjManager::existing() != nullptr, "the lookups' manager"},
            {MeRelayManager::existing() != nullptr, "the relayed lookups' manager"},
            {MessageHandler::existing() != nullptr, "the message store"},
            {P2pNetworkStat::existing() != nullptr, "the overlay statistics"},
            {CmdStatisticRecorder::existing() != nullptr, "the command statistics"},
            {singleton<SnCache>::instance() != nullptr, "the SN cache"},
            {singleton<P2pNetWorkSetting>::instance() != nullptr, "the settings record"},
            {singleton<LocalNodeInfo>::instance() != nullptr, "the node record"},
        }};
        for (const auto& [alive, what] : left) {
            if (!alive) continue;
            std::fprintf(stderr, "overlay_node: %s outlived the overlay's stop\n", what);
            std::abort();
        }
        if (loop_.time_to_next_timer()) finding("a timer outlived the overlay's stop");
    }

    setup chosen_;
    test::manual_clock clock_;
    host::event_loop loop_;
    milliseconds start_;
    com_ptr<host::service_provider> provider_ = make_com<host::service_provider>();
    com_ptr<host::property_map> configuration_ = make_com<host::property_map>();
    std::vector<std::unique_ptr<fake_peer>> peers_;
    std::deque<std::pair<ip_endpoint, std::vector<std::uint8_t>>> outbox_, inbox_, peer_sent_;
    std::deque<session_header> node_headers_;
    std::shared_ptr<stream_script> statistics_;
    std::vector<std::unique_ptr<lookup_callback>> callbacks_;
    std::array<message_listener, 2> listeners_;
    std::uint32_t next_id_ = first_fake_id;
    std::uint32_t next_sequence_ = first_fake_sequence;
    milliseconds keepalive_interval_{};
    milliseconds next_keepalive_{};
};

} // namespace
} // namespace vantrel

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    vantrel::overlay::register_overlay_messages();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vantrel::fuzz::input_reader in({data, size});
    const std::uint8_t first = in.byte(), second = in.byte();
    {
        vantrel::world simulated(vantrel::setup(first, second));
        simulated.run(in);
    }
    return 0;
}
