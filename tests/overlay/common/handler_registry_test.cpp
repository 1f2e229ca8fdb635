#include "overlay/common/handler_registry.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace vantrel {
namespace {

struct listener final : overlay_message_handler {
    void on_overlay_message(std::string text) override {
        heard.push_back(std::move(text));
        if (then) then();
    }
    std::vector<std::string> heard;
    std::function<void()> then;
};

TEST(HandlerRegistry, DispatchReachesEachRegisteredHandlerOnce) {
    HandlerRegistry registry;
    listener first, second;
    EXPECT_EQ(registry.register_handler(7, &first), 0u);
    EXPECT_EQ(registry.register_handler(7, &first), 0u);
    EXPECT_EQ(registry.register_handler(7, &second), 0u);
    EXPECT_EQ(registry.register_handler(7, nullptr), 0x80070057u);

    EXPECT_EQ(registry.dispatch(7, "hello"), 0);
    EXPECT_EQ(registry.dispatch(8, "nobody"), -1);
    EXPECT_EQ(first.heard, std::vector<std::string>{"hello"});
    EXPECT_EQ(second.heard, std::vector<std::string>{"hello"});
}

TEST(HandlerRegistry, UnregisterCountsWhatItRemovedAndKeepsTheKey) {
    HandlerRegistry registry;
    listener handler;
    EXPECT_EQ(registry.unregister_handler(7, &handler), 0x8000FFFFu);
    registry.register_handler(7, &handler);
    EXPECT_EQ(registry.unregister_handler(7, &handler), 1u);
    EXPECT_EQ(registry.unregister_handler(7, &handler), 0u);
    EXPECT_EQ(registry.dispatch(7, "to an empty key"), 0);
    EXPECT_TRUE(handler.heard.empty());
}

TEST(HandlerRegistry, HandlerMayUnregisterAnotherWhileCalled) {
    HandlerRegistry registry;
    listener first, second;
    registry.register_handler(1, &first);
    registry.register_handler(1, &second);
    listener& called_first = &first < &second ? first : second;
    listener& called_second = &first < &second ? second : first;
    called_first.then = [&] { registry.unregister_handler(1, &called_second); };
    registry.dispatch(1, "once");
    EXPECT_EQ(called_first.heard.size(), 1u);
    EXPECT_TRUE(called_second.heard.empty());
}

} // namespace
} // namespace vantrel
