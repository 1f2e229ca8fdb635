#include "foundation/store/setting.h"
#include "overlay/common/fqs_client.h"
#include "overlay/common/local_node_info.h"
#include "overlay/common/p2p_network_setting.h"
#include "overlay/stats/network_event_recorder.h"
#include "overlay/wire/dotted_text.h"
#include "support/adapter_fixture.h"
#include "support/memory_stream_pair.h"

#include <gmock/gmock.h>

#include <deque>

namespace vantrel {
namespace {

using testing::ElementsAre;

/// Answers of the server: one field list 1.2; two, 1.2 and 3.4; none.
const std::string one_list = "00000000 00000000 16000000 0301 01000000 0C000000 02000000 01000000 02000000";
const std::string two_lists = "00000000 00000000 26000000 0301 02000000"
                              " 0C000000 02000000 01000000 02000000 0C000000 02000000 03000000 04000000";
const std::string no_list = "00000000 00000000 06000000 0301 00000000";
/// COMMAND_QUIT with no SN.
const std::string other_command = "00000000 00000000 06000000 1701 00000000";

/// Queries from peer id "AB": for its own field with its address 1.2.3.4:15555,5688; for all fields without one.
const std::string own_field_query = "00000000 00000000 14000000 0001 02000000 4142 08000000 01020304 C33C 3816";
const std::string all_fields_query = "00000000 00000000 14000000 0101 02000000 4142 08000000 00000000 0000 0000";

const overlay::ipport own_address{0x04030201, 15555, 5688};

struct answer_heard {
    field_query_kind kind;
    std::vector<std::string> lists; ///< dotted; empty for a failed query
    bool failed;

    friend bool operator==(const answer_heard&, const answer_heard&) = default;
    friend std::ostream& operator<<(std::ostream& out, const answer_heard& heard) {
        out << static_cast<int>(heard.kind) << (heard.failed ? " failed" : "");
        for (const std::string& list : heard.lists) out << ' ' << list;
        return out;
    }
};

class recording_callback final : public IFqsRespCallBack {
public:
    void OnFqsResp(field_query_kind kind, const overlay::commandqueryfieldresp* answer) override {
        answer_heard heard{kind, {}, answer == nullptr};
        if (answer)
            for (const overlay::intarray& list : answer->yourfieldinfo)
                heard.lists.push_back(overlay::dotted_list_text(list).value_or(""));
        heard_.push_back(std::move(heard));
        if (then) then();
    }
    const std::vector<answer_heard>& heard() const { return heard_; }

    std::function<void()> then;

private:
    std::vector<answer_heard> heard_;
};

class FqsClientTest : public test::adapter_fixture {
public:
    FqsClientTest() {
        setting::set_string("P2pNetWork", "FqServerHost", "192.0.2.1");
        setting::set_int("P2pNetWork", "FqServerPort", 9100);
        overlay::netid& own = GetLocalNodeInfo().global_netid;
        own.peerid = "AB";
        own.add_ipport(own_address);
    }
    ~FqsClientTest() override {
        FqsClient::Destroy();
        run_until_idle();
        NetworkEventRecorder::Destroy();
        P2pNetWorkSetting::destroy();
        LocalNodeInfo::destroy();
    }

    FqsClient& client() {
        return FqsClient::Instance([this] {
            test::memory_stream_pair& made = servers.emplace_back(test::printed_seed(), 3);
            if (prepare) prepare(made);
            return made.first->device();
        });
    }
    /// Waits for the whole query on the newest connection.
    test::byte_vector server_reads(std::size_t bytes) {
        test::byte_vector read;
        EXPECT_TRUE(run_until([&] {
            const test::byte_vector more = servers.back().second->read();
            read.insert(read.end(), more.begin(), more.end());
            return read.size() >= bytes;
        }));
        return read;
    }
    void answer(std::string_view hex) { servers.back().second->write(test::hex(hex)); }
    bool heard(std::size_t answers) {
        return run_until([&] { return callback.heard().size() >= answers; });
    }
    /// The event lines without their time of day.
    std::vector<std::string> events() const {
        std::vector<std::string> texts;
        for (const std::string& line : NetworkEventRecorder::Instance().lines()) texts.push_back(line.substr(10));
        return texts;
    }

