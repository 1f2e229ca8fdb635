// The byte streams that server SNs send to a node's server-SN link: a live session with its connections over streams
// in memory, and records that play the servers. They send raw bytes, or a header whose length fits the body that the
// input brings, in pieces as small as one byte; they take the node's sends in pieces, break streams, refuse connects,
// and the hand-set clock moves between them (reconnects, removals, keepalives). The node's own calls come in between.
//
// Besides the sanitizers' findings: the node keeps at most two server SNs chosen, hands on every payload it is sent in
// a session-packed command exactly as it came, and leaves no connection behind at its stop.
#include "foundation/async/framework_holder.h"
#include "foundation/base/little_endian.h"
#include "foundation/store/setting.h"
#include "foundation/store/stat_data.h"
#include "host/framework/event_loop.h"
#include "input_reader.h"
#include "overlay/common/local_node_info.h"
#include "overlay/common/p2p_network_setting.h"
#include "overlay/common/uniq_id_generator.h"
#include "overlay/servers/server_sn_frame_reader.h"
#include "overlay/servers/server_sn_session.h"
#include "overlay/servers/server_sn_text.h"
#include "overlay/stats/network_event_recorder.h"
#include "support/loop_stepping.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <vector>

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using fuzz::input_reader;

constexpr std::size_t max_records = 200;
constexpr std::size_t max_dials = 40;

[[noreturn]] void finding(const char* what) {
    std::fprintf(stderr, "server_sn_link: %s\n", what);
    std::abort();
}

/// The server's end of one stream.
struct far_end {
    std::deque<std::uint8_t> to_node;
    bool finished = false; ///< the node reads the end of the stream behind `to_node`
    std::uint32_t error = 0;
    std::size_t piece = 1;
    bool closed = false;
    /// Follows the framing of what was given, to know where a command may begin.
    server_sn_frame_reader mirror;
    bool at_boundary = true;
    io_request receive;
    io_request send;

    void serve() {
        if (receive && (error != 0 || finished || !to_node.empty())) {
            const mutable_bytes room = receive.window();
            const std::size_t count = std::min({room.size(), to_node.size(), piece});
            std::copy_n(to_node.begin(), count, room.begin());
            to_node.erase(to_node.begin(), to_node.begin() + static_cast<std::ptrdiff_t>(count));
            complete_pending(receive, {error, static_cast<std::uint32_t>(count)});
        }
        if (send) complete_pending(send, {error, static_cast<std::uint32_t>(std::min(send.window().size(), piece))});
    }
    void close() {
        closed = true;
        complete_pending(receive, {ECANCELED});
        complete_pending(send, {ECANCELED});
    }
};

class far_device final : public asyn_tcp_device {
public:
    explicit far_device(std::shared_ptr<far_end> end) : end_(std::move(end)) {}
    ~far_device() override { close(); }

    void connect(asyn_io_operation& operation, std::string_view, std::uint16_t, std::uint32_t) override {
        operation.set_type(operation_kind::connect);
        operation.complete({end_->error});
    }
    void recv(asyn_io_operation& operation) override {
        operation.set_type(operation_kind::receive);
        if (end_->receive) finding("two receives at once");
        end_->receive = operation.request();
        end_->serve();
    }
    void send(asyn_io_operation& operation) override {
        operation.set_type(operation_kind::send);
        if (end_->send) finding("two sends at once");
        end_->send = operation.request();
        end_->serve();
    }
    void close() override { end_->close(); }
    std::optional<ip_endpoint> get_local_address() const override { return std::nullopt; }
    std::optional<ip_endpoint> get_remote_address() const override { return std::nullopt; }

private:
    std::shared_ptr<far_end> end_;
};

class recording_receiver final : public IServerSnCallBack {
public:
    void on_message(const std::uint8_t* data, std::uint32_t length, const overlay::ipport& /*server*/) override {
        heard.emplace_back(reinterpret_cast<const char*>(data), length);
    }
    std::vector<std::string> heard;
};

overlay::netid server(std::uint8_t host) {
    overlay::netid id;
    id.field = {1, 5U << 16};
    id.level = 1;
    id.peerid = "SERVER" + std::to_string(host);
    id.add_ipport({0x0000000A | std::uint32_t{host} << 24, 7000, 8000});
    return id;
}

class world {
public:
    explicit world(std::uint8_t setup) : clock_(10s), loop_([this] { return clock_.uptime(); }) {
        set_async_framework(loop_.framework());
        auto& store = zrp2p::stat_data::instance();
        for (const char* name : {"ServerSnInfo", "RelaySnInfo", "P2pNetWork"})
            store.set_child(name, zrp2p::structured_data::create_structured_data());
        const int servers = 1 + setup % 3;
        for (int index = 0; index < servers; ++index)
            setting::set_string("ServerSnInfo", "ServerSnInfo_" + std::to_string(index),
                                server_sn_text(server(static_cast<std::uint8_t>(index + 1))));
        setting::set_int("ServerSnInfo", "ServerSnCount", servers);
        setting::set_int("ServerSnInfo", "ServerDomainCount", 1);
        setting::set_string("ServerSnInfo", "ServerDomainInfo_0", "0 9 5");
        setting::set_int("ServerSnInfo", "forced_tcp", (setup >> 2) & 1);
        // A name that does not resolve keeps the fall-back to the configuration host off the network.
        setting::set_string("ServerSnInfo", "ServerSnHost", "");
        overlay::netid& own = GetLocalNodeInfo().global_netid;
        own.field = {1, 0x10000, 4};
        own.level = 3;
        own.peerid = "0123456789ABCDEF";
        own.add_ipport({0x04030201, 15555, 5688});

        ServerSnSession::set_receiver(&receiver_);
        ServerSnSession::Instance([this](const std::string&, bool) -> std::unique_ptr<asyn_tcp_device> {
            if (ends_.size() >= max_dials) return nullptr;
            auto& end = ends_.emplace_back(std::make_shared<far_end>());
            end->error = refuse_next_ ? 10061 : 0;
            return std::make_unique<far_device>(end);
        }).Start();
        settle();
    }
    world(const world&) = delete;
    world& operator=(const world&) = delete;
    ~world() {
        ServerSnSession::existing()->Stop();
        ServerSnSession::Destroy();
        settle();
        for (const auto& end : ends_)
            if (!end->closed) finding("a connection outlived the stop");
        ServerSnSession::set_receiver(nullptr);
        NetworkEventRecorder::Destroy();
        P2pNetWorkSetting::destroy();
        UniqIDGenerator::destroy();
        LocalNodeInfo::destroy();
        release_async_framework();
    }

