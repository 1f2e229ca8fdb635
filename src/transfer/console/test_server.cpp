#include "transfer/console/test_server.h"

#include "foundation/base/little_endian.h"
#include "transfer/console/test_file_request.h"

namespace vantrel {
namespace {

constexpr std::uint32_t close_watch_length = 1024;
constexpr std::int32_t no_limit = -1;

} // namespace

CTestServer::CTestServer(TestObjectManager& manager, com_ptr<IAsynTcpSocket> connection, std::uint32_t piece_size)
    : test_tool(manager), connection_(std::move(connection)), piece_size_(piece_size) {}

void CTestServer::on_start() {
    if (const HRESULT result = wrap(*std::exchange(connection_, nullptr), nullptr); failed(result))
        return on_request({.error = error_from_hresult(result)});

    operation_ = create_request(std::max(piece_size_, test_file_request::length));
    close_watch_ = create_request(close_watch_length);
    device_->SetIntegerOptionA(no_limit);
    issue(operation_, step::receive_request, test_file_request::length, device_, &IAsynIoDevice::RecvFrom);
}

void CTestServer::on_step_done(std::uintptr_t context, io_result result) {
    using enum transfer_outcome;
    switch (step{context}) {
    case step::receive_request: return on_request(result);
    case step::send_size: return result.ok() ? read_piece() : fail(send_failed, result.error);
    case step::read_piece: return result.ok() ? on_piece_read(result.bytes) : fail(read_failed, result.error);
    case step::send_piece: return result.ok() ? on_piece_sent(result.bytes) : fail(send_failed, result.error);
    case step::await_close: return on_client_closed();
    }
}

void CTestServer::on_request(io_result result) {
    const auto request =
        result.ok() ? test_file_request::decode(operation_.window().first(result.bytes)) : std::nullopt;
    announce(transfer_direction::upload, request ? request->path : "");
    if (!request) return fail(transfer_outcome::receive_failed, result.ok() ? protocol_error : result.error);

    if (const std::uint32_t error = open_requested_file(request->path))
        return end(transfer_outcome::open_failed, error,
                   "打开文件 " + request->path + " 失败，错误码:" + std::to_string(error));
    report_progress(0, file_size_);
    send_size();
    issue(close_watch_, step::await_close, close_watch_length, device_, &IAsynIoDevice::RecvFrom);
}

std::uint32_t CTestServer::open_requested_file(const std::string& path) {
    HRESULT result = open_file(path, file_access::read, file_creation::open_existing);
    if (succeeded(result)) result = file_->GetSize(&file_size_);
    if (failed(result)) return error_from_hresult(result);
    return file_size_ == 0 ? no_data_error : 0;
}

void CTestServer::send_size() {
    store_little_endian(operation_.buffer(), file_size_);
    issue(operation_, step::send_size, test_size_header_length, device_, &IAsynIoDevice::SendTo);
}

void CTestServer::read_piece() {
    operation_.host_operation()->SetFilePosition(bytes_sent_);
    issue(operation_, step::read_piece, piece_length(file_size_ - bytes_sent_, piece_size_), file_, &IAsynFile::Read);
}

void CTestServer::on_piece_read(std::uint32_t bytes) {
    if (bytes == 0) return fail(transfer_outcome::read_failed, no_data_error);
    issue(operation_, step::send_piece, bytes, device_, &IAsynIoDevice::SendTo);
}

void CTestServer::on_piece_sent(std::uint32_t bytes) {
    bytes_sent_ += bytes;
    report_progress(bytes_sent_, file_size_);
    if (bytes_sent_ < file_size_) read_piece();
}

void CTestServer::on_client_closed() {
    end(bytes_sent_ == file_size_ ? transfer_outcome::complete : transfer_outcome::connection_closed, 0, {});
}

} // namespace vantrel
