#pragma once

#include "transfer/console/test_file_request.h"
#include "transfer/console/test_tool.h"

namespace vantrel {

struct download_order {
    test_file_request request;
    std::string save_path;
    /// Whether a piece is received whole, or as far as it has arrived.
    bool whole_pieces = true;
    std::uint32_t chunk_size = 0;
    std::uint32_t receive_limit = 0;
};

/// Asks a peer for a file and saves it. An existing save file stays as it is until the first bytes have arrived.
class CTestClient final : public test_tool {
public:
    /// The connection has yet to be connected. Without one, the download fails when it is started.
    CTestClient(TestObjectManager& manager, com_ptr<IAsynTcpSocket> connection, download_order order);

private:
    enum class step : std::uintptr_t { connect, send_request, receive_size, receive_piece, write_piece };

    void on_start() override;
    void on_step_done(std::uintptr_t context, io_result result) override;

    HRESULT wrap_connection();
    void send_request();
    void receive_size();
    void on_size(std::uint32_t bytes);
    void receive_piece();
    void on_piece(std::uint32_t bytes);
    void on_piece_written(std::uint32_t bytes);

    void fail_to_open(const std::string& path, std::uint32_t error);
    void fail_as_closed();

    com_ptr<IAsynTcpSocket> connection_; // until it is wrapped
    const download_order order_;
    io_request operation_;
    std::uint64_t file_size_ = 0;
    std::uint64_t bytes_received_ = 0;
    std::uint64_t bytes_written_ = 0;
};

} // namespace vantrel
