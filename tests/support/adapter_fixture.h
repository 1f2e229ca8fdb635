#pragma once

#include "foundation/async/asyn_io_handler.h"
#include "support/framework_fixture.h"

#include <set>

namespace vantrel::test {

/// For code that is built on the adapters: the framework is set, and the test can issue operations of its own.
class adapter_fixture : public framework_fixture {
public:
    adapter_fixture();
    ~adapter_fixture() override;

    /// An operation whose buffer and window hold `content`. It lives as long as the fixture.
    asyn_io_operation& carrying(std::string_view content);
    asyn_io_operation& room_for(std::size_t size) { return carrying(std::string(size, '?')); }

    /// True once for each completion.
    bool has_completed(const asyn_io_operation& operation);
    io_result await(const asyn_io_operation& operation);

private:
    struct recorder final : asyn_io_handler {
        void on_complete(asyn_io_operation& operation) override;

        std::set<const asyn_io_operation*> completed;
    };

    recorder issuer_;
};

} // namespace vantrel::test
