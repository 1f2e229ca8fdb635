#include "foundation/store/setting.h"
#include "overlay/common/message_handler.h"
#include "overlay/wire/dotted_text.h"
#include "support/adapter_fixture.h"

#include <gmock/gmock.h>

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::IsEmpty;

const std::string section = "P2pMessage";

std::uint32_t now_seconds() {
    return static_cast<std::uint32_t>(platform::calendar_time().time_since_epoch().count());
}

stored_message message(std::uint32_t id, std::uint32_t lifetime, std::string text = "hello",
                       std::vector<overlay::intarray> receivers = {{1, 2, 3}}) {
    stored_message made;
    made.id = id;
    made.type = 3;
    made.text = std::move(text);
    made.lifetime = lifetime;
    made.time_stamp = now_seconds();
    made.receivers = std::move(receivers);
    return made;
}

std::string saved(std::size_t index) {
    return setting::get_string(section, "Message_" + std::to_string(index), "(none)");
}

class MessageHandlerTest : public test::adapter_fixture {
public:
    ~MessageHandlerTest() override { MessageHandler::Destroy(); }

    std::vector<std::uint32_t> ids() const {
        std::vector<std::uint32_t> all;
        handler.ids(all);
        return all;
    }
    /// A handler made afresh, as at the overlay's next start, that loads the store.
    void reload() {
        MessageHandler::Destroy();
        MessageHandler::Instance().load();
    }

    MessageHandler& handler = MessageHandler::Instance();
};

TEST_F(MessageHandlerTest, AMessageIsHandedOutForWhatRemainsOfItsLifetime) {
    handler.add(message(7, 60));
    stored_message out;
    advance(30s);
    ASSERT_TRUE(handler.get(7, out));
    EXPECT_EQ(out.lifetime, 30u);
    EXPECT_EQ(out.text, "hello");
    advance(30s);
    EXPECT_TRUE(handler.get(7, out)) << "at its last second";
    advance(1s);
    EXPECT_FALSE(handler.get(7, out));
    EXPECT_TRUE(handler.has(7)) << "until the next pass of the timer";
    advance(10s);
    EXPECT_FALSE(handler.has(7));
    EXPECT_FALSE(handler.get(8, out));
}

TEST_F(MessageHandlerTest, AMessageStampedAheadOfTheClockIsNotExpired) {
    stored_message ahead = message(7, 60);
    ahead.time_stamp += 100; // as after the calendar clock was set back
    handler.add(ahead);
    stored_message out;
    ASSERT_TRUE(handler.get(7, out));
    EXPECT_EQ(out.lifetime, 60u);
    advance(20s);
    EXPECT_TRUE(handler.has(7));
}

TEST_F(MessageHandlerTest, AnIdKeepsItsFirstMessage) {
    handler.add(message(9, 60, "first"));
    handler.add(message(2, 60));
    handler.add(message(9, 60, "second"));
    stored_message out;
    ASSERT_TRUE(handler.get(9, out));
    EXPECT_EQ(out.text, "first");
    EXPECT_THAT(ids(), ElementsAre(2, 9));
}

TEST_F(MessageHandlerTest, AFullTableRefusesNewcomersAndMakesRoomOnlyFromWhatHasExpired) {
    handler.add(message(0, 1));
    for (std::uint32_t id = 1; id < MessageHandler::most_held; ++id) ASSERT_TRUE(handler.add(message(id, 600)));
    EXPECT_FALSE(handler.add(message(5000, 600)));
    EXPECT_TRUE(handler.add(message(7, 600))) << "one held already is no newcomer";
    advance(2s); // message 0 has expired, and the timer has not yet passed
    EXPECT_TRUE(handler.add(message(5001, 600)));
    EXPECT_FALSE(handler.add(message(5002, 600)));
    EXPECT_EQ(ids().size(), MessageHandler::most_held);
    EXPECT_FALSE(handler.has(0));
    EXPECT_FALSE(handler.has(5000));
}

