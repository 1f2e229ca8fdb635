#include "support/probes.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <sys/resource.h>

#include <cerrno>
#include <thread>

namespace vantrel::test {
namespace {

using namespace std::chrono_literals;
using namespace std::string_view_literals;
using testing::ElementsAre;
using testing::IsEmpty;

struct ignored_text final : com_object<IStringSetter> {
    HRESULT SetString(std::uint32_t, const char*) noexcept override { return S_OK; }
};

using socket_ptr = com_ptr<IAsynTcpSocket>;

/// A listener, and a connection through it from `client` to `server`.
class sockets_test : public probe_fixture {
public:
    void SetUp() override {
        framework->CreateServerSocket(listener.put());
        ASSERT_EQ(listen(*listener, 0), 0U);
        listener->GetLocalAddress(make_com<ignored_text>().get(), &port);
        client = connected();
        server = accepted();
        ASSERT_TRUE(server);
    }

    std::uint32_t listen(IAsynServerSocket& socket, std::uint16_t wanted) {
        const operation_ptr request = room_for(0);
        socket.Listen(wanted, request.get());
        return await(request).error;
    }

    operation_ptr start_connect(IAsynTcpSocket& socket, std::string_view host, std::uint16_t to) {
        operation_ptr request = room_for(0);
        EXPECT_EQ(socket.Connect(request.get(), static_cast<std::uint32_t>(host.size()), host.data(), to, 0), S_OK);
        return request;
    }

    socket_ptr unconnected() {
        socket_ptr socket;
        framework->CreateTcpSocket(socket.put());
        return socket;
    }

    socket_ptr connected() {
        socket_ptr socket = unconnected();
        EXPECT_EQ(await(start_connect(*socket, "127.0.0.1", port)).error, 0U);
        return socket;
    }

    socket_ptr accepted() {
        const operation_ptr request = room_for(0);
        listener->Accept(request.get());
        await(request);
        com_ptr<IUnknown> object;
        request->GetResultObject(object.put());
        return query_interface<IAsynTcpSocket>(object.get());
    }

    result send(IAsynIoDevice& device, std::string_view bytes) {
        const operation_ptr request = carrying(bytes);
        device.Send(request.get());
        return await(request);
    }

    operation_ptr start_receive(IAsynIoDevice& device, std::size_t size) {
        operation_ptr request = room_for(size);
        EXPECT_EQ(device.Recv(request.get()), S_OK);
        return request;
    }

