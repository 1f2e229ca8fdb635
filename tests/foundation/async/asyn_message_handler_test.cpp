#include "foundation/async/asyn_message_handler.h"
#include "foundation/async/framework_holder.h"
#include "support/adapter_fixture.h"

#include <gmock/gmock.h>

#include <thread>

namespace vantrel {
namespace {

using testing::ElementsAre;

using message_log = std::vector<std::string>;

struct mailbox final : asyn_message_handler {
    static constexpr std::uint32_t too_much = 99;

    explicit mailbox(message_log& shared_log) : log(shared_log) {}

    void on_message(std::uint32_t id, std::uintptr_t first, std::uintptr_t second) override {
        EXPECT_TRUE(asyn_framework_in_own_thread());
        if (id == too_much) throw std::bad_alloc();
        log.push_back(std::to_string(id) + " " + std::to_string(first) + " " + std::to_string(second));
    }
    void free_message(std::uint32_t id, std::uintptr_t, std::uintptr_t) override {
        log.push_back("freed " + std::to_string(id));
    }

    message_log& log;
};

struct asyn_message_handler_test : test::adapter_fixture {
    message_log log;
};

TEST_F(asyn_message_handler_test, another_thread_posts_in_order_and_waits_for_what_it_sends) {
    mailbox subject(log);
    const std::jthread sender([&] {
        EXPECT_FALSE(asyn_framework_in_own_thread());
        EXPECT_TRUE(subject.post_message(1, 2, UINTPTR_MAX));
        EXPECT_EQ(subject.send_message(3, 4, 5), S_OK);
        EXPECT_EQ(subject.send_message(mailbox::too_much), E_OUTOFMEMORY);
        EXPECT_THAT(log, ElementsAre("1 2 " + std::to_string(UINTPTR_MAX), "3 4 5"));
        loop.stop();
    });
    loop.run();
}

TEST_F(asyn_message_handler_test, queued_messages_are_freed_on_request_and_never_reach_a_destroyed_handler) {
    std::optional<mailbox> subject(log);
    subject->post_message(1);
    subject->cancel_messages();
    subject->post_message(2);
    run_until_idle();
    subject->post_message(3);
    subject.reset();
    run_until_idle();
    EXPECT_THAT(log, ElementsAre("freed 1", "2 0 0"));
}

} // namespace
} // namespace vantrel
