#include "foundation/async/asyn_io_handler.h"
#include "support/adapter_fixture.h"

namespace vantrel {
namespace {

struct counting_handler final : asyn_io_handler {
    explicit counting_handler(int& shared_count) : completions(shared_count) {}
    void on_complete(asyn_io_operation&) override { ++completions; }

    int& completions;
};

struct asyn_io_handler_test : test::adapter_fixture {
    int completions = 0;
    std::optional<counting_handler> subject{completions};
};

TEST_F(asyn_io_handler_test, a_completion_arrives_later_and_only_while_its_operation_and_handler_live) {
    subject->create_operation()->complete({});
    asyn_io_operation* deleted = subject->create_operation();
    deleted->complete({});
    EXPECT_FALSE(counting_handler(completions).delete_operation(deleted));
    EXPECT_TRUE(subject->delete_operation(deleted));
    EXPECT_EQ(completions, 0);
    run_until_idle();
    EXPECT_EQ(completions, 1);

    subject->create_operation()->complete({});
    subject.reset();
    run_until_idle();
    EXPECT_EQ(completions, 1);
}

TEST_F(asyn_io_handler_test, a_device_may_finish_a_request_whose_issuer_is_gone) {
    asyn_io_operation* operation = subject->create_operation(4);
    operation->set_data_range(1, 3);
    io_request held = operation->request();
    subject.reset();

    std::ranges::fill(held.window(), 0);
    complete_pending(held, {.bytes = 3});
    run_until_idle();
    EXPECT_FALSE(held);
    EXPECT_EQ(completions, 0);
}

} // namespace
} // namespace vantrel
