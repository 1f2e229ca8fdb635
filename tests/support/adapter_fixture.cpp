/*
 * Sets the loop's framework for the adapters while a fixture lives, and issues operations whose
 * completions one recorder collects. `has_completed` and `await` both take a completion off that
 * record, so the same operation can be awaited again later.
 */
#include "support/adapter_fixture.h"

#include "foundation/async/framework_holder.h"

namespace vantrel::test {

adapter_fixture::adapter_fixture() {
    set_async_framework(loop.framework());
}

adapter_fixture::~adapter_fixture() {
    release_async_framework();
}

asyn_io_operation& adapter_fixture::carrying(std::string_view content) {
    asyn_io_operation& operation = *issuer_.create_operation(size32(content));
    operation.set_data_range(0, size32(content));
    copy_bytes(operation.window(), bytes_of(content));
    return operation;
}

bool adapter_fixture::has_completed(const asyn_io_operation& operation) {
    return issuer_.completed.erase(&operation) != 0;
}

io_result adapter_fixture::await(const asyn_io_operation& operation) {
    // A completion already on record ends this without polling the loop.
    EXPECT_TRUE(run_until([&] { return issuer_.completed.contains(&operation); }));
    issuer_.completed.erase(&operation);
    return operation.get_result();
}

void adapter_fixture::recorder::on_complete(asyn_io_operation& operation) {
    EXPECT_TRUE(completed.insert(&operation).second) << "completed twice";
}

} // namespace vantrel::test
