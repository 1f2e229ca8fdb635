#include "overlay/wire/overlay_commands.h"
#include "support/hex.h"

#include <gmock/gmock.h>

namespace vantrel::overlay {
namespace {

using test::byte_vector;
using test::hex;

constexpr std::string_view header = "version:0:5#sequence:0:5#length:0:5#commandid:0:3#";

struct class_case {
    std::string_view class_name;
    std::string format;
    std::uint32_t id; // 0 for the records
    std::unique_ptr<zr::component::format_stream::message> made;
};

template <class Record>
class_case record(std::string format) {
    return {Record::class_name, std::move(format), 0, std::make_unique<Record>()};
}

template <class Command>
class_case command(std::uint32_t id, std::string_view body) {
    return {Command::class_name, std::string(header) + std::string(body), id, std::make_unique<Command>()};
}

std::vector<class_case> all_classes() {
    std::vector<class_case> cases;
    cases.push_back(record<netid>("field:1:5#level:0:1#peerid:0:11#ipport:1:12"));
    cases.push_back(record<ipport>("ip:0:5#port:0:3#tcpport:0:3"));
    cases.push_back(record<intarray>("aint:1:5"));
    cases.push_back(record<relaysninfo>("relay_sn:0:12#first_bigfieldid:0:5#second_bigfieldid:0:5"));
    cases.push_back(record<cmdstatistic>("commandid:0:3#sendnum:0:5#sendbyte:0:5#recvnum:0:5#recvbyte:0:5#"
                                         "respmicrosecond:0:5#starttime:0:5#endtime:0:5"));
    cases.push_back(record<signinfo>("singer:0:12#signstr:0:11"));
    cases.push_back(command<commandqueryfield>(256, "peerid:0:11#ipport:0:12"));
    cases.push_back(command<commandqueryallfield>(257, "peerid:0:11#ipport:0:12"));
    cases.push_back(command<commandquerynewfield>(258, "myoldfield:1:12"));
    cases.push_back(command<commandqueryfieldresp>(259, "yourfieldinfo:1:12"));
    cases.push_back(command<commandgetsn>(260, "requestnetid:0:12#unusablesn:1:12"));
    cases.push_back(command<commandgetsnresp>(261, "result:0:1#requestnetid:0:12#requestsn:1:12"));
    cases.push_back(command<commandrelaygetsn>(262, "requestnetid:0:12#unusablesn:1:12#relaytimes:0:1"));
    cases.push_back({commandrelaygetsnresp::class_name,
                     "version:0:5#sequence:0:5#length:0:5#commandid:0:5#result:0:1#requestnetid:0:12#"
                     "requestsn:1:12#relaytimes:0:1",
                     263, std::make_unique<commandrelaygetsnresp>()});
    cases.push_back(command<commandhandshake>(264, "capability:0:1#bandwidth:0:3#mynetid:0:12#neighborsnsign:1:12#"
                                                   "myhashtype:0:5#mypublickey:0:11#mymodulus:0:11#tcpport:0:3"));
    cases.push_back(command<commandhandshakeresp>(265, "result:0:1#capability:0:1#bandwidth:0:1#mynetid:0:12#"
                                                       "yournetid:0:12#yoursn:1:12#yoursibling:1:12#myhashtype:0:5#"
                                                       "mymodulus:0:11"));
    cases.push_back(command<commandismsgneed>(266, "msgid:1:5"));
    cases.push_back(command<commandping>(267, "capability:0:1#bandwidthvalue:0:3#netid:0:12#needsnlist:0:1#"
                                              "needsibilinglist:0:1#beginnetid:0:12#needsncache:0:1"));
    cases.push_back(command<commandpingresp>(268, "capability:0:1#bandwidth:0:1#mynetid:0:12#yoursnlist:1:12#"
                                                  "yoursibilinglist:1:12#sibilingfinish:0:1#sncache:1:12"));
    cases.push_back(command<commandpromote>(269, "yournewlevel:0:1#yourparentsn:1:12#sign:1:12"));
    cases.push_back(command<commandpromoteresp>(270, "result:0:1"));
    cases.push_back(command<commandsnjoin>(271, "netid:0:12"));
    cases.push_back(command<commandsnquit>(272, "netid:0:12"));
    cases.push_back(command<commandismsgneedresp>(273, "msgid:1:5"));
    cases.push_back(command<commandmsg>(274, "receiver:1:12#msgid:0:5#msgtype:0:3#expiretime:0:5#msg:0:11#sign:0:11"));
    cases.push_back(command<commandpeercmdstatistic>(275, "mynetid:0:12#cmdstatistic:1:12"));
    cases.push_back(command<commandsnstatistic>(
        276, "mynetid:0:12#starttime:0:5#endtime:0:5#recvcmdnum:0:5#recvcmdbyte:0:7#sendcmdnum:0:5#"
             "sendcmdbyte:0:7#getpeersncmdnum:0:5#sncachehitnum:0:5#successgetsnnum:0:5#queryservicecmdnum:0:5#"
             "queryservicesucnum:0:5#relaycmdnum:0:5#relaycmdbyte:0:7#relayrespcmdnum:0:5"));
    cases.push_back(command<commandsnstate>(277, "mynetid:0:12#parentnetid:1:12#childrennum:0:5"));
    cases.push_back(command<commandservercontrol>(278, "yoursnlevel:0:1#promoteother:1:12#degradeyourself:0:1#"
                                                       "changeyournetid:1:12#blacklistnetid:1:12#keepalive:0:1#"
                                                       "nextconnectinterval:0:5"));
    cases.push_back(command<commandquit>(279, "yoursn:1:12"));
    cases.push_back(command<commandchangesn>(280, "yoursnlist:1:12"));
    return cases;
}

TEST(overlay_commands, every_class_has_its_name_fields_and_id) {
    register_overlay_messages();
    const auto cases = all_classes();
    ASSERT_EQ(cases.size(), 31U);
    for (const auto& [class_name, format, id, made] : cases) {
        EXPECT_EQ(made->descriptor().class_name(), class_name);
        EXPECT_EQ(made->descriptor().field_format(), format) << class_name;
        EXPECT_EQ(made->is_top_level(), id != 0) << class_name;
        EXPECT_EQ(made->New()->descriptor().class_name(), class_name);
        if (id == 0) continue;
        // The id is the fourth field; every number before it starts at 0.
        byte_vector bytes(made->byte_size());
        ASSERT_TRUE(made->serialize(bytes)) << class_name;
        EXPECT_EQ(std::uint32_t(bytes[12] | bytes[13] << 8), id) << class_name;
        EXPECT_EQ(byte_vector(bytes.begin(), bytes.begin() + 8), byte_vector(8, 0)) << class_name;
        EXPECT_EQ(std::size_t(bytes[8] | bytes[9] << 8), bytes.size() - 12) << class_name;
    }
}

byte_vector encoded(zr::component::format_stream::message& source) {
    byte_vector bytes(source.byte_size());
    EXPECT_TRUE(source.serialize(bytes));
    return bytes;
}

TEST(overlay_commands, promote_answer_is_fifteen_bytes) {
    commandpromoteresp answer;
    answer.result = 1;
    EXPECT_EQ(encoded(answer), hex("00000000 00000000 03000000 0E01 01"));
}

TEST(overlay_commands, relayed_lookup_answer_has_a_wide_id) {
    const std::string empty_netid = "0D000000 00000000 00 00000000 00000000";

    commandgetsnresp direct;
    direct.result = 2;
    EXPECT_EQ(encoded(direct), hex("00000000 00000000 18000000 0501 02" + empty_netid + "00000000"));

    commandrelaygetsnresp relayed;
    relayed.result = 2;
    relayed.relaytimes = 3;
    const byte_vector expected = hex("00000000 00000000 1B000000 07010000 02" + empty_netid + "00000000 03");
    EXPECT_EQ(encoded(relayed), expected);

    commandrelaygetsnresp decoded;
    ASSERT_TRUE(decoded.parse(expected));
    EXPECT_EQ(decoded.commandid, 263U);
    EXPECT_EQ(decoded.relaytimes, 3);
}

TEST(overlay_commands, nested_lists_encode_each_record_after_its_length) {
    commandquerynewfield query;
    query.myoldfield.push_back(intarray{7, 3});
    query.myoldfield.push_back(intarray{});
    EXPECT_EQ(encoded(query), hex("00000000 00000000 1E000000 0201"
                                  "02000000"                            // two lists
                                  "0C000000 02000000 07000000 03000000" // [7, 3]
                                  "04000000 00000000"));                // []
}

netid sample_netid(std::string peer_id) {
    netid id;
    id.field = {1, 2};
    id.level = 1;
    id.peerid = std::move(peer_id);
    id.add_ipport({0x0403'0201, 15555, 5688});
    return id;
}

constexpr std::string_view eol = "\r\n\t\t\t\t\t\t\t\t\t";

std::string lines(std::initializer_list<std::string> items) {
    std::string text;
    for (const std::string& item : items) text += item + std::string(eol);
    return text;
}

TEST(overlay_commands, dumps_list_one_item_on_each_line) {
    const std::string a = "netid={[1.2],1,A,[1.2.3.4,15555,5688 ]}";
    const std::string b = "netid={[1.2],1,B,[1.2.3.4,15555,5688 ]}";

    commandgetsn lookup;
    lookup.requestnetid = sample_netid("A");
    EXPECT_EQ(dump(lookup), lines({"commandgetsn=", "request netid: " + a}));
    lookup.unusablesn.push_back(sample_netid("B"));
    EXPECT_EQ(dump(lookup), lines({"commandgetsn=", "request netid: " + a, "unusable sn list:", b}));

    commandrelaygetsnresp relayed;
    relayed.result = 1;
    relayed.relaytimes = 4;
    relayed.requestnetid = sample_netid("A");
    EXPECT_EQ(dump(relayed), lines({"commandrelaygetsnresp=", "result: 1", "relay times: 4", "request netid: " + a}));

    commandping ping;
    ping.netid = sample_netid("A");
    ping.needsnlist = 1;
    ping.needsncache = 2;
    EXPECT_EQ(dump(ping),
              lines({"commandping=", "my netid: " + a, "need sn list?yes  need sibling list?no  need sn cache?yes"}));

    commandpingresp answer; // its labels stand even over empty lists
    answer.mynetid = sample_netid("A");
    answer.yoursibilinglist.push_back(sample_netid("B"));
    EXPECT_EQ(dump(answer), lines({"commandpingresp=", "my netid: " + a, "your sn list:", "your sibling list:", b,
                                   "syn sibling complete?no", "your sn cache list:"}));

    commandhandshake handshake;
    handshake.mynetid = sample_netid("A");
    handshake.tcpport = 5688;
    EXPECT_EQ(dump(handshake), lines({"commandhandshake=", "my netid: " + a, "my tcp listen port: 5688"}));

    commandhandshakeresp accepted;
    accepted.mynetid = sample_netid("A");
    accepted.yournetid = sample_netid("B");
    accepted.yoursibling.push_back(sample_netid("A"));
    EXPECT_EQ(dump(accepted), lines({"commandhandshakeresp=", "result: 0", "my netid: " + a, "your netid: " + b,
                                     "your sibling list:", a}));

    commandpromote promote;
    promote.yournewlevel = 2;
    promote.yourparentsn.push_back(sample_netid("B"));
    EXPECT_EQ(dump(promote), lines({"commandpromote=", "new level: 2", "your new sn list:", b}));

    commandquit quit;
    EXPECT_EQ(dump(quit), lines({"commandquit="}));
    commandchangesn change;
    change.yoursnlist.push_back(sample_netid("A"));
    change.yoursnlist.push_back(sample_netid("B"));
    EXPECT_EQ(dump(change), lines({"commandchangesn=", a, b}));

    commandsnjoin join;
    join.netid = sample_netid("A");
    EXPECT_EQ(dump(join), lines({"commandsnjoin=", "the join sn netid: " + a}));
    commandsnquit leave;
    leave.netid = sample_netid("B");
    EXPECT_EQ(dump(leave), lines({"commandsnquit=", "the quit sn netid: " + b}));
}

} // namespace
} // namespace vantrel::overlay
