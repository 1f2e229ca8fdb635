#include "transfer/plugin/plugin_fixture.h"

#include <gmock/gmock.h>

#include <random>
#include <ranges>

namespace vantrel::test {
namespace {

using host_connection_test = plugin_fixture;

constexpr std::uint32_t no_way_left = 10000;
constexpr std::uint32_t aborted = 10003;

std::string noise(std::size_t size) {
    std::string bytes(size, '\0');
    std::ranges::generate(bytes, [engine = std::minstd_rand()]() mutable { return static_cast<char>(engine()); });
    return bytes;
}

TEST_F(host_connection_test, carries_windows_larger_than_its_buffers_both_ways_with_any_scrambler_setting) {
    load();
    const std::string bytes = noise(50'000);
    for (const std::uint64_t scrambler : {0U, 1U, 2U, 3U, 9U}) {
        configuration->set("vexa", "version", scrambler);
        const auto [caller, callee] = connected_pair();
        send_all(*callee, "ok");
        EXPECT_EQ(receive(*caller, 2), "ok") << scrambler;
        send_all(*callee, bytes);
        EXPECT_EQ(receive(*caller, bytes.size()), bytes) << scrambler;
        send_all(*caller, bytes);
        caller->Close();
        EXPECT_EQ(receive(*callee, bytes.size() + 1), bytes) << scrambler;
    }
}

// Over reliable UDP a close is abortive, so each side waits for the other's last bytes before it closes.
TEST_F(host_connection_test, carries_a_stream_both_ways_over_reliable_udp_with_any_scrambler_setting) {
    load();
    const std::string bytes = noise(300'000);
    for (const std::uint64_t scrambler : {0U, 1U, 2U, 3U}) {
        configuration->set("vexa", "version", scrambler);
        const auto [caller, callee] = connected_pair(connect_force_udp);
        ASSERT_TRUE(caller && callee) << scrambler;
        send_all(*callee, bytes);
        EXPECT_EQ(receive(*caller, bytes.size()), bytes) << scrambler;
        send_all(*caller, bytes);
        EXPECT_EQ(receive(*callee, bytes.size()), bytes) << scrambler;
        EXPECT_EQ(counter("udp_direct_succ"), std::to_string(scrambler + 1));
    }
}

TEST_F(host_connection_test, keeps_to_the_window_and_refuses_one_outside_the_buffer) {
    load();
    const auto [caller, callee] = connected_pair();
    const auto out = carrying("..abc.."), in = carrying("0123456");
    for (const auto& [offset, length] : {std::pair{0U, 8U}, {7U, 1U}, {8U, 0U}, {2U, 0xFFFFFFFFU}}) {
        out->SetDataRange(offset, length);
        EXPECT_EQ(caller->Send(out.get()), E_INVALIDARG);
        EXPECT_EQ(caller->Recv(out.get()), E_INVALIDARG);
        EXPECT_EQ(caller->Peek(out.get()), E_INVALIDARG);
    }

    out->SetDataRange(2, 3);
    in->SetDataRange(3, 3);
    caller->Send(out.get());
    callee->Peek(in.get());
    EXPECT_EQ(callee->Recv(room_for(1).get()), E_UNEXPECTED);
    EXPECT_EQ(await(in), (result{0, "abc"}));
    std::uint8_t* whole = nullptr;
    in->GetBuffer(&whole, nullptr);
    EXPECT_EQ(std::string(whole, whole + 7), "012abc6");
    EXPECT_EQ(receive(*callee, 3), "abc");
}

TEST_F(host_connection_test, refuses_to_read_on_past_bytes_that_a_cancelled_receive_took) {
    load();
    const auto [caller, callee] = connected_pair();
    const auto cancelled = room_for(5);
    callee->Recv(cancelled.get());
    cancelled->Cancel();
    send_all(*caller, "helloworld");
    ASSERT_TRUE(run_until([&] { return !result_of(cancelled).bytes.empty(); }));
    EXPECT_EQ(callee->Recv(room_for(5).get()), E_UNEXPECTED);
}

TEST_F(host_connection_test, connects_once_and_knows_its_addresses_only_then) {
    load();
    const auto operation = room_for(1);
    std::uint32_t ip = 0;
    std::uint16_t port = 0;
    stream_transport kind{};

    const auto hopeless = create_connection(0, 0x40000005);
    EXPECT_EQ(hopeless->Recv(operation.get()), E_UNEXPECTED);
    EXPECT_EQ(hopeless->SetIntegerOptionA(1), S_OK);
    EXPECT_EQ(hopeless->GetRemoteAddress(&ip, &port), E_FAIL);
    EXPECT_EQ(hopeless->Connect(operation.get(), 0, nullptr, 0, 0), S_OK);
    EXPECT_EQ(hopeless->Connect(operation.get(), 0, nullptr, 0, 0), E_FAIL);
    EXPECT_EQ(await(operation).error, no_way_left);
    EXPECT_EQ(hopeless->Send(operation.get()), E_UNEXPECTED);
    hopeless->GetTransportKind(&kind);
    EXPECT_EQ(kind, stream_transport::other);

    const auto [caller, callee] = connected_pair();
    EXPECT_EQ(caller->Connect(operation.get(), 0, nullptr, 0, 0), E_FAIL);
    EXPECT_EQ(callee->Connect(operation.get(), 0, nullptr, 0, 0), E_FAIL);
    EXPECT_EQ(caller->GetRemoteAddress(&ip, &port), S_OK);
    EXPECT_EQ(std::pair(ip, port), std::pair(0x0100007FU, tcp_port()));
    EXPECT_EQ(callee->GetLocalAddress(&ip, &port), S_OK);
    EXPECT_EQ(port, tcp_port());
    callee->GetTransportKind(&kind);
    EXPECT_EQ(kind, stream_transport::tcp);
}

enum class ending { close, release, unload };

struct ending_test : plugin_fixture, testing::WithParamInterface<ending> {
    void end(com_ptr<IP2pConnection>& connection) {
        switch (GetParam()) {
        case ending::close: EXPECT_EQ(connection->Close(), S_OK); break;
        case ending::release: connection.reset(); break;
        case ending::unload: unload(); break;
        }
    }
};

TEST_P(ending_test, pending_operations_are_aborted_and_later_calls_fail) {
    load();
    auto [caller, callee] = connected_pair();
    const auto reading = room_for(1), writing = carrying("x"), late = room_for(1);
    caller->Peek(reading.get());
    caller->Send(writing.get());

    end(caller);
    EXPECT_EQ(await(reading).error, aborted);
    EXPECT_EQ(await(writing).error, aborted);
    if (GetParam() != ending::unload) {
        EXPECT_EQ(receive(*callee, 2), "x");
    }
    if (!caller) return;

    std::uint32_t ip = 0;
    std::uint16_t port = 0;
    stream_transport kind{};
    EXPECT_THAT((std::array{caller->Recv(late.get()), caller->Send(late.get()), caller->Peek(late.get()),
                            caller->Connect(late.get(), 0, nullptr, 0, 0), caller->GetLocalAddress(&ip, &port),
                            caller->GetTransportKind(&kind), caller->SetIntegerOptionA(0), caller->Close()}),
                testing::Each(E_UNEXPECTED));
    run_until_idle();
    EXPECT_THAT(sink->completed, testing::IsEmpty());
}

TEST_P(ending_test, a_connect_completes_exactly_once_at_whatever_step_it_is_ended) {
    configuration->set("vexa", "version", 2);
    for (const int steps : std::views::iota(0, 1000)) {
        load();
        auto caller = create_connection(register_acceptor(make_com<keeping_acceptor>()));
        const auto connecting = room_for(0);
        caller->Connect(connecting.get(), 0, nullptr, 0, 0);
        for (int step = 0; step < steps; ++step) loop.poll();
        const bool finished = !sink->completed.empty();

        end(caller);
        EXPECT_THAT(await(connecting).error, testing::AnyOf(0U, aborted));
        unload();
        run_until_idle();
        EXPECT_THAT(sink->completed, testing::IsEmpty());
        if (finished) return;
    }
    FAIL() << "the connect never finished";
}

INSTANTIATE_TEST_SUITE_P(each, ending_test, testing::Values(ending::close, ending::release, ending::unload));

} // namespace
} // namespace vantrel::test
