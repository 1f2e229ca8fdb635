#include "overlay/common/local_node_info.h"
#include "overlay/stats/network_event_recorder.h"
#include "support/manual_clock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace vantrel {
namespace {

using namespace std::chrono_literals;

class NetworkEventRecorderTest : public testing::Test {
public:
    NetworkEventRecorderTest() {
        ::setenv("TZ", "UTC0", 1);
        ::tzset();
    }
    ~NetworkEventRecorderTest() override {
        NetworkEventRecorder::Destroy();
        LocalNodeInfo::destroy();
    }

    test::manual_clock clock;
};

TEST_F(NetworkEventRecorderTest, StampsEachLineWithTheTimeOfDay) {
    clock.advance(1h + 2min + 3s);
    NetworkEventRecorder::Instance().record("joined");
    EXPECT_EQ(NetworkEventRecorder::Instance().lines(), std::vector<std::string>{"01:02:03  joined"});
}

TEST_F(NetworkEventRecorderTest, AFullListStartsAgain) {
    NetworkEventRecorder& recorder = NetworkEventRecorder::Instance();
    for (std::size_t i = 0; i < NetworkEventRecorder::max_lines; ++i) recorder.record(std::to_string(i));
    EXPECT_EQ(recorder.lines().size(), NetworkEventRecorder::max_lines);
    recorder.record("next");
    EXPECT_EQ(recorder.lines(), std::vector<std::string>{"00:00:00  next"});
}

TEST_F(NetworkEventRecorderTest, TheLocalSsnKeepsNothing) {
    GetLocalNodeInfo().is_local_ssn = true;
    NetworkEventRecorder::Instance().record("joined");
    EXPECT_TRUE(NetworkEventRecorder::Instance().lines().empty());
}

} // namespace
} // namespace vantrel
