#include "transfer/console/test_client.h"

#include "foundation/async/framework_holder.h"
#include "foundation/base/little_endian.h"

#include <limits>

namespace vantrel {
namespace {

constexpr std::uint64_t largest_possible_file = std::numeric_limits<std::int64_t>::max();

} // namespace

CTestClient::CTestClient(TestObjectManager& manager, com_ptr<IAsynTcpSocket> connection, download_order order)
    : test_tool(manager), connection_(std::move(connection)), order_(std::move(order)) {}

void CTestClient::on_start() {
    announce(transfer_direction::download, order_.request.path);
    if (const std::uint32_t error = order_.request.check()) return fail_to_open(order_.request.path, error);
    if (const HRESULT result = wrap_connection(); failed(result))
        return fail(transfer_outcome::connect_failed, error_from_hresult(result));

    operation_ = create_request(std::max(order_.chunk_size, test_file_request::length));
    // No address and no flag: the connection knows its peer.
    issue(operation_, step::connect, 0, device_, &IAsynTcpSocket::Connect, 0U, nullptr, std::uint16_t{}, 0U);
}

HRESULT CTestClient::wrap_connection() {
    const auto connection = std::move(connection_);
    if (!connection) return E_FAIL;
    const auto limiter = framework_holder::create(&IAsynFramework::CreateReceiveLimiter);
    limiter->SetLimit(order_.receive_limit);
    return wrap(*connection, limiter.get());
}

void CTestClient::on_step_done(std::uintptr_t context, io_result result) {
    using enum transfer_outcome;
    switch (step{context}) {
    case step::connect: return result.ok() ? send_request() : fail(connect_failed, result.error);
    case step::send_request: return result.ok() ? receive_size() : fail(send_failed, result.error);
    case step::receive_size: return result.ok() ? on_size(result.bytes) : fail(receive_failed, result.error);
    case step::receive_piece: return result.ok() ? on_piece(result.bytes) : fail(receive_failed, result.error);
    case step::write_piece: return result.ok() ? on_piece_written(result.bytes) : fail(write_failed, result.error);
    }
}

void CTestClient::send_request() {
    order_.request.encode(operation_.buffer());
    issue(operation_, step::send_request, test_file_request::length, device_, &IAsynIoDevice::SendTo);
}

void CTestClient::receive_size() {
    issue(operation_, step::receive_size, test_size_header_length, device_, &IAsynIoDevice::RecvFrom);
}

void CTestClient::on_size(std::uint32_t bytes) {
    if (bytes != test_size_header_length) return fail_as_closed();
    file_size_ = load_little_endian<std::uint64_t>(operation_.buffer());
    if (file_size_ == 0 || file_size_ > largest_possible_file)
        return fail(transfer_outcome::receive_failed, protocol_error);
    report_progress(0, file_size_);
    receive_piece();
}

void CTestClient::receive_piece() {
    issue(operation_, step::receive_piece, piece_length(file_size_ - bytes_received_, order_.chunk_size), device_,
          order_.whole_pieces ? &IAsynIoDevice::RecvFrom : &IAsynIoDevice::Recv);
}

void CTestClient::on_piece(std::uint32_t bytes) {
    if (bytes == 0) return fail_as_closed();
    if (!file_) {
        const HRESULT result = open_file(order_.save_path, file_access::write, file_creation::create_always);
        if (failed(result)) return fail_to_open(order_.save_path, error_from_hresult(result));
    }
    bytes_received_ += bytes;
    operation_.host_operation()->SetFilePosition(bytes_written_);
    issue(operation_, step::write_piece, bytes, file_, &IAsynFile::Write);
}

void CTestClient::on_piece_written(std::uint32_t bytes) {
    bytes_written_ += bytes;
    if (bytes_written_ != bytes_received_)
        return fail(transfer_outcome::write_failed, static_cast<std::uint32_t>(std::errc::io_error));
    report_progress(bytes_written_, file_size_);
    if (bytes_written_ < file_size_) return receive_piece();
    end(transfer_outcome::complete, 0, order_.request.path + " 下载完成，保存为 " + order_.save_path);
}

void CTestClient::fail_to_open(const std::string& path, std::uint32_t error) {
    end(transfer_outcome::open_failed, error, "打开文件 " + path + " 失败，错误码: " + std::to_string(error));
}

void CTestClient::fail_as_closed() {
    end(transfer_outcome::connection_closed, 0, "连接已关闭.");
}

} // namespace vantrel
