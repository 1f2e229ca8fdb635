#include "foundation/base/assertion.h"
#include "foundation/base/exception_barrier.h"

#include <gtest/gtest.h>

#include <functional>

namespace vantrel {
namespace {

void drop_bad_packets(const std::function<void()>& handler) try { handler(); } catch (const std::exception&) {
}

TEST(exception_barrier, turns_exceptions_into_results_and_reports_the_bugs) {
    constexpr auto assertion = static_cast<HRESULT>(0xE0008001);
    const struct {
        std::function<void()> body;
        HRESULT result;
        const char* report;
    } cases[] = {
        {[] {}, S_OK, ""},
        {[] { throw std::bad_alloc(); }, E_OUTOFMEMORY, ""},
        {[] { throw std::logic_error("oops"); }, E_FAIL, "vantrel: oops\n"},
        {[] { drop_bad_packets([] { throw_assertion("x", "f", 3); }); }, assertion,
         "vantrel: x not ture, file: f, line: 3\n"},
        {[] { raise_assertion("x", "d", "f", 3); }, assertion, "vantrel: x not true, detail: d file: f line: 3\n"},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        const HRESULT result = exception_barrier(c.body);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.report);
        EXPECT_EQ(result, c.result) << c.report;
    }
}

} // namespace
} // namespace vantrel
