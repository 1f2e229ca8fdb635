#include "transfer/console/test_tool.h"

#include "foundation/async/framework_holder.h"
#include "foundation/base/exception_barrier.h"
#include "foundation/text/encodings.h"
#include "transfer/console/test_object_manager.h"

namespace vantrel {
namespace {

std::string_view name_of_failure(transfer_outcome outcome) {
    switch (outcome) {
    case transfer_outcome::read_failed: return "读文件失败";
    case transfer_outcome::write_failed: return "写文件失败";
    case transfer_outcome::connect_failed: return "连接失败";
    case transfer_outcome::send_failed: return "网络发送失败";
    default: return "网络接收失败";
    }
}

std::string result_text(std::string_view utf8) {
    return utf8.empty() ? std::string() : utf16_to_gbk(acp_to_wide(utf8)) + "\r\n";
}

void close(auto& device) {
    if (const auto closing = std::move(device)) closing->Close();
}

} // namespace

test_tool::test_tool(TestObjectManager& manager) : manager_(&manager), id_(manager.next_tool_id()) {}

void test_tool::start() noexcept {
    if (failed(exception_barrier([&] { on_start(); }))) abort(result_code::out_of_memory);
}

void test_tool::abort(result_code reason) noexcept {
    exception_barrier([&] { end(transfer_outcome::aborted, static_cast<std::uint32_t>(reason), {}); });
}

HRESULT test_tool::OnComplete(IAsynIoOperation* operation) noexcept {
    const com_ptr<test_tool> keep_alive(this);
    std::uintptr_t context = 0;
    operation->GetContext(&context);
    const io_result result = io_request(com_ptr(operation)).get_result();
    if (failed(exception_barrier([&] { on_step_done(context, result); }))) abort(result_code::out_of_memory);
    return S_OK;
}

HRESULT test_tool::wrap(IAsynTcpSocket& connection, IAsynReceiveLimiter* limiter) {
    return framework_holder::require().WrapConnection(&connection, limiter, 0, device_.put());
}

HRESULT test_tool::open_file(std::string_view path, file_access access, file_creation creation) {
    file_ = framework_holder::create(&IAsynFramework::CreateFile);
    return file_->Open(chars_of(path), size32(path), access, file_sharing::read, creation, file_attributes::normal);
}

io_request test_tool::create_request(std::uint32_t buffer_size) {
    com_ptr<IAsynIoOperation> operation;
    framework_holder::require().CreateOperation(this, operation.put());
    io_request request(std::move(operation));
    if (!request || !request.alloc_buffer(buffer_size)) throw std::bad_alloc();
    return request;
}

void test_tool::announce(transfer_direction direction, std::string_view path) {
    observer_ = manager_->observer();
    if (observer_) observer_->OnTransferStart(id_, direction, size32(path), chars_of(path));
}

void test_tool::report_progress(std::uint64_t bytes_done, std::uint64_t file_size) {
    if (observer_) observer_->OnTransferProgress(id_, bytes_done, file_size);
}

std::string test_tool::failure_text(transfer_outcome outcome, std::uint32_t error) {
    return std::string(name_of_failure(outcome)) + "，错误码: " + std::to_string(error);
}

void test_tool::end(transfer_outcome outcome, std::uint32_t error, std::string_view text) {
    if (!manager_) return;
    const std::string result = result_text(text);

    close(file_);
    close(device_);
    framework_holder::require().CancelOperations(this);
    std::exchange(manager_, nullptr)->remove(id_);
    if (const auto observer = std::move(observer_))
        observer->OnTransferEnd(id_, outcome, error, size32(result), chars_of(result));
}

} // namespace vantrel
