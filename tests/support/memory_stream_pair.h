#pragma once

#include "foundation/device/asyn_tcp_device.h"
#include "support/hex.h"

#include <deque>
#include <random>

namespace vantrel::test {

/// Differs from run to run, and is printed with the option that repeats it.
std::uint32_t printed_seed();

/// One end of a stream in memory. A test either hands its device to the code under test, or plays this end by hand.
class memory_stream_end : public std::enable_shared_from_this<memory_stream_end> {
public:
    static constexpr std::size_t unlimited = SIZE_MAX;

    memory_stream_end(std::uint32_t seed, std::size_t max_piece, ip_endpoint address);

    /// Ask once. The device is connected already, needs the framework to be set, and may outlive the pair.
    std::unique_ptr<asyn_tcp_device> device();
    /// The device has been closed or destroyed.
    bool is_closed() const { return closed_; }

    /// Sends to the other end.
    void write(const_bytes bytes);
    void write(std::string_view text) { write(bytes_of(text)); }
    /// The other end finds the end of the stream behind what has been sent.
    void shut_down();
    /// Takes all that has arrived.
    byte_vector read();

    /// The device sends this many more bytes, and then its sends wait.
    void limit_sends(std::size_t bytes);
    /// The device's connects and sends fail, and so do its receives once they have taken all that has arrived.
    /// 0 puts it right again.
    void fail(std::uint32_t error);

private:
    friend struct memory_stream_pair;
    class stream_device;

    void close();
    void serve_receive();
    void serve_send();
    std::optional<io_result> try_receive(mutable_bytes room);
    std::optional<io_result> try_send(const_bytes bytes);
    std::size_t cut(std::size_t size);

    std::mt19937 random_;
    std::size_t max_piece_;
    ip_endpoint address_;
    std::weak_ptr<memory_stream_end> peer_;

    std::deque<std::uint8_t> arrived_;
    bool peer_has_finished_ = false;
    std::size_t send_allowance_ = unlimited;
    std::uint32_t error_ = 0;
    bool closed_ = false;
    io_request receive_;
    io_request send_;
};

/// Two joined ends, whose devices cut every send and receive at a point that the seed chooses, down to one byte.
struct memory_stream_pair {
    explicit memory_stream_pair(std::uint32_t seed = printed_seed(),
                                std::size_t max_piece = memory_stream_end::unlimited);

    std::shared_ptr<memory_stream_end> first;  ///< at 127.0.0.1:1001
    std::shared_ptr<memory_stream_end> second; ///< at 127.0.0.2:1002
};

} // namespace vantrel::test