TEST_F(MessageHandlerTest, ASavedListLargerThanTheTableIsReadBackBounded) {
    const std::string later = std::to_string(now_seconds() + 600);
    constexpr std::size_t saved_count = MessageHandler::most_held + 100;
    setting::set_int(section, "MessageNumber", static_cast<std::int32_t>(saved_count));
    for (std::size_t index = 0; index < saved_count; ++index)
        setting::set_string(section, "Message_" + std::to_string(index),
                            std::to_string(index) + "#3#t#" + later + "#1");
    reload();
    std::vector<std::uint32_t> loaded;
    MessageHandler::Instance().ids(loaded);
    EXPECT_EQ(loaded.size(), MessageHandler::most_held);
    EXPECT_EQ(loaded.back(), MessageHandler::most_held - 1);
}

TEST_F(MessageHandlerTest, SavesTheLivingMessagesWithTheirExpiry) {
    const std::uint32_t stored_at = now_seconds();
    handler.add(message(12, 600, "a#b", {{1, 2, 3}, {4}}));
    handler.add(message(5, 5));
    handler.add(message(30, 900, "no receiver", {}));
    advance(6s);
    handler.save();
    EXPECT_EQ(setting::get_int(section, "MessageNumber", -1), 2);
    EXPECT_EQ(saved(0), "12#3#a#b#" + std::to_string(stored_at + 600) + "#1.2.3");
    EXPECT_EQ(saved(1), "30#3#no receiver#" + std::to_string(stored_at + 900) + "#");
}

TEST_F(MessageHandlerTest, ALoadedMessageLivesUntilItsSavedExpiry) {
    handler.add(message(12, 600, "text # with ## marks"));
    handler.save();
    advance(200s);
    reload();
    stored_message out;
    ASSERT_TRUE(MessageHandler::Instance().get(12, out));
    EXPECT_EQ(out.lifetime, 400u);
    EXPECT_EQ(out.time_stamp, now_seconds());
    EXPECT_EQ(out.type, 3u);
    EXPECT_EQ(out.text, "text # with ## marks");
    EXPECT_TRUE(out.sender.peerid.empty());
    ASSERT_EQ(out.receivers.size(), 1u);
    EXPECT_EQ(overlay::dotted_list_text(out.receivers[0]), "1.2.3");
    EXPECT_TRUE(MessageHandler::Instance().loaded());
}

TEST_F(MessageHandlerTest, LoadSkipsWhatIsEmptyExpiredOrUnreadable) {
    const std::string now = std::to_string(now_seconds());
    const std::string later = std::to_string(now_seconds() + 50);
    const std::string entries[] = {
        "",                            // empty
        "1#3#gone#" + now + "#1.2",    // expires now
        "2#3#short#" + later,          // a part missing
        "3#3#text#soon#1.2",           // an expiry that is no number
        "x#3#text#" + later + "#1",    // nor an id
        "6#-3#text#" + later + "#",    // a type that no type is
        "7#70000#text#" + later + "#", // nor this one
        "4#3#kept#" + later + "#",     // no receiver
        "5#3#kept#" + later + "#7.8",
    };
    setting::set_int(section, "MessageNumber", static_cast<std::int32_t>(std::size(entries)));
    for (std::size_t i = 0; i < std::size(entries); ++i)
        setting::set_string(section, "Message_" + std::to_string(i), entries[i]);
    reload();
    std::vector<std::uint32_t> loaded;
    MessageHandler::Instance().ids(loaded);
    EXPECT_THAT(loaded, ElementsAre(4, 5));
    stored_message out;
    ASSERT_TRUE(MessageHandler::Instance().get(4, out));
    EXPECT_THAT(out.receivers, IsEmpty());
    EXPECT_EQ(out.lifetime, 50u);
}

} // namespace
} // namespace vantrel