    std::deque<test::memory_stream_pair> servers;
    std::function<void(test::memory_stream_pair&)> prepare;
    recording_callback callback;
};

TEST_F(FqsClientTest, ASingleFieldListIsStoredAndHandedOn) {
    client().query_field(&callback);
    const test::byte_vector query = test::hex(own_field_query);
    EXPECT_EQ(server_reads(query.size()), query);
    answer(one_list);
    ASSERT_TRUE(heard(1));
    EXPECT_THAT(callback.heard(), ElementsAre(answer_heard{field_query_kind::own_field, {"1.2"}, false}));
    EXPECT_EQ(overlay::dotted_list_text(GetP2pNetWorkSetting().field_info()), "1.2");
    EXPECT_EQ(setting::get_string("P2pNetWork", "FieldInfo", ""), "1.2");
    EXPECT_THAT(events(), ElementsAre("try to connect fqs server, ip=192.0.2.1, port=9100",
                                      "Query fqs my filed returns, my field is:[ 1 2 ]"));
    EXPECT_TRUE(servers.back().first->is_closed()) << "each query has a connection of its own";
}

TEST_F(FqsClientTest, SeveralFieldListsAreHandedOnAlone) {
    GetLocalNodeInfo().global_netid.add_ipport(own_address); // two addresses: none is sent
    const std::string field_info_before = setting::get_string("P2pNetWork", "FieldInfo", "");
    client().query_all_field(&callback);
    const test::byte_vector query = test::hex(all_fields_query);
    EXPECT_EQ(server_reads(query.size()), query);
    answer(two_lists);
    ASSERT_TRUE(heard(1));
    EXPECT_THAT(callback.heard(), ElementsAre(answer_heard{field_query_kind::all_fields, {"1.2", "3.4"}, false}));
    EXPECT_EQ(setting::get_string("P2pNetWork", "FieldInfo", ""), field_info_before);
    EXPECT_THAT(events(), ElementsAre("try to connect fqs server, ip=192.0.2.1, port=9100"));
}

TEST_F(FqsClientTest, EveryWayOfFailingEndsTheQueryWithoutAnAnswer) {
    const struct {
        const char* what;
        std::function<void(FqsClientTest&)> before;
        std::function<void(FqsClientTest&)> server;
    } cases[] = {
        {"no field list", {}, [](FqsClientTest& test) { test.answer(no_list); }},
        {"another command", {}, [](FqsClientTest& test) { test.answer(other_command); }},
        {"stream that ends", {}, [](FqsClientTest& test) { test.servers.back().second->shut_down(); }},
        {"connection refused",
         [](FqsClientTest& test) { test.prepare = [](test::memory_stream_pair& made) { made.first->fail(111); }; },
         {}},
        {"query too large to send",
         [](FqsClientTest&) { GetLocalNodeInfo().global_netid.peerid.assign(overlay::max_command_length, 'x'); },
         {}},
        {"server that never answers", {}, [](FqsClientTest& test) { test.advance(FqsClient::answer_time_limit); }},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        callback = recording_callback{};
        NetworkEventRecorder::Destroy();
        prepare = {};
        GetLocalNodeInfo().global_netid.peerid = "AB";
        if (test.before) test.before(*this);
        client().query_field(&callback);
        if (test.server) {
            ASSERT_TRUE(run_until([&] { return !servers.back().second->read().empty(); }));
            test.server(*this);
        }
        ASSERT_TRUE(heard(1));
        run_until_idle();
        EXPECT_THAT(callback.heard(), ElementsAre(answer_heard{field_query_kind::own_field, {}, true}));
        EXPECT_THAT(events(),
                    ElementsAre("try to connect fqs server, ip=192.0.2.1, port=9100", "query fqs server failed!"));
        EXPECT_TRUE(servers.back().first->is_closed());
    }
    EXPECT_EQ(servers.size(), std::size(cases)) << "a failed query leaves the client ready for the next";
}

TEST_F(FqsClientTest, AQueryWhileTheConnectionIsOpenTakesOverItsAnswer) {
    recording_callback first;
    client().query_field(&first);
    server_reads(test::hex(own_field_query).size());
    client().query_all_field(&callback);
    answer(two_lists);
    ASSERT_TRUE(heard(1));
    EXPECT_THAT(callback.heard(), ElementsAre(answer_heard{field_query_kind::all_fields, {"1.2", "3.4"}, false}));
    EXPECT_TRUE(first.heard().empty());
    EXPECT_EQ(servers.size(), 1u);
}

TEST_F(FqsClientTest, TheCallbackMayDeleteTheClient) {
    for (const std::string_view reply : {std::string_view(one_list), std::string_view(no_list)}) {
        callback = recording_callback{};
        callback.then = [] { FqsClient::Destroy(); };
        client().query_field(&callback);
        server_reads(test::hex(own_field_query).size());
        answer(reply);
        ASSERT_TRUE(heard(1));
        run_until_idle();
        EXPECT_EQ(FqsClient::existing(), nullptr);
    }
}

} // namespace
} // namespace vantrel
