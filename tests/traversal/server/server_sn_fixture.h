// The server SNs of a remote peer, as the ways meet them in server-SN mode: a list that the server-SN session serves
// from its stored settings, and connections in memory whose far end the test plays.
#pragma once

#include "foundation/store/setting.h"
#include "overlay/common/local_node_info.h"
#include "overlay/common/p2p_network_setting.h"
#include "overlay/common/uniq_id_generator.h"
#include "overlay/entry/zr_p2p_network_interface.h"
#include "overlay/servers/server_sn_frame_reader.h"
#include "overlay/servers/server_sn_session.h"
#include "overlay/servers/server_sn_text.h"
#include "overlay/stats/network_event_recorder.h"
#include "support/memory_stream_pair.h"
#include "traversal/broker/broker_fixture.h"
#include "traversal/server/server_sn_exchange.h"

#include <deque>
#include <optional>
#include <string>

namespace vantrel::test {

/// A server SN of the remote peer's domain, at 10.0.1.`host`, UDP port 7000 + host, TCP port 8000 + host.
inline overlay::netid server_sn(std::uint8_t host) {
    overlay::netid id;
    id.field = {1, 5 << 16};
    id.level = 1;
    id.peerid = "SERVER" + std::to_string(host);
    id.add_ipport({0x0001000A | std::uint32_t{host} << 24, static_cast<std::uint16_t>(7000 + host),
                   static_cast<std::uint16_t>(8000 + host)});
    return id;
}

/// One connection that a way opened to a server SN; the test is the server SN at its far end.
struct server_sn_dial {
    std::string peer_id;
    bool use_udp = false;
    std::string host; ///< where the way connected it
    std::uint16_t port = 0;
    memory_stream_pair streams;
    server_sn_frame_reader reader;
    byte_vector unread;

    /// Every send and receive of the way is cut into pieces of at most 5 bytes.
    server_sn_dial(std::string id, bool udp) : peer_id(std::move(id)), use_udp(udp), streams(printed_seed(), 5) {}

    bool closed_by_the_way() const { return streams.first->is_closed(); }
};

/// A stream in memory that notes where it was connected to.
class dialled_device final : public asyn_tcp_device {
public:
    dialled_device(std::unique_ptr<asyn_tcp_device> inner, server_sn_dial& dial)
        : inner_(std::move(inner)), dial_(dial) {}

    void connect(asyn_io_operation& operation, std::string_view host, std::uint16_t port, std::uint32_t flag) override {
        dial_.host = host;
        dial_.port = port;
        inner_->connect(operation, host, port, flag);
    }
    void recv(asyn_io_operation& operation) override { inner_->recv(operation); }
    void send(asyn_io_operation& operation) override { inner_->send(operation); }
    void close() override { inner_->close(); }
    std::optional<ip_endpoint> get_local_address() const override { return inner_->get_local_address(); }
    std::optional<ip_endpoint> get_remote_address() const override { return inner_->get_remote_address(); }

private:
    std::unique_ptr<asyn_tcp_device> inner_;
    server_sn_dial& dial_;
};

class server_sn_fixture : public broker_fixture {
protected:
    server_sn_fixture() {
        ZrP2pNetworkInterface::Instance();
        remote.peer_id = "remote-peer-0001";
        remote.field_id = {1, 0x10000, 4};
        remote.level = 3;
    }
    ~server_sn_fixture() override {
        ServerSnSession::Destroy();
        run_until_idle();
        ZrP2pNetworkInterface::Destroy();
        NetworkEventRecorder::Destroy();
        P2pNetWorkSetting::destroy();
        UniqIDGenerator::destroy();
        LocalNodeInfo::destroy();
    }

    /// The server-SN session serves these for the remote peer, in the order of their peer ids.
    static void know_server_sns(const std::vector<overlay::netid>& servers) {
        std::int32_t index = 0;
        for (const overlay::netid& id : servers)
            setting::set_string("ServerSnInfo", "ServerSnInfo_" + std::to_string(index++), server_sn_text(id));
        setting::set_int("ServerSnInfo", "ServerSnCount", index);
        setting::set_int("ServerSnInfo", "ServerSnVersion", 1);
        setting::set_int("ServerSnInfo", "ServerDomainCount", 1);
        setting::set_string("ServerSnInfo", "ServerDomainInfo_0", "0 9 5");
        ServerSnSession::Instance();
    }

    /// Records each connection; the first `failing_connects` of them fail to connect.
    server_sn_exchange::device_maker dialler() {
        return [this](const std::string& peer_id, bool use_udp) {
            server_sn_dial& made = dials.emplace_back(peer_id, use_udp);
            if (failing_connects > 0) {
                --failing_connects;
                made.streams.first->fail(10061);
            }
            return std::make_unique<dialled_device>(made.streams.first->device(), made);
        };
    }

    /// All that the way has sent on `dial` so far, as the server SN would take it: whole commands, each unwrapped to
    /// its payload (an empty text for a command of another kind). Bytes that make no whole command stay unread.
    std::vector<std::string> requests_on(server_sn_dial& dial) {
        run_until_idle();
        const byte_vector more = dial.streams.second->read();
        dial.unread.insert(dial.unread.end(), more.begin(), more.end());
        std::vector<std::string> requests;
        while (!dial.unread.empty()) {
            const std::size_t count = std::min<std::size_t>(dial.reader.expected(), dial.unread.size());
            const auto outcome = dial.reader.take(const_bytes(dial.unread).first(count));
            dial.unread.erase(dial.unread.begin(), dial.unread.begin() + static_cast<std::ptrdiff_t>(count));
            if (outcome != server_sn_frame_reader::outcome::command) continue;
            const std::unique_ptr<SsnBaseCmd> command = make_command_from_node(dial.reader.command());
            const auto* packed = dynamic_cast<const commandsessionpacked*>(command.get());
            requests.push_back(packed ? packed->data : std::string());
        }
        return requests;
    }

    /// The server SN's answer, wrapped as it sends it.
    static byte_vector wrapped(const extra_cmd& command) {
        std::string payload(command.size(), '\0');
        command.encode(mutable_bytes(reinterpret_cast<std::uint8_t*>(payload.data()), payload.size()));
        commandsessionpacked packed(77, std::move(payload));
        return encode_server_sn_command(packed);
    }

    static std::string encoded(const extra_cmd& command) {
        std::string bytes(command.size(), '\0');
        command.encode(mutable_bytes(reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()));
        return bytes;
    }

    net_address remote;
    std::deque<server_sn_dial> dials;
    std::size_t failing_connects = 0;
};

} // namespace vantrel::test
