/*
 * Plays both ends of a TCP stream in memory. Bytes written at one end go straight into the other's
 * `arrived_`, and each end keeps at most one waiting receive and one waiting send. New bytes, the
 * end of the stream, a new allowance or an error lead to `serve_receive` or `serve_send`, which
 * try the waiting request again and leave it in place if it still cannot go on. The pieces are cut
 * at random from a seed, so the same seed and the same order of calls give the same cuts.
 */
#include "support/memory_stream_pair.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <iostream>

namespace vantrel::test {

std::uint32_t printed_seed() {
    // Made on the first call only, so all pairs without a seed of their own share it and the line
    // is printed once.
    static const int seed = [] {
        const int chosen = testing::UnitTest::GetInstance()->random_seed();
        std::cout << "To repeat this run: --gtest_random_seed=" << chosen << std::endl;
        return chosen;
    }();
    return static_cast<std::uint32_t>(seed);
}

class memory_stream_end::stream_device final : public asyn_tcp_device {
public:
    // Owning its end lets the device go on after the pair is gone.
    explicit stream_device(std::shared_ptr<memory_stream_end> end) : end_(std::move(end)) {}
    ~stream_device() override { close(); }

    void recv(asyn_io_operation& operation) override {
        if (admit(operation, operation_kind::receive, end_->receive_)) end_->serve_receive();
    }
    void send(asyn_io_operation& operation) override {
        if (admit(operation, operation_kind::send, end_->send_)) end_->serve_send();
    }
    void close() override { end_->close(); }

    void connect(asyn_io_operation& operation, std::string_view, std::uint16_t, std::uint32_t) override {
        operation.set_type(operation_kind::connect);
        operation.complete({end_->error_});
    }
    std::optional<ip_endpoint> get_local_address() const override { return end_->address_; }
    std::optional<ip_endpoint> get_remote_address() const override {
        const auto peer = end_->peer_.lock();
        return peer ? std::optional(peer->address_) : std::nullopt;
    }

private:
    bool admit(asyn_io_operation& operation, operation_kind kind, io_request& slot) {
        EXPECT_FALSE(slot) << "a stream takes one receive and one send at a time";
        operation.set_type(kind);
        slot = operation.request();
        if (end_->closed_) complete_pending(slot, {EBADF});
        if (!operation.window_fits_buffer()) complete_pending(slot, {EINVAL});
        // An operation refused above has left the slot, so true means that it still waits to be
        // served.
        return static_cast<bool>(slot);
    }

    std::shared_ptr<memory_stream_end> end_;
};

memory_stream_end::memory_stream_end(std::uint32_t seed, std::size_t max_piece, ip_endpoint address)
    : random_(seed), max_piece_(max_piece), address_(address) {}

std::unique_ptr<asyn_tcp_device> memory_stream_end::device() {
    return std::make_unique<stream_device>(shared_from_this());
}

void memory_stream_end::write(const_bytes bytes) {
    if (const auto peer = peer_.lock()) {
        peer->arrived_.insert(peer->arrived_.end(), bytes.begin(), bytes.end());
        peer->serve_receive();
    }
}

void memory_stream_end::shut_down() {
    if (const auto peer = peer_.lock()) {
        peer->peer_has_finished_ = true;
        peer->serve_receive();
    }
}

byte_vector memory_stream_end::read() {
    const auto bytes = std::exchange(arrived_, {});
    return {bytes.begin(), bytes.end()};
}

void memory_stream_end::limit_sends(std::size_t bytes) {
    send_allowance_ = bytes;
    serve_send();
}

void memory_stream_end::fail(std::uint32_t error) {
    error_ = error;
    serve_receive();
    serve_send();
}

void memory_stream_end::close() {
    // Set first, so that an operation begun while the others are being cancelled gets EBADF
    // instead of waiting.
    closed_ = true;
    complete_pending(receive_, {ECANCELED});
    complete_pending(send_, {ECANCELED});
    shut_down();
}

void memory_stream_end::serve_receive() {
    if (!receive_) return;
    if (const auto result = try_receive(receive_.window())) complete_pending(receive_, *result);
}

void memory_stream_end::serve_send() {
    if (!send_) return;
    if (const auto result = try_send(send_.window())) complete_pending(send_, *result);
}

std::optional<io_result> memory_stream_end::try_receive(mutable_bytes room) {
    if (arrived_.empty() && error_ != 0) return io_result{error_};
    if (arrived_.empty() && !peer_has_finished_ && !room.empty()) return std::nullopt;

    // With nothing arrived the piece is empty and 0 bytes are reported: the end of the stream, or
    // the answer to an empty window.
    const mutable_bytes piece = room.first(cut(std::min(room.size(), arrived_.size())));
    const auto taken = arrived_.begin() + std::ssize(piece);
    std::copy(arrived_.begin(), taken, piece.begin());
    arrived_.erase(arrived_.begin(), taken);
    return io_result{.bytes = size32(piece)};
}

std::optional<io_result> memory_stream_end::try_send(const_bytes bytes) {
    if (error_ != 0) return io_result{error_};
    if (send_allowance_ == 0 && !bytes.empty()) return std::nullopt;

    const const_bytes piece = bytes.first(cut(std::min(bytes.size(), send_allowance_)));
    send_allowance_ -= piece.size();
    // May complete the peer's waiting receive before this send is itself reported complete.
    write(piece);
    return io_result{.bytes = size32(piece)};
}

// Every order of magnitude is equally likely, so that single bytes and whole windows both occur.
std::size_t memory_stream_end::cut(std::size_t size) {
    constexpr unsigned magnitudes = 18;
    // The shift is 0 to 17, so the bound runs from 1 to 131072. A shift of 3 allows pieces of 1 to
    // 8 bytes; a size of 0 stays 0.
    const std::size_t bound = std::size_t{1} << random_() % magnitudes;
    return std::min({size, max_piece_, 1 + random_() % bound});
}

memory_stream_pair::memory_stream_pair(std::uint32_t seed, std::size_t max_piece)
    : first(std::make_shared<memory_stream_end>(seed, max_piece, ip_endpoint{{{127, 0, 0, 1}}, 1001})),
      second(std::make_shared<memory_stream_end>(~seed, max_piece, ip_endpoint{{{127, 0, 0, 2}}, 1002})) {
    // Weak links, as two shared ones would keep both ends alive for ever. Bytes written to an end
    // that is gone are dropped.
    first->peer_ = second;
    second->peer_ = first;
}

} // namespace vantrel::test
