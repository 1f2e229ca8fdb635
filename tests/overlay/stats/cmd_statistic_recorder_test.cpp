#include "overlay/common/local_node_info.h"
#include "overlay/stats/cmd_statistic_recorder.h"
#include "support/manual_clock.h"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using overlay::cmdstatistic;

/// Seconds of the calendar clock at the manual clock's start.
const auto calendar_zero = static_cast<std::uint32_t>(
    std::chrono::sys_seconds{test::manual_clock::calendar_at_zero}.time_since_epoch().count());

cmdstatistic statistic(std::uint16_t id, std::uint32_t sends, std::uint32_t sent_bytes, std::uint32_t receives,
                       std::uint32_t received_bytes, std::uint32_t response_time, std::uint32_t start,
                       std::uint32_t end) {
    cmdstatistic made;
    made.commandid = id;
    made.sendnum = sends;
    made.sendbyte = sent_bytes;
    made.recvnum = receives;
    made.recvbyte = received_bytes;
    made.respmicrosecond = response_time;
    made.starttime = start;
    made.endtime = end;
    return made;
}

std::string text_of(const std::vector<cmdstatistic>& statistics) {
    std::string text;
    for (const cmdstatistic& one : statistics) text += one.to_string() + "\n";
    return text;
}

class CmdStatisticRecorderTest : public testing::Test {
public:
    ~CmdStatisticRecorderTest() override {
        CmdStatisticRecorder::Destroy();
        LocalNodeInfo::destroy();
    }

    std::vector<cmdstatistic> taken() {
        std::vector<cmdstatistic> all;
        recorder.take_all(all);
        return all;
    }

    test::manual_clock clock{1000ms};
    CmdStatisticRecorder& recorder = CmdStatisticRecorder::Instance();
};

TEST_F(CmdStatisticRecorderTest, AnAnswerIsTimedAgainstTheOldestRequestOfItsId) {
    recorder.record(260, 40, false);
    clock.advance(100ms);
    recorder.record(260, 44, false);
    clock.advance(150ms);
    recorder.record(261, 300, true); // answers the request of tick 1000
    clock.advance(1s);
    recorder.record(261, 200, true); // the one of tick 1100
    recorder.record(261, 100, true); // no request waits any more
    recorder.record(263, 100, true); // none was ever made
    EXPECT_EQ(text_of(taken()),
              text_of({statistic(260, 2, 84, 2, 500, 250 + 1150, calendar_zero + 1, calendar_zero + 2)}));
    EXPECT_TRUE(taken().empty()) << "taking empties the aggregates";
}

TEST_F(CmdStatisticRecorderTest, AddedStatisticsSumByIdInIdOrder) {
    recorder.add(statistic(264, 1, 10, 1, 20, 5, 0, 0));
    clock.advance(3s);
    recorder.add(statistic(260, 2, 30, 2, 40, 7, 0, 0));
    recorder.add(statistic(264, 3, 10, 1, 20, 5, 0, 0));
    EXPECT_EQ(text_of(taken()), text_of({statistic(260, 2, 30, 2, 40, 7, calendar_zero + 4, calendar_zero + 4),
                                         statistic(264, 4, 20, 2, 40, 10, calendar_zero + 1, calendar_zero + 4)}));
}

TEST_F(CmdStatisticRecorderTest, TrafficSumsUntilReset) {
    recorder.count_sent(10);
    recorder.count_sent(5);
    recorder.count_received(7);
    recorder.count_relayed(3);
    recorder.count_relay_answer(2);
    EXPECT_EQ(recorder.sent().bytes, 15u);
    EXPECT_EQ(recorder.sent().count, 2u);
    EXPECT_EQ(recorder.received().bytes, 7u);
    EXPECT_EQ(recorder.relayed().count, 1u);
    EXPECT_EQ(recorder.relay_answers().bytes, 2u);
    recorder.reset_traffic();
    EXPECT_EQ(recorder.sent().count + recorder.received().count + recorder.relayed().count +
                  recorder.relay_answers().count,
              0u);
}

TEST_F(CmdStatisticRecorderTest, TheLocalSsnKeepsNothing) {
    GetLocalNodeInfo().is_local_ssn = true;
    recorder.record(260, 40, false);
    recorder.record(261, 40, true);
    recorder.add(statistic(264, 1, 10, 1, 20, 5, 0, 0));
    recorder.count_sent(10);
    GetLocalNodeInfo().is_local_ssn = false;
    recorder.record(261, 40, true);
    EXPECT_TRUE(taken().empty());
    EXPECT_EQ(recorder.sent().count, 0u);
}

} // namespace
} // namespace vantrel