    void run(input_reader& in) {
        for (std::size_t i = 0; i < max_records && !in.empty(); ++i) {
            record(in);
            if (ServerSnSession::existing()->chosen().size() > 2) finding("more than two server SNs chosen");
        }
        advance(std::chrono::seconds(in.byte()) * 2);
    }

private:
    void settle() { test::run_until_idle(loop_); }

    void advance(std::chrono::milliseconds span) { test::advance(loop_, clock_, span); }

    far_end* pick(std::uint8_t choice) {
        if (ends_.empty()) return nullptr;
        return ends_[choice % ends_.size()].get();
    }

    static void give(far_end& end, const_bytes bytes) {
        end.to_node.insert(end.to_node.end(), bytes.begin(), bytes.end());
        while (!bytes.empty()) {
            const std::size_t count = std::min<std::size_t>(end.mirror.expected(), bytes.size());
            const auto outcome = end.mirror.take(bytes.first(count));
            bytes = bytes.subspan(count);
            end.at_boundary = outcome == server_sn_frame_reader::outcome::command;
            if (outcome == server_sn_frame_reader::outcome::too_long) break;
        }
        end.serve();
    }

    /// A whole command: the header with a length that fits the body, whose bytes the input brings.
    void give_framed(far_end& end, std::uint16_t id, const_bytes body) {
        std::vector<std::uint8_t> bytes(SsnBaseCmd::header_size + body.size());
        store_little_endian(std::span(bytes).first<4>(), SsnBaseCmd::current_version);
        store_little_endian(std::span(bytes).subspan<8, 4>(), static_cast<std::uint32_t>(body.size() + 2));
        store_little_endian(std::span(bytes).subspan<12, 2>(), id);
        std::ranges::copy(body, bytes.begin() + SsnBaseCmd::header_size);
        give(end, bytes);
    }

    void record(input_reader& in) {
        const std::uint8_t kind = in.byte();
        far_end* end = pick(in.byte());
        switch (kind % 9) {
        case 0: // raw bytes
            if (end) give(*end, in.take(in.byte()));
            break;
        case 1: give_command(in, end); break;
        case 2: give_payload(in, end); break;
        case 3: // the pieces in which the streams move
            if (end) {
                end->piece = 1 + in.byte();
                end->serve();
            }
            break;
        case 4: // a broken stream, or one put right
            if (end) {
                end->error = in.byte() % 2 ? 10054 : 0;
                end->serve();
            }
            break;
        case 5: // the server closes
            if (end) {
                end->finished = true;
                end->serve();
            }
            break;
        case 6: refuse_next_ = in.byte() % 2 == 1; break;
        case 7: send_from_node(in); break;
        case 8: advance(std::chrono::seconds(in.byte())); break;
        default: break;
        }
        settle();
    }

    /// A framed command of the ids that a node takes, or of another.
    void give_command(input_reader& in, far_end* end) {
        static constexpr std::array<std::uint16_t, 5> ids{100, 102, 108, 110, 104};
        const std::uint16_t id = ids[in.byte() % ids.size()];
        const std::size_t length = in.byte() + std::size_t{in.byte()} * 4;
        const const_bytes body = in.take(length);
        if (end) give_framed(*end, id, body);
    }

    /// A session-packed payload. On a stream in step it must come out as it went in.
    void give_payload(input_reader& in, far_end* end) {
        const const_bytes payload = in.take(in.byte());
        if (!end) return;
        const bool in_step = end->at_boundary && !end->closed && end->error == 0 && !end->finished;
        commandsessionpacked packed(1, std::string(text_of(payload)));
        const std::size_t heard_before = receiver_.heard.size();
        give(*end, encode_server_sn_command(packed));
        settle();
        if (!in_step || !end->to_node.empty() || end->closed) return;
        if (receiver_.heard.size() != heard_before + 1) finding("a payload was not handed on once");
        if (receiver_.heard.back() != packed.data) finding("a payload changed on its way");
    }

    void send_from_node(input_reader& in) {
        const const_bytes data = in.take(in.byte());
        ServerSnSession& session = *ServerSnSession::existing();
        const auto links = session.connections();
        if (!links.empty()) session.send_to_server_sn(data, links[in.byte() % links.size()]->server_address());
    }

    test::manual_clock clock_;
    host::event_loop loop_;
    std::vector<std::shared_ptr<far_end>> ends_;
    recording_receiver receiver_;
    bool refuse_next_ = false;
};

} // namespace
} // namespace vantrel

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vantrel::fuzz::input_reader in({data, size});
    const std::uint8_t setup = in.byte();
    {
        vantrel::world simulated(setup);
        simulated.run(in);
    }
    return 0;
}
