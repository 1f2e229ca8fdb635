/*
 * Tests how messages spread down the tree: an SN offers message ids, the lower node asks for those
 * it lacks, and the SN sends them. A message that arrives is held in the process-wide
 * MessageHandler, delivered to the registered handler if it is meant for this node, and offered on
 * to the children it concerns. Most tests send commands from fake peers or put entries straight
 * into the table with held(), then read what the peers received. Expiry follows the clock that
 * wait moves, so the order of adding, waiting and sending is part of each case.
 */
#include "overlay/common/handler_registry.h"
#include "overlay/common/message_handler.h"
#include "overlay/node/node_fixture.h"
#include "overlay/wire/command_factory.h"
#include "platform/clock.h"

#include <gmock/gmock.h>

#include <numeric>

namespace vantrel::test {
namespace {

using namespace std::chrono_literals;
using namespace overlay;

constexpr std::uint16_t message_type = 77;

// Keeps texts in order of arrival, so a test sees both repeated and missing deliveries.
struct text_log final : overlay_message_handler {
    void on_overlay_message(std::string text) override { texts.push_back(std::move(text)); }
    std::vector<std::string> texts;
};

std::vector<std::uint32_t> ids_of(const repeated_field<std::uint32_t>& ids) {
    return {ids.begin(), ids.end()};
}

/// An SN of level 1 whose own field list is 1.2.5, below a top SN, with a leaf child (node key 1.2) and two SN
/// children (node keys 1.2.7 and 1.2.8).
class messages_test : public node_test {
public:
    // The members are initialised in the order of their declaration, so the node exists before the
    // peers, and all of them before the body dials and accepts. The handler is registered last,
    // when the log it points to has been constructed.
    messages_test()
        : own(make_node(addressed({1, 2, 5}, 1, "own"))),
          top(peer(addressed({1}, 0, "top"))),
          leaf(peer(make_netid({1, 2}, 2, "leaf"))),
          seven(peer(addressed({1, 2, 7}, 2, "seven"))),
          eight(peer(addressed({1, 2, 8, 9}, 2, "eight"))) {
        dial(top);
        for (fake_peer* child : {&leaf, &seven, &eight}) accept(*child);
        HandlerRegistry::Instance().register_handler(message_type, &delivered);
    }
    // Runs before the log is destroyed and before the base class destroys the registry, so no
    // pointer to a dead handler stays registered.
    ~messages_test() override { HandlerRegistry::Instance().unregister_handler(message_type, &delivered); }

    // An empty receiver list addresses everyone; the lifetime is in seconds.
    static commandmsg message(std::uint32_t id, std::vector<intarray> receivers, std::uint32_t lifetime = 60,
                              std::string text = "hello") {
        commandmsg delivery;
        delivery.receiver = repeated_ptr_field<intarray>(std::move(receivers));
        delivery.msgid = id;
        delivery.msgtype = message_type;
        delivery.expiretime = lifetime;
        delivery.msg = std::move(text);
        return delivery;
    }
    // Makes an entry for the table itself, as if it had arrived earlier: adding it neither
    // delivers nor offers it. The stamp is the time of this call, from which the lifetime runs.
    static stored_message held(std::uint32_t id, std::vector<intarray> receivers, std::uint32_t lifetime = 60) {
        stored_message kept;
        kept.id = id;
        kept.type = message_type;
        kept.text = "kept " + std::to_string(id);
        kept.receivers = std::move(receivers);
        kept.lifetime = lifetime;
        kept.time_stamp = static_cast<std::uint32_t>(platform::calendar_time().time_since_epoch().count());
        return kept;
    }
    // Counts only offers that hold exactly this one id, so an offer that bundles several does not
    // show here. A child that was offered the id twice is listed twice, which makes the comparison
    // fail.
    std::vector<std::string> offered_to(std::uint32_t id) const {
        std::vector<std::string> children;
        for (const fake_peer* child : {&leaf, &seven, &eight})
            for (const commandismsgneed* offer : child->received_of<commandismsgneed>())
                if (ids_of(offer->msgid) == std::vector{id}) children.push_back(child->id.peerid);
        return children;
    }

