// The seeded runs of the direct engine, over multi-path channels of two or three measured paths that carry the
// packets through a link that loses, duplicates and reorders, with one or two of the paths failing mid-transfer:
// every byte arrives once and in order over the paths that are left, in time. Where a fifth or more of the packets
// are lost, the last path left may go 21 s without a ping answered, even the last of all before the planned failures
// are over: the side's multi-path channel then fails, and its connection ends with the path's code. A third of the
// runs at least complete.
#include "../udt/random_link_profiles.h"
#include "../udt/udt_link_fixture.h"
#include "channel_link.h"
#include "transfer/channels/multi_path_packet_channel.h"
#include "transfer/runtime/transfer_layer_lock.h"
#include "transfer/udt/asyn_udt.h"
#include "transfer/udt/asyn_udt_socket.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <mutex>

namespace vantrel::test {
namespace {

using namespace std::chrono_literals;

/// How the paths of a run fail: each failing path either falls silent, and is given up after 21 s, or fails at once.
struct failure_plan {
    int paths;
    std::vector<bool> silent; ///< one entry for each path that fails, in the order they fail
};

failure_plan plan_for(std::uint64_t seed) {
    switch (seed % 4) {
    case 0: return {2, {true}};
    case 1: return {2, {false}};
    case 2: return {3, {false, true}};
    default: return {3, {true, false}};
    }
}

struct channel_run final : channel_fixture {
    using channel_fixture::channel_fixture;
    void TestBody() override {}
};

/// Socket over engine over the measurable multi-path channel over `manager`.
std::unique_ptr<asyn_udt_socket> make_socket(bool passive, std::unique_ptr<wire_manager> manager) {
    auto inner = std::make_unique<multi_path_packet_channel>(passive, std::move(manager), nullptr);
    auto measurable = std::make_unique<multi_path_measurable_packet_channel>(std::move(inner));
    return std::make_unique<asyn_udt_socket>(std::make_unique<asyn_udt>(std::move(measurable)));
}

enum class outcome { completed, ended_after_the_plan, ended_before_it };

outcome run_one(const loss_profile& profile, std::uint64_t seed) {
    const link_conditions conditions{.loss = profile.loss,
                                     .duplication = profile.duplication,
                                     .reordering = profile.reordering,
                                     .delay = 20ms,
                                     .jitter = 5ms};
    channel_run link(seed, conditions);
    const failure_plan plan = plan_for(seed);
    auto managers = std::pair{std::make_unique<wire_manager>(), std::make_unique<wire_manager>()};
    std::vector<std::pair<wire_channel*, wire_channel*>> ends;
    for (int i = 0; i < plan.paths; ++i) ends.push_back(link.join(*managers.first, *managers.second, true));

    auto answering = make_socket(true, std::move(managers.second));
    auto asking = make_socket(false, std::move(managers.first));
    answering->start_passive();
    udt_connector connector;
    connector.connect(*asking);
    const auto established = [](const asyn_udt_socket& socket) {
        return socket.engine() && socket.engine()->state() == udt_state::established;
    };
    EXPECT_TRUE(link.run_until([&] { return connector.result && established(*answering); }, 60s));
    EXPECT_EQ(connector.result, io_result{});
    if (!connector.result || !connector.result->ok() || !established(*answering)) return outcome::completed;

    stream_end a(0x11, 0x22, profile.bytes_each_way, static_cast<std::uint32_t>(seed));
    stream_end b(0x22, 0x11, profile.bytes_each_way, static_cast<std::uint32_t>(seed) + 1);
    a.attach(*asking);
    b.attach(*answering);

    // The first failure a third of the way through, the second at two thirds; the failing path is the one in use.
    std::size_t failed = 0;
    const auto fail_due = [&] {
        const std::uint64_t total = 2 * profile.bytes_each_way;
        if (failed == plan.silent.size() || (a.received() + b.received()) * 3 < total * (failed + 1)) return;
        const std::scoped_lock hold(transfer_layer_lock());
        auto& [near, far] = ends[failed];
        if (plan.silent[failed]) {
            near->fall_silent();
            far->fall_silent();
        } else {
            near->fail(21370011);
            far->fail(21370011);
        }
        ++failed;
    };
    const auto finished = [&](const stream_end& end) {
        return end.received() == profile.bytes_each_way || end.error().has_value();
    };
    // How things stood when each end heard its error, before any further failure is planned.
    struct ending {
        std::size_t failed = 0;
        bool channel_failed = false;
    };
    std::map<const stream_end*, ending> endings;
    const auto note_endings = [&] {
        for (const auto& [end, socket] : {std::pair{&a, asking.get()}, std::pair{&b, answering.get()}}) {
            if (!end->error() || endings.contains(end)) continue;
            endings[end] = {.failed = failed,
                            .channel_failed =
                                socket->engine() && socket->engine()->channel().state() == channel_state::failed};
        }
    };
    EXPECT_TRUE(link.run_until(
        [&] {
            note_endings();
            fail_due();
            return finished(a) && finished(b);
        },
        1200s))
        << "stalled: a got " << a.received() << ", b got " << b.received();
    note_endings();
    const bool may_fail = profile.loss >= 0.2;
    outcome result = outcome::completed;
    for (const stream_end* end : {&a, &b}) {
        EXPECT_FALSE(end->corrupt());
        if (end->error()) {
            const ending& at = endings[end];
            EXPECT_TRUE(may_fail) << "ended with " << *end->error();
            EXPECT_EQ(*end->error(), single_path_measurable_packet_channel::silence_code);
            EXPECT_TRUE(at.channel_failed) << "the end gave up while its multi-path channel was open";
            if (at.failed < plan.silent.size())
                result = outcome::ended_before_it;
            else if (result == outcome::completed)
                result = outcome::ended_after_the_plan;
        } else {
            EXPECT_EQ(end->received(), profile.bytes_each_way);
        }
    }
    if (result != outcome::ended_before_it) {
        EXPECT_EQ(failed, plan.silent.size());
    }
    a.detach();
    b.detach();
    asking->close();
    answering->close();
    link.run_for(1s);
    return result;
}

class channel_random_link : public testing::TestWithParam<loss_profile> {};

TEST_P(channel_random_link, delivers_every_byte_once_and_in_order_over_the_paths_left) {
    const loss_profile& profile = GetParam();
    std::map<outcome, std::uint64_t> outcomes;
    for (std::uint64_t seed = profile.first_seed; seed < profile.first_seed + profile.seeds; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed << " of profile " << profile.name);
        ++outcomes[run_one(profile, seed)];
        if (HasFailure()) return;
    }
    std::cout << profile.name << ": " << outcomes[outcome::completed] << " of " << profile.seeds << " seeds completed, "
              << outcomes[outcome::ended_after_the_plan] << " ended after the planned failures, "
              << outcomes[outcome::ended_before_it] << " before them\n";
    EXPECT_GE(3 * outcomes[outcome::completed], profile.seeds)
        << "too few runs show the paths left carrying the stream";
}

INSTANTIATE_TEST_SUITE_P(profiles, channel_random_link, testing::ValuesIn(profiles),
                         [](const testing::TestParamInfo<loss_profile>& run) { return run.param.name; });

} // namespace
} // namespace vantrel::test
