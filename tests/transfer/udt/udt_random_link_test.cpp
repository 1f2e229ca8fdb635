// Both engines over a link that loses, duplicates and reorders, with traffic both ways at once, sequence numbers and
// the tick count wrapping under way: on every profile every seed connects, and every byte arrives once and in order.
// None of these links comes near a limit at which an engine rightly gives up: a stream is lost only after 180 s
// (the full engine) or 30 s (the simplified one) with nothing heard, and the opening only when six requests 3 s
// apart, or eleven answers, all go unanswered. At 30% loss that last befalls about one opening in 600 (3 and 4 of
// 2000 seeds, by engine), and none of the seeds here: a seed that fails after a change is a change to look into.
#include "foundation/store/setting.h"
#include "random_link_profiles.h"
#include "transfer/runtime/transfer_layer_registry.h"
#include "transfer/runtime/transfer_settings.h"
#include "transfer/wire/seq32.h"
#include "udt_link_fixture.h"

#include <gtest/gtest.h>

#include <iostream>

namespace vantrel::test {
namespace {

using namespace std::chrono_literals;

/// One connection on a fresh pair of nodes.
struct link_run final : udt_link_fixture {
    using udt_link_fixture::udt_link_fixture;
    void TestBody() override {}
};

/// Moves the registry's counter of initial sequences close to the wrap, so that the next streams cross it.
void bring_initial_sequences_near_wrap(std::uint32_t before_wrap) {
    while (seq32(0) - transfer_layer_registry::next_initial_sequence() > static_cast<std::int32_t>(before_wrap)) {
    }
}

/// Runs one seed to its end, and gives how long its transfer took on the link's clock.
std::chrono::milliseconds run_one(engine_kind kind, const loss_profile& profile, std::uint64_t seed) {
    const link_conditions conditions{.loss = profile.loss,
                                     .duplication = profile.duplication,
                                     .reordering = profile.reordering,
                                     .delay = 20ms,
                                     .jitter = 5ms};
    // The tick count wraps somewhere in the first two seconds.
    const auto start = std::chrono::milliseconds(0x100000000LL - static_cast<std::int64_t>(seed * 97 % 2000));
    const auto cipher = static_cast<cipher_type>(seed % 4);
    link_run link(seed, conditions, start);
    bring_initial_sequences_near_wrap(static_cast<std::uint32_t>(seed * 7919 % 400000));

    auto device = link.make_device(kind, cipher);
    link.connect(*device);
    EXPECT_TRUE(link.run_until([&] { return link.connect_result().has_value(); }, 60s)) << "connect never ended";
    EXPECT_EQ(link.connect_result(), io_result{});
    EXPECT_TRUE(link.run_until([&] { return !link.accepted.empty(); }, 60s)) << "the answering side never connected";
    if (link.connect_result() != io_result{} || link.accepted.empty()) return {};

    stream_end a(0x11, 0x22, profile.bytes_each_way, static_cast<std::uint32_t>(seed));
    stream_end b(0x22, 0x11, profile.bytes_each_way, static_cast<std::uint32_t>(seed) + 1);
    a.attach(*device);
    b.attach(*link.accepted.front());

    const auto finished = [&](const stream_end& end) {
        return end.received() == profile.bytes_each_way || end.error().has_value();
    };
    const auto began = link.clock.uptime();
    EXPECT_TRUE(link.run_until([&] { return finished(a) && finished(b); }, 1200s))
        << "stalled: a got " << a.received() << ", b got " << b.received();
    const auto took = link.clock.uptime() - began;
    for (const stream_end* end : {&a, &b}) {
        EXPECT_FALSE(end->corrupt());
        EXPECT_EQ(end->received(), profile.bytes_each_way);
        EXPECT_EQ(end->error(), std::nullopt);
    }
    device->close();
    return took;
}

class random_link : public testing::TestWithParam<std::tuple<engine_kind, loss_profile>> {};

TEST_P(random_link, delivers_every_byte_once_and_in_order_on_every_seed) {
    const auto& [kind, profile] = GetParam();
    std::chrono::milliseconds longest{};
    for (std::uint64_t seed = profile.first_seed; seed < profile.first_seed + profile.seeds; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed << " of profile " << profile.name);
        longest = std::max(longest, run_one(kind, profile, seed));
        if (HasFailure()) return;
    }
    std::cout << profile.name << ": " << profile.seeds << " seeds, loss " << profile.loss << ", duplication "
              << profile.duplication << ", reordering " << profile.reordering << ", longest transfer "
              << longest.count() << " ms of link time\n";
}

std::string run_name(const testing::TestParamInfo<random_link::ParamType>& info) {
    const auto& [kind, profile] = info.param;
    const char* engine = kind == engine_kind::full ? "full" : "simplified";
    return std::string(engine) + "_" + profile.name;
}

INSTANTIATE_TEST_SUITE_P(profiles, random_link,
                         testing::Combine(testing::Values(engine_kind::full, engine_kind::simplified),
                                          testing::ValuesIn(profiles)),
                         run_name);

/// Sets the allowed silence of every stream made meanwhile, and puts the default back.
class silence_limit {
public:
    explicit silence_limit(std::chrono::milliseconds limit) { set(limit); }
    ~silence_limit() { set(180s); }
    silence_limit(const silence_limit&) = delete;
    silence_limit& operator=(const silence_limit&) = delete;

private:
    static void set(std::chrono::milliseconds limit) {
        setting::set_int("peer_download", "P2P_KEEP_ALIVE_RECV", static_cast<std::int32_t>(limit.count()));
        load_transfer_settings();
    }
};

// A download with a silence limit of 10 s and 10% loss both ways. In these runs the first data packet's
// acknowledgement was lost twice while the sender, with no round-trip sample yet, waited 2 x 3000 + 300 ms between
// sendings: both ends fell silent for more than 10 s and the sender gave up without a word, leaving the receiver to
// wait for its own silence.
TEST(random_link_silence, a_download_whose_first_acknowledgements_are_lost_completes_under_a_short_silence_limit) {
    constexpr std::uint64_t bytes = 256 << 10;
    constexpr std::uint64_t seeds[] = {102, 240, 279, 328};
    const silence_limit limit(10s);
    for (const std::uint64_t seed : seeds) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        link_run link(seed, {.loss = 0.10, .delay = 20ms, .jitter = 5ms});
        auto device = link.make_device(engine_kind::full);
        link.connect(*device);
        ASSERT_TRUE(link.run_until([&] { return !link.accepted.empty() && link.connect_result().has_value(); }, 60s));
        ASSERT_EQ(link.connect_result(), io_result{});

        stream_end downloader(0x11, 0x22, 0, static_cast<std::uint32_t>(seed));
        stream_end uploader(0x22, 0x11, bytes, static_cast<std::uint32_t>(seed) + 1);
        downloader.attach(*device);
        uploader.attach(*link.accepted.front());
        EXPECT_TRUE(link.run_until([&] { return downloader.received() == bytes || downloader.error(); }, 300s));
        EXPECT_EQ(downloader.received(), bytes);
        EXPECT_FALSE(downloader.corrupt());
        EXPECT_FALSE(downloader.error());
        EXPECT_FALSE(uploader.error());
        device->close();
    }
}

} // namespace
} // namespace vantrel::test
