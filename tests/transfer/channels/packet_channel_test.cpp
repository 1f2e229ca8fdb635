/*
 * Checks the measured single path and the multi-path channel built on such paths. Paths with fixed
 * figures serve for the choice of path alone; the other tests run on the in-memory wire, where
 * `measured_path` lets the test play the far end and `multi_path` gives the far end measured paths
 * that answer pings themselves. The channel under test reports to a recorder, and the tests
 * advance simulated time and compare what was recorded. Calls that drive the channel under test
 * are made under the transfer layer lock, while deliveries take that lock for themselves.
 */
#include "channel_link.h"
#include "transfer/channels/multi_path_packet_channel.h"
#include "transfer/channels/single_path_measurable_packet_channel.h"
#include "transfer/runtime/transfer_layer_lock.h"
#include "transfer/wire/udt_cmd.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <mutex>

namespace vantrel::test {
namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::UnorderedElementsAre;

/// Records what a channel tells its user.
struct channel_user final : packet_channel_event_handler {
    void on_ready(packet_channel& /*channel*/) override { ++ready; }
    void on_state_change(std::uint32_t code, packet_channel& /*channel*/) override { codes.push_back(code); }
    void on_packet(const udt_cmd& packet, packet_channel& /*channel*/) override { packets.push_back(packet.id); }

    int ready = 0;
    std::vector<std::uint32_t> codes;
    std::vector<packet_id> packets;
};

/// A measured path whose rto and window are set by hand, for the policies and the sums.
class fixed_path final : public measurable_packet_channel {
public:
    fixed_path(std::uint32_t rto, std::uint32_t window) : rto_(rto), window_(window) { set_state(channel_state::open); }
    void open() override {}
    void close() override {}
    void send_raw(const_bytes /*datagram*/) override {}
    void send_cmd(udt_cmd& /*packet*/) override {}
    bool is_passive() const override { return false; }
    void send_measured(seq32 /*key*/, udt_cmd& /*packet*/, std::uint32_t /*value*/) override {}
    std::uint32_t rto() const override { return rto_; }
    std::uint32_t window() const override { return window_; }
    std::vector<seq32> check_lost() override { return {}; }
    void report_loss(seq32 /*key*/) override {}
    void report_acks(seq32 /*cumulative*/, std::span<const seq32> /*keys*/) override {}

private:
    std::uint32_t rto_, window_;
};

// Borrows the paths, which must outlive it, and lists them all as usable whatever their state.
class fixed_manager final : public multi_measurable_channel_manager {
public:
    explicit fixed_manager(std::vector<fixed_path*> paths) : paths_(std::move(paths)) {}
    void start() override {}
    void stop() override {}
    std::size_t channel_count() const override { return paths_.size(); }
    std::size_t usable_count() const override { return paths_.size(); }
    std::vector<measurable_packet_channel*> get_channels() const override { return {paths_.begin(), paths_.end()}; }
    void remove_channel(measurable_packet_channel& /*channel*/) override {}

private:
    std::vector<fixed_path*> paths_;
};

struct policy_case {
    const char* name;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> paths; ///< rto, window
    int fastest, widest;                                        ///< the index chosen, -1 for none
};

TEST(path_policies, choose_by_rto_then_window_or_by_window_then_rto) {
    // The first two cases hold the same paths in swapped order, so a policy that goes by position
    // fails one of them. In the third, 150 ms wins over 200 ms for the fastest path though its
    // window is 1369 against 54760, and the widest is the other one.
    const policy_case cases[] = {
        {"equal rto, larger window first", {{200, 5476}, {200, 2738}}, 0, 0},
        {"equal rto, larger window second", {{200, 2738}, {200, 5476}}, 1, 1},
        {"smaller rto whatever the windows", {{200, 54760}, {150, 1369}}, 1, 0},
        {"equal windows, smaller rto", {{300, 2738}, {150, 2738}, {200, 2738}}, 1, 1},
        {"none usable", {}, -1, -1},
    };
    for (const policy_case& c : cases) {
        SCOPED_TRACE(c.name);
        // A deque builds the paths in place and does not move them as it grows, so the pointers
        // taken below stay good.
        std::deque<fixed_path> paths;
        for (const auto& [rto, window] : c.paths) paths.emplace_back(rto, window);
        std::vector<fixed_path*> pointers;
        for (fixed_path& path : paths) pointers.push_back(&path);
        const fixed_manager manager(pointers);
        const auto expected = [&](int index) -> measurable_packet_channel* {
            return index < 0 ? nullptr : &paths[static_cast<std::size_t>(index)];
        };
        EXPECT_EQ(choose_fastest_path(manager), expected(c.fastest));
        EXPECT_EQ(choose_widest_path(manager), expected(c.widest));
    }
}

/// One measured path over a wire channel, whose far end the test plays.
class measured_path : public channel_fixture {
public:
    // The far end is a bare wire channel with no measured path around it, so nothing answers a
    // ping unless the test does. `near_` stays as a plain pointer, since the path takes ownership
    // of that end.
    measured_path() {
        auto near = std::make_unique<wire_channel>(wire, false);
        far_ = std::make_unique<wire_channel>(wire, false);
        near->set_peer(far_.get());
        far_->set_peer(near.get());
        near_ = near.get();
        path_ = std::make_unique<single_path_measurable_packet_channel>(std::move(near), &user_);
        far_->set_event_handler(&far_user_);
        far_->on_send = [this](const udt_cmd& packet) {
            if (const auto* ping = dynamic_cast<const ping_command*>(&packet)) far_pings.push_back(*ping);
        };
        near_->on_send = [this](const udt_cmd& packet) {
            if (const auto* ping = dynamic_cast<const ping_command*>(&packet)) near_pings.push_back(*ping);
        };
        far_->open();
        lock();
        path_->open();
        unlock();
        EXPECT_TRUE(run_until([&] { return user_.ready == 1; }, 1s));
    }
    // Both ends go here, under the lock, while the wire they unhook themselves from still exists
    // in the base.
    ~measured_path() override {
        lock();
        path_.reset();
        far_.reset();
        unlock();
    }

