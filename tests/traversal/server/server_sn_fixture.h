// The server SNs of a remote peer, as the ways meet them in server-SN mode: a list that the server-SN session serves
// from its stored settings, and connections in memory whose far end the test plays.
#pragma once

#include "foundation/store/setting.h"
#include "overlay/common/local_node_info.h"
#include "overlay/common/p2p_network_setting.h"
#include "overlay/common/uniq_id_generator.h"
#include "overlay/entry/zr_p2p_network_interface.h"
#include "overlay/servers/server_dials.h"
#include "overlay/servers/server_sn_session.h"
#include "overlay/stats/network_event_recorder.h"
#include "traversal/broker/broker_fixture.h"
#include "traversal/server/server_sn_exchange.h"

#include <string>

namespace vantrel::test {

/// A server SN of the remote peer's domain, at 10.0.0.`host`.
inline overlay::netid server_sn(std::uint8_t host) {
    return server_at(host, 5);
}

class server_sn_fixture : public broker_fixture {
protected:
    server_sn_fixture() {
        ZrP2pNetworkInterface::Instance();
        remote.peer_id = "remote-peer-0001";
        remote.field_id = {1, 0x10000, 4};
        remote.level = 3;
        dials.piece = 5;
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
        store_server_sn_list(servers);
        setting::set_int("ServerSnInfo", "ServerSnVersion", 1);
        setting::set_int("ServerSnInfo", "ServerDomainCount", 1);
        setting::set_string("ServerSnInfo", "ServerDomainInfo_0", "0 9 5");
        ServerSnSession::Instance();
    }

    /// A fresh start for one case of a table: server SNs 1 to `count` serve the remote peer, no dial has been made yet,
    /// and the connects of the first `failing` will fail.
    void start_over(std::size_t count, std::size_t failing) {
        std::vector<overlay::netid> servers;
        for (std::size_t host = 1; host <= count; ++host) servers.push_back(server_sn(static_cast<std::uint8_t>(host)));
        know_server_sns(servers);
        dials.made.clear();
        dials.failing = failing;
    }

    /// The way made `count` dials, and has closed every one.
    void expect_every_dial_closed(std::size_t count) const {
        EXPECT_EQ(dials.made.size(), count);
        for (const server_dial& dial : dials.made) EXPECT_TRUE(dial.closed_by_the_node());
    }

    /// All that the way has sent on `dial` so far, as the server SN would take it: whole commands, each unwrapped to
    /// its payload. Bytes that make no whole command stay unread.
    std::vector<std::string> requests_on(server_dial& dial) {
        run_until_idle();
        return dial.payloads();
    }

    static std::string encoded(const extra_cmd& command) {
        std::string bytes(command.size(), '\0');
        command.encode(mutable_bytes(reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()));
        return bytes;
    }

    /// The server SN's answer, wrapped as it sends it.
    static byte_vector wrapped(const extra_cmd& command) {
        commandsessionpacked packed(77, encoded(command));
        return encode_server_sn_command(packed);
    }

    net_address remote;
    server_dials dials;
};

} // namespace vantrel::test
