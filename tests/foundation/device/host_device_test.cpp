#include "foundation/device/asyn_server_normal_device.h"
#include "foundation/device/asyn_tcp_normal_device.h"
#include "foundation/device/asyn_udp_device.h"
#include "foundation/device/whole_window.h"
#include "foundation/net/asyn_dns.h"
#include "support/adapter_fixture.h"
#include "support/refusing_socket.h"

#include <gmock/gmock.h>

#include <cerrno>

namespace vantrel {
namespace {

constexpr ip_address loopback{{127, 0, 0, 1}};

struct host_device_test : test::adapter_fixture {
    std::uint16_t listen() {
        auto& operation = room_for(0);
        server.listen(operation, 0);
        EXPECT_TRUE(await(operation).ok());
        return server.get_local_address().value().port;
    }

    asyn_server_normal_device server;
};

TEST_F(host_device_test, tcp_echoes_more_than_one_call_can_move) {
    const std::uint16_t port = listen();
    asyn_tcp_normal_device client;
    auto &connecting = room_for(0), &accepting = room_for(0);
    client.connect(connecting, "localhost", port, 0);
    server.accept(accepting);
    ASSERT_TRUE(await(connecting).ok() && await(accepting).ok());
    EXPECT_EQ(connecting.type(), operation_kind::connect);
    EXPECT_EQ(accepting.type(), operation_kind::accept);
    const auto accepted = accepting.take_accepted_device();
    ASSERT_TRUE(accepted);
    EXPECT_FALSE(accepting.take_accepted_device());
    EXPECT_EQ(client.get_remote_address(), (ip_endpoint{loopback, port}));
    EXPECT_EQ(client.get_local_address(), accepted->get_remote_address());

    struct impatient final : asyn_io_handler {
        void on_complete(asyn_io_operation&) override { ADD_FAILURE(); }
    } owner;
    asyn_io_operation* abandoned = owner.create_operation(1);
    abandoned->set_data_range(0, 1);
    accepted->recv(*abandoned);
    owner.delete_operation(abandoned); // it must not take the first byte of what follows

    const auto pass = [&](asyn_io_device& from, asyn_io_device& to, std::string_view bytes) {
        auto &sending = carrying(bytes), &receiving = room_for(bytes.size());
        from.send(sending);
        to.recv(receiving);
        int ended = 0;
        EXPECT_TRUE(run_until([&] {
            if (has_completed(sending)) ended += continue_window(from, sending) != window_progress::under_way;
            if (has_completed(receiving)) ended += continue_window(to, receiving) != window_progress::under_way;
            return ended == 2;
        }));
        return std::string(text_of(receiving.buffer()));
    };
    std::string message;
    while (message.size() < 16'000'000) message += std::to_string(message.size());
    EXPECT_TRUE(pass(*accepted, client, pass(client, *accepted, message)) == message);

    auto& last = room_for(1);
    client.recv(last);
    accepted->close();
    await(last);
    EXPECT_EQ(continue_window(client, last), window_progress::stream_ended);
}

TEST_F(host_device_test, a_refused_connect_reports_through_its_operation) {
    const std::uint16_t port = listen();
    server.close();
    asyn_tcp_normal_device client;
    auto& connecting = room_for(0);
    client.connect(connecting, "127.0.0.1", port, 0);
    EXPECT_EQ(await(connecting).error, std::uint32_t{ECONNREFUSED});
    EXPECT_FALSE(client.get_remote_address());
}

// The host leaves alone what it refuses, and its issuer would wait for good.
TEST_F(host_device_test, an_operation_that_the_host_refuses_completes_once_later_with_0xFFFFFFFF) {
    const struct {
        const char* what;
        void (*start)(asyn_tcp_device&, asyn_io_operation&);
    } cases[] = {
        {"recv", [](asyn_tcp_device& device, asyn_io_operation& operation) { device.recv(operation); }},
        {"recv_from", [](asyn_tcp_device& device, asyn_io_operation& operation) { device.recv_from(operation); }},
        {"send", [](asyn_tcp_device& device, asyn_io_operation& operation) { device.send(operation); }},
        {"send_to", [](asyn_tcp_device& device, asyn_io_operation& operation) { device.send_to(operation); }},
        {"connect",
         [](asyn_tcp_device& device, asyn_io_operation& operation) { device.connect(operation, "127.0.0.1", 80, 0); }},
    };
    asyn_tcp_normal_device device(make_com<test::refusing_socket>());
    for (const auto& c : cases) {
        auto& operation = carrying("bytes");
        c.start(device, operation);
        EXPECT_FALSE(has_completed(operation)) << c.what << " completed inside the call";
        EXPECT_EQ(await(operation), (io_result{.error = 0xFFFFFFFF, .bytes = 0})) << c.what;
        run_until_idle();
        EXPECT_FALSE(has_completed(operation)) << c.what;
    }
}

TEST_F(host_device_test, a_datagram_goes_to_the_address_in_its_operation) {
    asyn_udp_device sender, receiver;
    std::uint16_t port = 20000;
    while (!receiver.bind(port)) ASSERT_NE(++port, 0);
    EXPECT_FALSE(sender.bind(port));
    ASSERT_TRUE(sender.bind(0));

    auto &sending = carrying("..hello"), &receiving = room_for(100);
    sending.set_data_range(2, 5);
    sending.set_address({loopback, port});
    receiver.recv_from(receiving);
    sender.send_to(sending);
    EXPECT_EQ(await(sending), (io_result{.bytes = 5}));
    EXPECT_TRUE(await(receiving).ok());
    EXPECT_EQ(text_of(receiving.transferred()), "hello");
}

TEST_F(host_device_test, a_name_is_resolved_and_a_failure_leaves_no_earlier_answer) {
    asyn_dns dns;
    auto& operation = room_for(0);
    ASSERT_TRUE(dns.resolve(operation, "localhost"));
    EXPECT_TRUE(await(operation).ok());
    const auto found = asyn_dns::get_result(operation);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->host_name, "localhost");
    EXPECT_THAT(found->addresses, testing::Contains("127.0.0.1"));

    ASSERT_TRUE(dns.resolve(operation, ""));
    EXPECT_FALSE(await(operation).ok());
    EXPECT_FALSE(asyn_dns::get_result(operation));
}

} // namespace
} // namespace vantrel
