#include "overlay/node/node_fixture.h"

#include <gmock/gmock.h>

namespace vantrel::test {
namespace {

using namespace std::chrono_literals;
using namespace overlay;

/// A leaf of field 1.2 and the SN it dials.
class node_connection_test : public node_test {
public:
    node_connection_test() : sn(peer(addressed({1, 2}, 1, "sn"))) { make_node(make_netid({1, 2}, 2, "own", 15555)); }

    int lines_starting(std::string_view start) const {
        const auto lines = events();
        return static_cast<int>(
            std::ranges::count_if(lines, [&](const std::string& line) { return line.starts_with(start); }));
    }

    fake_peer& sn;
};

TEST_F(node_connection_test, ConnectThatSucceedsWithNoBytesEstablishesAndHandshakes) {
    NodeConnection& connection = dial(sn);
    EXPECT_EQ(connection.state, connection_state::established);
    EXPECT_TRUE(logged("connect success, remote ip=127.0.0.1, port=" + std::to_string(sn.at.port)));
    ASSERT_EQ(sn.count_of<commandhandshake>(), 1u);
    const commandhandshake& handshake = *sn.last_of<commandhandshake>();
    EXPECT_EQ(handshake.mynetid, node->own_netid());
    EXPECT_EQ(handshake.tcpport, 0) << "no listener";
    EXPECT_TRUE(logged("send COMMAND_HANDSHAKE to:\r\n\tnetid={[1.2],1,sn,"));
}

TEST_F(node_connection_test, ConnectNeverAnsweredFailsOnceWithItsErrorCode) {
    sn.answers_connects = false;
    ASSERT_EQ(node->ConnectToSn(sn.id), 0);
    wait(20s);
    ASSERT_EQ(node->sns().size(), 1u);
    EXPECT_EQ(node->sns().front()->state, connection_state::dead);
    EXPECT_EQ(sn.connects_seen, 6);
    EXPECT_EQ(
        lines_starting("connect failed, remote ip=127.0.0.1, port=" + std::to_string(sn.at.port) + ", error code=1200"),
        1);
    EXPECT_EQ(sn.count_of<commandhandshake>(), 0u);
}

TEST_F(node_connection_test, ConnectionGivenUpWhileDiallingStaysGivenUp) {
    sn.answers_connects = false;
    ASSERT_EQ(node->ConnectToSn(sn.id), 0);
    pump();
    node->sns().front()->mark_dead();
    sn.answer_connect();
    EXPECT_EQ(node->sns().front()->state, connection_state::dead);
    EXPECT_EQ(sn.count_of<commandhandshake>(), 0u);
}

TEST_F(node_connection_test, CommandsWithoutAHandlerAreIgnored) {
    NodeConnection& connection = dial(sn);
    const std::size_t sent = sn.received.size();
    commandsnstatistic unbuilt; // 276: no node builds it
    sn.send(unbuilt);
    commandpromoteresp answer; // handled by doing nothing
    sn.send(answer);
    commandqueryfield query; // 256: for the field-query server
    sn.send(query);
    EXPECT_EQ(sn.received.size(), sent);
    EXPECT_TRUE(connection.live());
}

} // namespace
} // namespace vantrel::test
