#include "foundation/async/asyn_io_handler.h"
#include "foundation/async/asyn_message_handler.h"
#include "foundation/async/timeout_handler.h"
#include "support/adapter_fixture.h"

#include <thread>

namespace vantrel {
namespace {

struct guarded_handler final : asyn_io_handler, asyn_message_handler, timeout_handler {
    explicit guarded_handler(critical_section& guard)
        : asyn_io_handler(&guard), asyn_message_handler(&guard), timeout_handler(&guard) {}

    void on_complete(asyn_io_operation& operation) override { operation.post_completion(), ++calls; }
    void on_message(std::uint32_t id, std::uintptr_t, std::uintptr_t) override { post_message(id), ++calls; }
    void on_timeout(std::uint32_t id) override { set_timer({}, id), ++calls; }

    int calls = 0;
};

using event_sink_test = test::adapter_fixture;

// The callbacks renew themselves, so the framework is always about to make one when the handler goes. It is the
// sanitizers that see a call which comes too late.
TEST_F(event_sink_test, a_guarded_handler_may_be_destroyed_on_another_thread_in_the_midst_of_its_callbacks) {
    critical_section guard;
    const std::jthread owner([&] {
        for (int round = 0; round < 200; ++round) {
            std::unique_lock held(guard);
            const auto handler = std::make_unique<guarded_handler>(guard);
            handler->create_operation()->post_completion();
            handler->post_message(0);
            handler->set_timer({}, 0);
            while (handler->calls <= round % 5) {
                held.unlock();
                std::this_thread::yield();
                held.lock();
            }
        }
        loop.stop();
    });
    loop.run();
}

} // namespace
} // namespace vantrel