    // Separate calls in place of a scope guard, so a test can let go of the lock before it runs
    // the clock and take it again after.
    static void lock() { transfer_layer_lock().lock(); }
    static void unlock() { transfer_layer_lock().unlock(); }

    /// Sends `packet` from the far end.
    void from_far(udt_cmd& packet) {
        lock();
        far_->send_cmd(packet);
        unlock();
    }

    channel_user user_, far_user_;
    std::unique_ptr<wire_channel> far_;
    wire_channel* near_ = nullptr;
    std::unique_ptr<single_path_measurable_packet_channel> path_;
    std::vector<ping_command> near_pings, far_pings;
};

TEST_F(measured_path, pings_every_3000_ms_with_its_user_data_and_takes_a_sample_from_each_answer) {
    // The first ping goes out 3000 ms after the path opened, so 3050 ms show one and leave it
    // about 50 ms old.
    run_for(3050ms);
    ASSERT_EQ(near_pings.size(), 1U);
    EXPECT_EQ(near_pings[0].ack, 0);
    EXPECT_EQ(near_pings[0].sequence, 1U);
    EXPECT_EQ(path_->pings_in_flight(), 1U);
    const std::uint32_t data = near_pings[0].user_data;

    // The arguments are the sequence, the user data and the ack flag. Sent about 50 ms after the
    // ping and under way for 40 ms, the answer gives a sample near 90 ms, far below the 1000 ms
    // checked.
    ping_command answer(1, data, 1);
    wire.set_conditions({.delay = 40ms});
    from_far(answer);
    run_for(100ms);
    EXPECT_EQ(path_->pings_in_flight(), 0U);
    EXPECT_LT(path_->rto(), 1000U) << "the first sample replaces the initial 3000 ms";
    run_for(3000ms);
    ASSERT_EQ(near_pings.size(), 2U);
    EXPECT_EQ(near_pings[1].sequence, 2U);
    EXPECT_EQ(near_pings[1].user_data, data);
}

TEST_F(measured_path, answers_any_request_and_an_unknown_answer_renews_life_without_a_sample) {
    // An ack of 0 asks for an answer; the path returns the same sequence and user data with an ack
    // of 1.
    ping_command request(77, 1234, 0);
    from_far(request);
    run_for(50ms);
    ASSERT_EQ(far_user_.packets.size(), 1U);
    ASSERT_EQ(near_pings.size(), 1U);
    EXPECT_EQ(near_pings[0].ack, 1);
    EXPECT_EQ(near_pings[0].sequence, 77U);
    EXPECT_EQ(near_pings[0].user_data, 1234U);
    EXPECT_THAT(user_.packets, IsEmpty()) << "pings stay with the path";

    // Answers with sequences never sent keep the path alive well past 21 s, but do not time it.
    for (int i = 0; i < 10; ++i) {
        // Ten rounds make 29 s, past the 21 s limit, with answers about 2.9 s apart.
        run_for(2900ms);
        ping_command answer(static_cast<std::uint32_t>(1000 + i), 0, 1);
        from_far(answer);
    }
    run_for(100ms);
    EXPECT_THAT(user_.codes, IsEmpty());
    EXPECT_EQ(path_->state(), channel_state::open);
    EXPECT_EQ(path_->rto(), 3000U);
}

TEST_F(measured_path, fails_after_21_s_without_an_answer_and_counts_each_lost_ping_as_3000_ms) {
    far_->fall_silent();
    run_for(3050ms);
    lock();
    EXPECT_THAT(path_->check_lost(), IsEmpty()) << "not yet 2 x rto + 300 ms";
    unlock();
    // Now 9450 ms after opening: pings went out at about 3000, 6000 and 9000 ms, and with an rto
    // of 3000 ms one is lost past 2 x 3000 + 300 = 6300 ms. The first is 6450 ms old and goes; the
    // other two stay in flight. `check_lost` returns keys of measured sends, so a lost ping is
    // missing from its list.
    run_for(6400ms);
    lock();
    EXPECT_THAT(path_->check_lost(), IsEmpty());
    unlock();
    EXPECT_EQ(path_->pings_in_flight(), 2U) << "the first ping went as lost, the second is young";
    EXPECT_EQ(path_->rto(), 3000U) << "a first sample of 3000 ms";
    EXPECT_EQ(path_->window(), single_path_measurable_packet_channel::unit);

    EXPECT_TRUE(run_until([&] { return !user_.codes.empty(); }, 15s));
    EXPECT_THAT(user_.codes, ElementsAre(21370011U));
    EXPECT_EQ(path_->state(), channel_state::failed);
    EXPECT_GE(clock.uptime(), 21s);
    const auto pings = near_pings.size();
    run_for(10s);
    EXPECT_EQ(near_pings.size(), pings) << "a failed path pings no more";
}

TEST_F(measured_path, measured_sends_are_lost_by_age_and_forgotten_when_acknowledged_or_lost_by_duplicates) {
    udt_cmd_keepalive packet;
    lock();
    for (const std::uint32_t key : {100U, 200U, 300U, 400U, 500U}) path_->send_measured(seq32(key), packet, 0);
    EXPECT_EQ(path_->measured_count(), 5U);
    // The cumulative key itself is not covered: 100 and 200 go, 300 stays, and 500 goes by being
    // named, which leaves 300 and 400.
    path_->report_acks(seq32(300), std::vector{seq32(500)});
    EXPECT_EQ(path_->measured_count(), 2U) << "those before 300, and 500";
    // The same key sent twice makes two records, and one report of loss must drop both.
    path_->send_measured(seq32(600), packet, 1);
    path_->send_measured(seq32(600), packet, 2);
    path_->report_loss(seq32(600));
    EXPECT_EQ(path_->measured_count(), 2U) << "every record of 600";
    unlock();

    // No ping has been answered, so the rto is still 3000 ms and the age limit 6300 ms. The keys
    // are 6299 ms old at the first check and 6301 ms at the second.
    run_for(6299ms);
    lock();
    EXPECT_THAT(path_->check_lost(), IsEmpty());
    unlock();
    run_for(2ms);
    lock();
    EXPECT_THAT(path_->check_lost(), ElementsAre(seq32(300), seq32(400)));
    EXPECT_EQ(path_->measured_count(), 0U);
    unlock();
}

TEST_F(measured_path, passes_other_packets_on_only_while_open_and_closing_stops_the_pings) {
    udt_cmd_keepalive keepalive;
    from_far(keepalive);
    run_for(50ms);
    EXPECT_THAT(user_.packets, ElementsAre(packet_id::keepalive));
    lock();
    path_->close();
    unlock();
    EXPECT_EQ(path_->state(), channel_state::closed);
    far_->open();
    run_for(10s);
    EXPECT_THAT(near_pings, IsEmpty());
}

TEST_F(measured_path, a_failure_of_the_path_is_passed_on_with_its_code) {
    lock();
    near_->fail(4242);
    unlock();
    EXPECT_THAT(user_.codes, ElementsAre(4242U));
    EXPECT_EQ(path_->state(), channel_state::failed);
    run_for(10s);
    EXPECT_THAT(near_pings, IsEmpty());
}

/// A path that reports to its user whenever it is closed or destroyed, and counts what reached a user.
class reporting_path final : public packet_channel {
public:
    explicit reporting_path(int& reports) : reports_(reports) {}
    ~reporting_path() override { report(); }
    void open() override {
        set_state(channel_state::open);
        if (event_handler()) event_handler()->on_ready(*this);
    }
    void close() override {
        set_state(channel_state::closed);
        report();
    }
    void send_raw(const_bytes /*datagram*/) override {}
    void send_cmd(udt_cmd& /*packet*/) override {}
    bool is_passive() const override { return false; }

private:
    // Counts nothing without a handler, so a count of 0 after destruction means the owner took its
    // handler off the path before closing or destroying it.
    void report() {
        if (!event_handler()) return;
        ++reports_;
        event_handler()->on_state_change(1, *this);
    }
    int& reports_;
};

TEST_F(measured_path, once_destroyed_it_pings_no_more_and_hears_nothing_of_its_path) {
    int reports = 0;
    auto path =
        std::make_unique<single_path_measurable_packet_channel>(std::make_unique<reporting_path>(reports), &user_);
    lock();
    path->open();
    EXPECT_EQ(path->state(), channel_state::open);
    path.reset();
    unlock();
    run_for(10s); // a ping timer left armed would fire on the destroyed channel
    EXPECT_EQ(reports, 0);
    EXPECT_THAT(user_.codes, IsEmpty());
}

/// A multi-path channel over wire paths, with the far ends in a manager of their own.
class multi_path : public channel_fixture {
public:
    // The channel takes the manager over, so `manager_` is a borrowed pointer, good as long as
    // `channel_` lives.
    explicit multi_path(int paths = 2) {
        auto manager = std::make_unique<wire_manager>();
        manager_ = manager.get();
        for (int i = 0; i < paths; ++i) ends.push_back(join(*manager_, far_, false));
        auto inner = std::make_unique<multi_path_packet_channel>(false, std::move(manager), nullptr);
        channel_ = std::make_unique<multi_path_measurable_packet_channel>(std::move(inner), &user_);
        far_.set_event_handler(&far_user_);
    }
    ~multi_path() override {
        const std::scoped_lock hold(transfer_layer_lock());
        // Takes the near ends with it, which clears the far ends' peers; the far manager is then
        // stopped under the same lock to end its timers.
        channel_.reset();
        far_.stop();
    }