    com_ptr<IAsynServerSocket> listener;
    std::uint16_t port = 0;
    socket_ptr client, server;
};

TEST_F(sockets_test, receives_are_served_in_order_and_cancelled_ones_take_nothing) {
    const operation_ptr waiting = start_receive(*server, 2), first = start_receive(*server, 2),
                        behind = start_receive(*server, 2), second = start_receive(*server, 2);
    run_until_idle();
    EXPECT_TRUE(failed(client->Recv(first.get())));
    waiting->Cancel();
    behind->Cancel();
    EXPECT_EQ(references(waiting.get()), 1U);

    client->Send(make_operation(*framework, make_com<probe>().get(), "abcdef").get());
    ASSERT_TRUE(run_until([&] { return sink->completed.size() == 2; }));
    EXPECT_THAT(sink->completed, ElementsAre(first.get(), second.get()));
    EXPECT_EQ(await(first).bytes + await(second).bytes, "abcd");

    start_receive(*server, 2)->Cancel(); // with its bytes there for the taking
    EXPECT_EQ(await(start_receive(*server, 9)), (result{0, "ef"}));
    client.reset();
    EXPECT_EQ(await(start_receive(*server, 9)), (result{0, ""}));
    EXPECT_THAT(sink->completed, IsEmpty());
}

TEST_F(sockets_test, sends_that_must_wait_keep_their_order) {
    constexpr std::size_t window = 4 << 20;
    std::vector<operation_ptr> sends;
    for (const char letter : "abcd"sv) sends.push_back(carrying(std::string(window, letter)));
    for (const operation_ptr& each : sends) client->Send(each.get());

    std::string received, sent;
    while (!received.ends_with('d')) received += await(start_receive(*server, 1 << 16)).bytes;
    for (const operation_ptr& each : sends) sent += await(each).bytes;
    client->Close();
    for (std::string more; !(more = await(start_receive(*server, 1 << 16)).bytes).empty();) received += more;

    EXPECT_TRUE(received == sent);
}

TEST_F(sockets_test, pending_operations_fail_after_close_or_release_and_never_inside_the_call) {
    com_ptr<IAsynUdpSocket> datagrams;
    framework->CreateUdpSocket(datagrams.put());
    EXPECT_EQ(datagrams->Bind(0), S_OK);
    const operation_ptr accept = room_for(0);
    listener->Accept(accept.get());
    std::vector pending{accept, start_receive(*client, 1), start_receive(*client, 1), start_receive(*datagrams, 1)};
    run_until_idle();
    pending.push_back(start_connect(*unconnected(), "localhost", port));

    client->Close();
    listener.reset();
    datagrams.reset();
    EXPECT_THAT(sink->completed, IsEmpty());
    for (const operation_ptr& each : pending) EXPECT_EQ(await(each).error, ECANCELED);
    EXPECT_EQ(send(*client, "late").error, ENOTCONN);
}

TEST_F(sockets_test, a_window_outside_the_buffer_completes_with_an_error) {
    for (const auto& [offset, length] : {std::pair{0U, 9U}, {8U, 1U}, {9U, 0U}, {4U, 0xFFFFFFFEU}}) {
        for (const auto call : {&IAsynIoDevice::Recv, &IAsynIoDevice::Send}) {
            const operation_ptr request = room_for(8);
            request->SetDataRange(offset, length);
            EXPECT_EQ(std::invoke(call, *client, request.get()), S_OK);
            EXPECT_EQ(await(request).error, EINVAL) << offset << "+" << length;
        }
    }
}

TEST_F(sockets_test, sending_to_a_peer_that_has_gone_is_an_error_and_no_signal) {
    server.reset();
    EXPECT_TRUE(run_until([&] { return send(*client, "anyone?").error == EPIPE; }));
}

TEST_F(sockets_test, a_connect_or_listen_that_failed_may_be_tried_again) {
    com_ptr<IAsynServerSocket> rival;
    std::uint16_t dead_port = 0;
    framework->CreateServerSocket(rival.put());
    EXPECT_EQ(listen(*rival, port), EADDRINUSE);
    EXPECT_EQ(listen(*rival, 0), 0U);
    rival->GetLocalAddress(make_com<ignored_text>().get(), &dead_port);
    rival->Close();

    const socket_ptr socket = unconnected();
    start_connect(*socket, "localhost", dead_port)->Cancel();
    const std::string endless_name(300, 'x');
    const std::tuple<std::string_view, std::uint16_t, int> attempts[] = {
        {"", port, EINVAL},
        {"127.0.0.1", 0, EINVAL},
        {endless_name, port, EINVAL},
        {"localhost\0.example"sv, port, EINVAL},
        {"127.0.0.1", dead_port, ECONNREFUSED},
        {"localhost", port, 0},
        {"127.0.0.1", port, EISCONN},
    };
    for (const auto& [host, to, error] : attempts)
        EXPECT_EQ(await(start_connect(*socket, host, to)).error, error) << host << ":" << to;
}

TEST_F(sockets_test, an_accept_waits_quietly_while_there_are_no_descriptors) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "UBSan cannot check a virtual call without descriptors of its own";
#endif
    const socket_ptr caller = connected();
    const operation_ptr accept = room_for(0);
    listener->Accept(accept.get());

    rlimit usual{};
    getrlimit(RLIMIT_NOFILE, &usual);
    const rlimit none{0, usual.rlim_max};
    setrlimit(RLIMIT_NOFILE, &none);
    advance(1s);
    setrlimit(RLIMIT_NOFILE, &usual);
    EXPECT_THAT(sink->completed, IsEmpty());

