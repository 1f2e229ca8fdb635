#pragma once

#include "transfer/console/test_tool.h"

namespace vantrel {

/// Sends the file that a peer asks for; which paths may be read is for the host's file object to say. Closing may
/// drop what is still on its way, so the server waits for the client to close first.
class CTestServer final : public test_tool {
public:
    CTestServer(TestObjectManager& manager, com_ptr<IAsynTcpSocket> connection, std::uint32_t piece_size);

private:
    enum class step : std::uintptr_t { receive_request, send_size, read_piece, send_piece, await_close };

    void on_start() override;
    void on_step_done(std::uintptr_t context, io_result result) override;

    void on_request(io_result result);
    /// 0, or the number of the error.
    std::uint32_t open_requested_file(const std::string& path);
    void send_size();
    void read_piece();
    void on_piece_read(std::uint32_t bytes);
    void on_piece_sent(std::uint32_t bytes);
    void on_client_closed();

    com_ptr<IAsynTcpSocket> connection_; // until it is wrapped
    const std::uint32_t piece_size_;
    io_request operation_;
    io_request close_watch_;
    std::uint64_t file_size_ = 0;
    std::uint64_t bytes_sent_ = 0;
};

} // namespace vantrel