    void open_all() {
        // The far ends start first, since a datagram that reaches an end not yet open is dropped.
        far_.start();
        const std::scoped_lock hold(transfer_layer_lock());
        channel_->open();
    }
    /// The near path of pair `index`.
    single_path_measurable_packet_channel& path(std::size_t index) { return *manager_->paths()[index]; }

    channel_user user_, far_user_;
    wire_manager far_;
    wire_manager* manager_;
    std::vector<std::pair<wire_channel*, wire_channel*>> ends;
    std::unique_ptr<multi_path_measurable_packet_channel> channel_;
};

TEST_F(multi_path, fails_with_21370021_when_no_path_opens_within_16000_ms) {
    for (auto& path : manager_->paths()) path->inner().set_event_handler(nullptr); // no path ever reports ready
    open_all();
    EXPECT_EQ(channel_->state(), channel_state::opening);
    // 15900 ms is just short of the limit, and the 500 ms that follow reach past it to 16400 ms.
    run_for(15900ms);
    EXPECT_THAT(user_.codes, IsEmpty());
    EXPECT_TRUE(run_until([&] { return !user_.codes.empty(); }, 500ms));
    EXPECT_THAT(user_.codes, ElementsAre(21370021U));
    EXPECT_EQ(channel_->state(), channel_state::failed);
    EXPECT_EQ(user_.ready, 0);
}

TEST_F(multi_path, opens_with_its_first_path_and_fails_only_with_its_last_passing_the_paths_code) {
    open_all();
    EXPECT_TRUE(run_until([&] { return user_.ready > 0; }, 1s));
    // Gives the second path time to open as well; the 20 s below then outlast the 16000 ms limit.
    run_for(100ms);
    EXPECT_EQ(user_.ready, 1) << "once, whatever the number of paths";
    EXPECT_EQ(channel_->state(), channel_state::open);
    run_for(20s);
    EXPECT_THAT(user_.codes, IsEmpty()) << "the open limit no longer counts";

    const std::scoped_lock hold(transfer_layer_lock());
    ends[0].first->fail(5);
    EXPECT_THAT(user_.codes, IsEmpty());
    EXPECT_EQ(channel_->state(), channel_state::open);
    ends[1].first->fail(21370011);
    EXPECT_THAT(user_.codes, ElementsAre(21370011U));
    EXPECT_EQ(channel_->state(), channel_state::failed);
}

TEST_F(multi_path, sums_the_windows_of_the_usable_paths_and_takes_the_largest_rto) {
    EXPECT_EQ(channel_->window(), 0U) << "not open";
    EXPECT_EQ(channel_->rto(), 0U) << "no usable path";
    open_all();
    ASSERT_TRUE(run_until([&] { return manager_->usable_count() == 2; }, 1s));
    // One path is timed by a ping answer, the other keeps its initial 3000 ms.
    ends[1].second->fall_silent();
    // Pings leave 3000 ms after opening, and the default 10 ms delay each way brings the answer
    // about 20 ms later, so 3100 ms are enough to time path 0.
    run_for(3100ms);
    EXPECT_LT(path(0).rto(), 3000U);
    EXPECT_EQ(path(1).rto(), 3000U);
    EXPECT_EQ(channel_->rto(), 3000U);
    EXPECT_EQ(channel_->window(), path(0).window() + path(1).window());
    EXPECT_EQ(channel_->window(), 2 * single_path_measurable_packet_channel::unit);
}

TEST_F(multi_path, packets_go_on_the_path_with_the_smallest_rto_and_arrive_from_any_path) {
    open_all();
    // A silent end still opens, and the near end's state does not depend on it, so both paths
    // count as usable; without answers path 1 keeps its 3000 ms and path 0 becomes the faster.
    ends[1].second->fall_silent();
    ASSERT_TRUE(run_until([&] { return manager_->usable_count() == 2; }, 1s));
    run_for(3100ms);
    // Path 1 has sent pings of its own, so the test compares counts rather than expecting none.
    const std::size_t before = ends[1].first->sent_ids().size();
    udt_cmd_keepalive packet;
    {
        const std::scoped_lock hold(transfer_layer_lock());
        channel_->send_cmd(packet);
        channel_->send_measured(seq32(1), packet, 0);
    }
    EXPECT_EQ(ends[1].first->sent_ids().size(), before);
    EXPECT_THAT(ends[0].first->sent_ids(), testing::Contains(packet_id::keepalive).Times(2));
    {
        const std::scoped_lock hold(transfer_layer_lock());
        ends[0].second->send_cmd(packet);
        ends[1].second->fall_silent();
    }
    run_for(100ms);
    EXPECT_THAT(user_.packets, ElementsAre(packet_id::keepalive));
}

TEST_F(multi_path, keys_of_a_failed_path_and_of_sends_without_a_path_come_back_as_lost) {
    open_all();
    ASSERT_TRUE(run_until([&] { return manager_->usable_count() == 2; }, 1s));
    ends[1].second->fall_silent();
    run_for(3100ms); // path 0 is the faster one now
    udt_cmd_keepalive packet;
    const std::scoped_lock hold(transfer_layer_lock());
    channel_->send_measured(seq32(10), packet, 0);
    channel_->send_measured(seq32(20), packet, 0);
    channel_->report_acks(seq32(15), {});
    EXPECT_EQ(path(0).measured_count(), 1U);
    ends[0].first->fail(7);
    EXPECT_THAT(channel_->check_lost(), ElementsAre(seq32(20))) << "10 was acknowledged";
    EXPECT_THAT(channel_->check_lost(), IsEmpty()) << "once";

    ends[1].first->fail(7);
    EXPECT_EQ(channel_->window(), 0U);
    // With no path left, these keys are on no path's record, yet `check_lost` must still return
    // them. The report of 40 removes that key first, leaving 30.
    channel_->send_measured(seq32(30), packet, 2);
    channel_->send_measured(seq32(40), packet, 2);
    channel_->report_loss(seq32(40));
    EXPECT_THAT(channel_->check_lost(), ElementsAre(seq32(30)));
}

// Its records go with a path that its manager closes or deletes, with no failure to tell: a new path that opens in
// its place, perhaps at its address, does not carry them.
TEST_F(multi_path, keys_of_a_path_closed_or_deleted_by_its_manager_come_back_as_lost) {
    open_all();
    ASSERT_TRUE(run_until([&] { return manager_->usable_count() == 2; }, 1s));
    ends[1].second->fall_silent();
    run_for(3100ms); // path 0 is the faster one now
    udt_cmd_keepalive packet;
    // Held across the `run_until` below, whose deliveries take it again on this thread, so the
    // lock has to be recursive.
    const std::scoped_lock hold(transfer_layer_lock());
    channel_->send_measured(seq32(10), packet, 0);
    // Closing reports nothing to the handler, so the channel must find out by itself that key 10
    // went with path 0. Key 20 then goes to path 1, the one still open.
    path(0).close();
    EXPECT_THAT(user_.codes, IsEmpty());
    channel_->send_measured(seq32(20), packet, 0);
    EXPECT_EQ(path(1).measured_count(), 1U);
    EXPECT_THAT(channel_->check_lost(), ElementsAre(seq32(10)));

    // Destroys path 1 together with its record of key 20; the reference from `path(1)` is dead
    // afterwards.
    manager_->remove_channel(path(1));
    join(*manager_, far_, false);
    for (wire_manager* manager : {manager_, &far_}) {
        // This pair joined after `start`, so it gets by hand the handler and the `open` that
        // `start` gives. `back()` is the new path in either manager.
        auto& fresh = *manager->paths().back();
        fresh.set_event_handler(manager->event_handler());
        fresh.open();
    }
    ASSERT_TRUE(run_until([&] { return manager_->usable_count() == 1; }, 1s));
    // It stayed open although it had no usable path for the 60 ms the new one took to open.
    EXPECT_EQ(channel_->state(), channel_state::open);
    EXPECT_THAT(channel_->check_lost(), ElementsAre(seq32(20)));
    EXPECT_THAT(channel_->check_lost(), IsEmpty()) << "once";
}

TEST_F(multi_path, destroying_the_channel_stops_the_manager_and_its_timer) {
    open_all();
    // Stops the opening timers of the near wire ends, so no path becomes ready and the 16000 ms
    // limit is still running when the channel is destroyed.
    for (auto& path : manager_->paths()) path->inner().close();
    {
        const std::scoped_lock hold(transfer_layer_lock());
        channel_.reset();
    }
    run_for(20s);
    EXPECT_THAT(user_.codes, IsEmpty()) << "no 21370021 from a destroyed channel";
}

TEST_F(multi_path, closing_stops_the_manager_and_a_second_open_starts_it_again) {
    open_all();
    ASSERT_TRUE(run_until([&] { return user_.ready == 1; }, 1s));
    const std::scoped_lock hold(transfer_layer_lock());
    channel_->close();
    EXPECT_EQ(channel_->state(), channel_state::closed);
    EXPECT_EQ(manager_->stops, 1);
    EXPECT_EQ(manager_->usable_count(), 0U);
    channel_->open();
    EXPECT_EQ(manager_->starts, 2);
    EXPECT_EQ(channel_->state(), channel_state::opening);
}

} // namespace
} // namespace vantrel::test
