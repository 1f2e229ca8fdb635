// The passive devices that first requests make: a flood of them from a stranger, each under a new id, holds no more
// than the bound half-open, while connections that opened carry on and honest peers still get in.
#include "transfer/runtime/transfer_layer_lock.h"
#include "transfer/runtime/transfer_layer_registry.h"
#include "transfer/runtime/udp_sender.h"
#include "transfer/udt/udt_link_fixture.h"

#include <gtest/gtest.h>

#include <mutex>

namespace vantrel::test {
namespace {

using namespace std::chrono_literals;

constexpr ip_endpoint stranger{{{203, 0, 113, 7}}, 40000};
constexpr std::size_t bound = transfer_layer_registry::most_half_open_reliable_udp;
/// A half-open answering side gives up once its eleventh answer has gone unacknowledged, 33 s after its request.
constexpr auto half_open_life = 34s;

struct kind_case {
    const char* name;
    engine_kind engine;
};

class half_open_bound : public udt_link_fixture, public testing::WithParamInterface<kind_case> {
protected:
    /// A first request of the case's kind from the stranger, under the stranger's connection `id`.
    void stranger_asks(std::uint16_t id) {
        if (GetParam().engine == engine_kind::full) {
            udt_cmd_syn request;
            request.flag = udt_cmd_syn::flag_kind::request;
            request.sequence = seq32(7);
            request.window_size = 327680;
            request.sender_conn_id = id;
            return inject(request, stranger);
        }
        udt_cmd_s_syn request(GetParam().engine == engine_kind::simplified ? packet_id::s_syn : packet_id::ex_s_syn,
                              udt_cmd_s_syn::flag_kind::request, seq32(7), seq32(0));
        request.sender_conn_id = id;
        inject(request, stranger);
    }

    /// Whether the device made for the stranger's request under `id` still waits for its handshake.
    bool stranger_waits(std::uint16_t id) {
        const connection_key key{.own_id = 0, .peer_id = id, .peer_ip = stranger.ip, .peer_tag = local_sender_tag()};
        const std::scoped_lock held(transfer_layer_lock());
        transfer_layer_registry& registry = *transfer_layer_registry::instance();
        if (GetParam().engine == engine_kind::full) return registry.handlers<udt_cmd_syn>().find(key) != nullptr;
        return registry.handlers<udt_cmd_s_syn>().find(key) != nullptr;
    }

    static std::size_t half_open() {
        return transfer_layer_registry::instance()->pending_passive_device_count(passive_device_kind::reliable_udp);
    }

    /// Connects a device of node A to node B, and gives it once node B has handed over its side.
    std::unique_ptr<asyn_tcp_device> honest_connection() {
        const std::size_t accepted_before = accepted.size();
        auto device = make_device(GetParam().engine);
        connect(*device);
        EXPECT_TRUE(run_until([&] { return connect_result().has_value() && accepted.size() > accepted_before; }, 5s));
        EXPECT_EQ(connect_result(), io_result{});
        return device;
    }

    /// Both ends send 200 kB of their pattern; true once each has had all of the other's, intact. Once for a pair.
    bool carries(asyn_tcp_device& ours, asyn_tcp_device& theirs) {
        constexpr std::uint64_t bytes = 200000;
        stream_end a(1, 2, bytes, 1), b(2, 1, bytes, 2);
        a.attach(ours);
        b.attach(theirs);
        const bool done = run_until([&] { return a.received() == bytes && b.received() == bytes; }, 10s);
        a.detach();
        b.detach();
        return done && !a.corrupt() && !b.corrupt();
    }
};

// Dropping the oldest, rather than refusing the newest, lets an honest peer in as soon as its request arrives, though
// the flood goes on: it would otherwise wait until the flood's requests had timed out.
TEST_P(half_open_bound, drops_the_oldest_half_open_device_and_keeps_what_has_connected) {
    const std::unique_ptr<asyn_tcp_device> earlier = honest_connection();

    for (std::size_t id = 1; id <= bound + 1; ++id) stranger_asks(static_cast<std::uint16_t>(id));
    EXPECT_EQ(half_open(), bound);
    EXPECT_FALSE(stranger_waits(1));
    EXPECT_TRUE(stranger_waits(2));
    EXPECT_TRUE(stranger_waits(static_cast<std::uint16_t>(bound + 1)));

    // The honest request took the place of the oldest stranger's, and was handed over once it had connected.
    const std::unique_ptr<asyn_tcp_device> during = honest_connection();
    EXPECT_EQ(half_open(), bound - 1);
    EXPECT_FALSE(stranger_waits(2));
    ASSERT_EQ(accepted.size(), 2U);
    EXPECT_TRUE(carries(*during, *accepted[1]));

    // Once the flood's devices have given up, a stranger's new request is taken as any is.
    run_for(half_open_life);
    EXPECT_EQ(half_open(), 0U);
    stranger_asks(1);
    EXPECT_EQ(half_open(), 1U);
    EXPECT_TRUE(carries(*earlier, *accepted[0]));
}

INSTANTIATE_TEST_SUITE_P(first_requests, half_open_bound,
                         testing::Values(kind_case{"request_100", engine_kind::full},
                                         kind_case{"request_110", engine_kind::simplified},
                                         kind_case{"request_115", engine_kind::ex_simplified}),
                         [](const testing::TestParamInfo<kind_case>& named) { return named.param.name; });

} // namespace
} // namespace vantrel::test
