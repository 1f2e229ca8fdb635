#include "foundation/async/framework_holder.h"
#include "support/framework_fixture.h"
#include "transfer/console/test_client.h"
#include "transfer/console/test_object_manager.h"
#include "transfer/console/test_server.h"

namespace vantrel {
namespace {

class last_result final : public com_object<ITransferObserver> {
public:
    HRESULT OnTransferStart(std::uint32_t, transfer_direction, std::uint32_t, const char*) noexcept override {
        return S_OK;
    }
    HRESULT OnTransferProgress(std::uint32_t, std::uint64_t, std::uint64_t) noexcept override { return S_OK; }
    HRESULT OnTransferEnd(std::uint32_t, transfer_outcome how, std::uint32_t, std::uint32_t length,
                          const char* bytes) noexcept override {
        outcome = how;
        text.assign(bytes, length);
        return S_OK;
    }

    std::optional<transfer_outcome> outcome;
    std::string text;
};

class test_object_manager : public test::framework_fixture {
protected:
    test_object_manager() {
        set_async_framework(loop.framework());
        manager->set_observer(result);
    }
    ~test_object_manager() override {
        manager.reset();
        release_async_framework();
    }

    const com_ptr<last_result> result = make_com<last_result>();
    std::optional<TestObjectManager> manager{std::in_place};
};

TEST_F(test_object_manager, lets_go_of_a_tool_as_soon_as_it_has_ended) {
    const auto unconnected = framework_holder::create(&IAsynFramework::CreateTcpSocket);
    ASSERT_TRUE(manager->run(make_com<CTestServer>(*manager, unconnected, 1024U)));
    EXPECT_TRUE(module_lock::is_held());

    ASSERT_TRUE(run_until([&] { return result->outcome.has_value(); }));
    EXPECT_EQ(result->outcome, transfer_outcome::receive_failed);
    run_until_idle();
    EXPECT_FALSE(module_lock::is_held());
}

TEST_F(test_object_manager, a_download_without_a_connection_ends_at_once_with_its_text_in_gbk) {
    EXPECT_FALSE(manager->run(make_com<CTestClient>(*manager, nullptr, download_order{})));
    EXPECT_EQ(result->outcome, transfer_outcome::connect_failed);
    EXPECT_EQ(result->text, "\xC1\xAC\xBD\xD3\xCA\xA7\xB0\xDC\xA3\xAC\xB4\xED\xCE\xF3\xC2\xEB: 2147500037\r\n");
    EXPECT_FALSE(module_lock::is_held());
}

} // namespace
} // namespace vantrel
