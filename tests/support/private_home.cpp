// Keeps every test, and whatever it starts, out of the real user's data, however the test was run.
#include "host/libraries/user_root.h"
#include "support/temporary_directory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

namespace vantrel::test {
namespace {

class private_home final : public testing::Environment {
    void SetUp() override {
        home_.emplace();
        ::setenv("HOME", home_->path().c_str(), 1);
        ::setenv("XDG_DATA_HOME", (*home_ / "data").c_str(), 1);
        ::setenv(host::user_root_variable, (*home_ / "root").c_str(), 1);
    }

    void TearDown() override { home_.reset(); }

    std::optional<temporary_directory> home_;
};

const testing::Environment* const registered = testing::AddGlobalTestEnvironment(new private_home);

} // namespace
} // namespace vantrel::test