    ZrNode& own;
    fake_peer& top;
    fake_peer& leaf;
    fake_peer& seven;
    fake_peer& eight;
    text_log delivered;
};

// The node's own key is 1.2. It takes a message if a receiver equals that key or is a leading part
// of it; a child is offered one if either of the receiver and the child's key begins the other.
// For receiver 1.2.7 the leaf (1.2) and seven match, but eight (1.2.8) and the node itself do not.
TEST_F(messages_test, MessageIsDeliveredAndOfferedOnAsItsReceiversSay) {
    struct addressing_case {
        std::vector<intarray> receivers;
        bool delivered;
        std::vector<std::string> offered;
    };
    const addressing_case cases[] = {
        {{}, true, {"leaf", "seven", "eight"}},  {{{1, 2}}, true, {"leaf", "seven", "eight"}},
        {{{1, 2, 7}}, false, {"leaf", "seven"}}, {{{1, 3}}, false, {}},
        {{{1, 2, 5, 6}}, false, {"leaf"}},       {{{1, 3}, {1, 2, 8}}, false, {"leaf", "eight"}},
    };
    // Each case needs an id of its own, because a message that is already held is ignored.
    std::uint32_t id = 100;
    for (const addressing_case& test : cases) {
        SCOPED_TRACE(testing::Message() << "message " << id);
        // The log grows over all cases, so each looks only at what it added.
        const std::size_t before = delivered.texts.size();
        commandmsg delivery = message(id, test.receivers, 60, "text " + std::to_string(id));
        top.send(delivery);
        EXPECT_TRUE(MessageHandler::Instance().has(id));
        EXPECT_EQ(delivered.texts.size() - before, test.delivered ? 1u : 0u);
        if (test.delivered) {
            EXPECT_EQ(delivered.texts.back(), "text " + std::to_string(id));
        }
        EXPECT_EQ(offered_to(id), test.offered);
        ++id;
    }
    EXPECT_TRUE(logged("receive a message from:\r\n\tnetid={[1],0,top,"));
    EXPECT_TRUE(logged("receive a message from:\r\n\tnetid={[1],0,top,[127.0.0.1," + std::to_string(top.at.port) +
                       ",5688 ]}\r\n\tmessage content: text 100"));
}

// Follows one message through the whole exchange. It arrives with 60 seconds to live; after 30 it
// is handed on with 30 left, not 60, so that it expires everywhere at about the same time. After
// 31 more, 61 in all, a request for it gets nothing.
TEST_F(messages_test, MessageTravelsByOfferRequestAndDeliveryWithWhatRemainsOfItsLifetime) {
    commandismsgneed offer;
    offer.msgid.push_back(42);
    top.send(offer);
    ASSERT_EQ(top.count_of<commandismsgneedresp>(), 1u);
    EXPECT_THAT(ids_of(top.last_of<commandismsgneedresp>()->msgid), testing::ElementsAre(42));

    commandmsg delivery = message(42, {{1, 2}}, 60);
    top.send(delivery);
    ASSERT_EQ(offered_to(42), (std::vector<std::string>{"leaf", "seven", "eight"}));

    wait(30s);
    commandismsgneedresp request;
    request.msgid.push_back(42);
    leaf.send(request);
    ASSERT_EQ(leaf.count_of<commandmsg>(), 1u);
    const commandmsg& sent_on = *leaf.last_of<commandmsg>();
    EXPECT_EQ(sent_on.msgid, 42u);
    EXPECT_EQ(sent_on.msgtype, message_type);
    EXPECT_EQ(sent_on.expiretime, 30u);
    EXPECT_EQ(sent_on.msg, "hello");
    ASSERT_EQ(sent_on.receiver.size(), 1u);
    EXPECT_EQ(sent_on.receiver[0], (intarray{1, 2}));

    wait(31s);
    leaf.send(request);
    EXPECT_EQ(leaf.count_of<commandmsg>(), 1u) << "an expired message is not handed out";

    // The offer now names 42 and 43, but only 43 is asked for: 42 is not fetched again although it
    // has expired.
    offer.msgid.push_back(43);
    top.send(offer);
    EXPECT_THAT(ids_of(top.last_of<commandismsgneedresp>()->msgid), testing::ElementsAre(43));
}

TEST_F(messages_test, HeldMessageIsNeitherStoredNorDeliveredNorOfferedAgainEvenExpired) {
    commandmsg first = message(9, {}, 1, "first");
    top.send(first);
    wait(3s); // expired, and not yet removed
    // Makes sure that the expired entry is still in the table; had it been removed, the second
    // message would rightly count as new.
    ASSERT_TRUE(MessageHandler::Instance().has(9));
    commandmsg again = message(9, {}, 60, "again");
    top.send(again);
    EXPECT_THAT(delivered.texts, testing::ElementsAre("first"));
    EXPECT_EQ(leaf.count_of<commandismsgneed>(), 1u);
}

// Offers and messages may come only from an SN, and requests only from a child. A peer that breaks
// this is marked dead and gets no answer.
TEST_F(messages_test, ExchangeInTheWrongDirectionMarksTheConnectionDead) {
    struct direction_case {
        std::string name;
        fake_peer* from;
        std::unique_ptr<zr::component::format_stream::message> command;
    };
    commandismsgneed offer;
    offer.msgid.push_back(1);
    commandismsgneedresp request;
    request.msgid.push_back(1);
    // Message 1 is held, so the SN's request asks for something that could be sent; that nothing
    // comes back is then due to the direction.
    MessageHandler::Instance().add(held(1, {}));
    direction_case cases[] = {
        {"offer from a child", &leaf, std::make_unique<commandismsgneed>(offer)},
        {"message from a child", &seven, std::make_unique<commandmsg>(message(2, {}))},
        {"request from an SN", &top, std::make_unique<commandismsgneedresp>(request)},
    };
    for (direction_case& test : cases) {
        SCOPED_TRACE(test.name);
        test.from->send(*test.command);
        // A dead connection is still in its list at this point, so it can be found and examined.
        NodeConnection* connection = connection_to(node->children(), *test.from);
        if (!connection) connection = connection_to(node->sns(), *test.from);
        ASSERT_NE(connection, nullptr);
        EXPECT_FALSE(connection->live());
        EXPECT_EQ(test.from->count_of<commandismsgneedresp>() + test.from->count_of<commandmsg>(), 0u);
    }
    EXPECT_FALSE(MessageHandler::Instance().has(2));
    EXPECT_TRUE(delivered.texts.empty());
}

TEST_F(messages_test, DeadConnectionIsNotHeard) {
    MessageHandler::Instance().add(held(1, {}));
    // Marks the connection dead on the node's side only. The leaf can still send, and message 1 is
    // held, so a live leaf would get both the message and a ping answer.
    ASSERT_EQ(node->MarkDead(leaf.id), 0);
    commandismsgneedresp request;
    request.msgid.push_back(1);
    leaf.send(request);
    commandping ping;
    ping.netid = leaf.id;
    leaf.send(ping);
    EXPECT_EQ(leaf.count_of<commandmsg>() + leaf.count_of<commandpingresp>(), 0u);

    // The other way to die: here the peer closes the session, and then sends on it all the same.
    top.close();
    ASSERT_FALSE(connection_to(node->sns(), top)->live());
    commandismsgneed offer;
    offer.msgid.push_back(2);
    top.send(offer);
    commandmsg delivery = message(3, {});
    top.send(delivery);
    EXPECT_EQ(top.count_of<commandismsgneedresp>(), 0u);
    EXPECT_FALSE(MessageHandler::Instance().has(3));
}

// The newcomers have key 1.2. Message 1, for 1.3, does not concern them, so the first gets no
// offer at all. For the second, message 2 lies below its key and message 3 is for everyone, while
// 4 has outlived its one second: one offer with 2 and 3.
TEST_F(messages_test, AcceptedHandshakeOffersTheHeldMessagesThatConcernTheNewChild) {
    MessageHandler::Instance().add(held(1, {{1, 3}}));
    fake_peer& first = peer(make_netid({1, 2}, 2, "first"));
    accept(first);
    EXPECT_EQ(first.count_of<commandismsgneed>(), 0u) << "nothing to offer, so no offer";

    MessageHandler::Instance().add(held(2, {{1, 2, 9}}));
    MessageHandler::Instance().add(held(3, {}));
    MessageHandler::Instance().add(held(4, {}, 1));
    wait(2s); // message 4 expires
    fake_peer& second = peer(make_netid({1, 2}, 2, "second"));
    accept(second);
    ASSERT_EQ(second.count_of<commandismsgneed>(), 1u);
    EXPECT_THAT(ids_of(second.last_of<commandismsgneed>()->msgid), testing::ElementsAre(2, 3));
}

TEST_F(messages_test, AcceptedHandshakeOffersEveryHeldMessageInOffersThatEachFitADatagram) {
    constexpr std::uint32_t held_count = 1000;
    for (std::uint32_t id = 1; id <= held_count; ++id) MessageHandler::Instance().add(held(id, {}));
    fake_peer& newcomer = peer(make_netid({1, 2}, 2, "newcomer"));
    accept(newcomer);

    std::vector<std::uint32_t> offered;
    for (const commandismsgneed* offer : newcomer.received_of<commandismsgneed>()) {
        // The encoder takes a message that it may change, while received commands are handed out
        // as const, so a copy is encoded.
        commandismsgneed copy = *offer;
        EXPECT_LE(encode_command(copy).size(), SessionManager::max_payload);
        const std::vector<std::uint32_t> ids = ids_of(offer->msgid);
        offered.insert(offered.end(), ids.begin(), ids.end());
    }
    EXPECT_EQ(newcomer.count_of<commandismsgneed>(), 3u) << "as full as a datagram allows";
    // Comparing with the full run from 1 to 1000 shows that splitting into several offers loses,
    // repeats and reorders nothing.
    std::vector<std::uint32_t> every(held_count);
    std::iota(every.begin(), every.end(), 1U);
    EXPECT_EQ(offered, every);
}

TEST_F(messages_test, EveryHeldMessageSentAtOnceAfterAHandshakeIsTakenIn) {
    // What an SN sends to a newcomer that asks for all it holds: one command each, faster than they are read.
    constexpr std::uint32_t held_count = 1000;
    std::vector<commandmsg> burst;
    // Receiver 1.3 concerns neither the node nor its children, so the messages are stored without
    // deliveries or offers adding to the traffic.
    for (std::uint32_t id = 1; id <= held_count; ++id) burst.push_back(message(id, {{1, 3}}));
    std::vector<zr::component::format_stream::message*> commands;
    // Pointers are taken only when the vector is complete, since its growth would move the
    // commands.
    for (commandmsg& delivery : burst) commands.push_back(&delivery);
    top.send_at_once(commands);

    std::uint32_t held = 0;
    for (std::uint32_t id = 1; id <= held_count; ++id) held += MessageHandler::Instance().has(id) ? 1U : 0U;
    EXPECT_EQ(held, held_count);
}

TEST_F(messages_test, ConnectionThatAPeerOpenedTakesABurstAsWhole) {
    // A child's pings, each answered: its socket came from an adopted session, whose bound is small.
    constexpr std::size_t burst_size = 1000;
    commandping ping;
    ping.netid = leaf.id;
    // The same ping is listed a thousand times, but each is encoded into a packet with its own
    // sequence number, so they are not repeats of one packet.
    const std::vector<zr::component::format_stream::message*> commands(burst_size, &ping);
    const std::size_t before = leaf.count_of<commandpingresp>();
    leaf.send_at_once(commands);
    EXPECT_EQ(leaf.count_of<commandpingresp>() - before, burst_size);
}

TEST_F(messages_test, MessageThatTheFullTableRefusesIsNeitherDeliveredNorOfferedOn) {
    // Fills the table to its limit with entries that all expire after 10 seconds, so the wait of
    // 11 below frees every place.
    for (std::uint32_t id = 1; id <= MessageHandler::most_held; ++id) MessageHandler::Instance().add(held(id, {}, 10));
    commandmsg newcomer = message(99999, {});
    top.send(newcomer);
    EXPECT_FALSE(MessageHandler::Instance().has(99999));
    EXPECT_THAT(delivered.texts, testing::IsEmpty());
    EXPECT_THAT(offered_to(99999), testing::IsEmpty());
    EXPECT_TRUE(connection_to(node->sns(), top)->live()) << "a full table is not the sender's fault";

    wait(11s); // the held ones expire and make room
    // The same id is taken this time, so the refusal must leave no trace that would make the
    // message look already held.
    top.send(newcomer);
    EXPECT_THAT(delivered.texts, testing::ElementsAre("hello"));
    EXPECT_EQ(offered_to(99999).size(), 3u);
}

TEST_F(messages_test, MessageTooLongForADatagramStaysUnsentAndTheLinkStays) {
    stored_message long_one = held(5, {});
    // The text alone fills the largest payload, so with the other fields the encoded command
    // cannot fit.
    long_one.text.assign(SessionManager::max_payload, 'x');
    MessageHandler::Instance().add(long_one);
    commandismsgneedresp request;
    request.msgid.push_back(5);
    leaf.send(request);
    EXPECT_EQ(leaf.count_of<commandmsg>(), 0u);
    EXPECT_TRUE(connection_to(node->children(), leaf)->live());
}

/// On the local SSN a top node offers messages to its siblings too, and takes their requests.
class ssn_messages_test : public node_test {};

// The last argument makes the process the local SSN. Elsewhere a request is taken only from a
// child; here a sibling may ask too, and its connection must stay live.
TEST_F(ssn_messages_test, TopNodeOfTheLocalSsnOffersToItsSiblings) {
    make_node(addressed({1}, 0, std::string(ssn_peer)), node_state::joined, true);
    fake_peer& sibling = peer(addressed({1}, 0, "sibling"));
    accept(sibling);
    const stored_message posted = messages_test::held(7, {{1, 4}});
    // Announcing sends only the id, and the text is read from the table when the request comes, so
    // the message has to be stored first.
    MessageHandler::Instance().add(posted);
    node->AnnounceMessage(posted);
    pump();
    ASSERT_EQ(sibling.count_of<commandismsgneed>(), 1u);

    commandismsgneedresp request;
    request.msgid.push_back(7);
    sibling.send(request);
    ASSERT_EQ(sibling.count_of<commandmsg>(), 1u);
    EXPECT_TRUE(connection_to(node->siblings(), sibling)->live());
}

} // namespace
} // namespace vantrel::test