    advance(1s);
    EXPECT_EQ(await(accept).error, 0U);
}

TEST_F(sockets_test, an_endless_chain_of_completions_starves_neither_timers_nor_sockets) {
    const auto busy = make_com<probe>();
    const operation_ptr link = make_operation(*framework, busy.get());
    const operation_ptr receive = start_receive(*server, 1);
    run_until_idle();
    busy->reaction = [&] { framework->CompleteOperation(link.get()); };
    busy->reaction();

    framework->SetTimer(sink.get(), 1, 0, false);
    send(*client, "x");
    EXPECT_EQ(await(receive).bytes, "x");
    EXPECT_THAT(sink->timers, ElementsAre(1));
}

TEST_F(sockets_test, receives_cancelled_by_another_thread_lose_no_byte_of_the_stream) {
    std::string sent, received;
    for (int index = 0; index < 500; ++index) sent += static_cast<char>(index % 251);
    ASSERT_EQ(send(*client, sent).bytes, sent);

    const auto reader = make_com<probe>();
    reader->reaction = [&] { received += result_of(operation_ptr(reader->completed.back())).bytes; };
    const std::jthread canceller([&](const std::stop_token& stop) {
        while (!stop.stop_requested()) {
            framework->CancelOperations(reader.get());
            std::this_thread::yield();
        }
    });
    EXPECT_TRUE(run_until([&] {
        server->Recv(make_operation(*framework, reader.get(), "?").get());
        return received.size() == sent.size();
    }));
    EXPECT_EQ(received, sent);
}

TEST_F(sockets_test, another_thread_may_release_a_socket_that_is_just_becoming_ready) {
    for (int round = 0; round < 100; ++round) {
        const operation_ptr receive = start_receive(*server, 1);
        run_until_idle();
        const std::jthread releaser([last = server.detach()] { last->Release(); });
        send(*client, "x");
        EXPECT_THAT(await(receive), testing::AnyOf(result{0, "x"}, result{ECANCELED}));
        client = connected();
        server = accepted();
    }
}

TEST(sockets, may_outlive_the_loop_with_operations_and_look_ups_pending) {
    const auto sink = make_com<probe>();
    com_ptr<IAsynUdpSocket> socket;
    com_ptr<IAsynResolver> resolver;
    operation_ptr receive;
    {
        host::event_loop loop;
        const com_ptr framework = loop.framework();
        framework->CreateUdpSocket(socket.put());
        framework->CreateResolver(resolver.put());
        receive = make_operation(*framework, sink.get(), "?");
        socket->RecvFrom(receive.get());
        loop.poll();
        for (int count = 0; count < 20; ++count)
            resolver->Resolve(make_operation(*framework, sink.get()).get(), "localhost", 9);
    }
    EXPECT_FALSE(sink->held_by_others());
    EXPECT_TRUE(failed(socket->RecvFrom(receive.get())));
    EXPECT_TRUE(failed(socket->Bind(0)));
    EXPECT_THAT(sink->completed, IsEmpty());
}

TEST_F(sockets_test, a_failed_resolution_does_not_leave_the_answer_of_an_earlier_one) {
    com_ptr<IAsynResolver> resolver;
    com_ptr<IUnknown> answer;
    framework->CreateResolver(resolver.put());
    const operation_ptr request = room_for(0);

    resolver->Resolve(request.get(), "localhost", 9);
    EXPECT_EQ(await(request).error, 0U);
    ASSERT_EQ(request->GetResultObject(answer.put()), S_OK);
    std::uint32_t ip = 0;
    query_interface<IAsynResolution>(answer.get())->GetAddress(0, &ip);
    EXPECT_EQ(ip, htonl(INADDR_LOOPBACK));

    resolver->Resolve(request.get(), "", 0);
    EXPECT_EQ(await(request).error, EINVAL);
    EXPECT_TRUE(failed(request->GetResultObject(answer.put())));
}

} // namespace
} // namespace vantrel::test
