/*
 * Runs one measurement from the sending side. start() makes the connection and opens it; once it
 * is up, two loops run side by side, one writing the same buffer again and again, the other
 * gathering the receiver's answer. The full answer, an error or the timer ends both through
 * succeed() or fail(), which meet in finish(). Completions that arrive after that are ignored.
 */
#include "bench/stream_sender.h"

#include "bench/operations.h"
#include "bench/stream_format.h"
#include "host/program/explain_error.h"

#include <array>
#include <cstdio>

namespace vantrel::bench {
namespace {

/// Beyond the measurement itself, for the connection to come up and the count to come back.
constexpr std::chrono::seconds patience{60};

constexpr std::uint32_t answer_length = stream_acknowledgement::length + stream_count::length;

// The cast prints a failure as its bit pattern, E_FAIL as 0x80004005: 10 characters and the
// terminator, which fit in 16.
std::string explain_refusal(HRESULT result) {
    std::array<char, 16> text{};
    std::snprintf(text.data(), text.size(), "0x%08X", static_cast<unsigned>(result));
    return text.data();
}

} // namespace

stream_sender::stream_sender(host::plugin_host& host, send_order order, std::function<void()> finished)
    : host_(host),
      framework_(host.loop().framework()),
      order_(std::move(order)),
      finished_callback_(std::move(finished)) {}

// Fails in two ways: it throws when no connection is made, but a refusal to open the connection
// goes through fail(), so the finished callback can run before this returns.
void stream_sender::start() {
    const std::string& record = order_.record;
    connect_called_ = std::chrono::steady_clock::now();
    const HRESULT made = host_.layer().Connect(static_cast<std::uint32_t>(record.size()), record.data(), order_.app_id,
                                               order_.connect_option, connection_.put());
    if (failed(made)) throw std::runtime_error("the plug-in made no connection: " + explain_refusal(made));

    sending_ = make_operation(*framework_, *this, write_size);
    counting_ = make_operation(*framework_, *this, answer_length);
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(order_.duration + patience);
    framework_->SetTimer(this, no_count_timer, static_cast<std::uint32_t>(waited.count()), false);
    // No address: the connection knows its peer.
    if (const HRESULT result = connection_->Connect(sending_.get(), 0, nullptr, 0, 0); failed(result))
        fail("the connection refused to connect: " + explain_refusal(result));
}

// Does not call the finished callback. It may be called again after finish(), since connection_ is
// then empty and is not closed twice.
void stream_sender::end() {
    framework_->KillAllTimers(this);
    framework_->CancelOperations(this);
    if (connection_) std::exchange(connection_, nullptr)->Close();
}

// sending_ serves first for the connect and then for the writes, so connected_ tells which of the
// two has completed.
HRESULT stream_sender::OnComplete(IAsynIoOperation* operation) noexcept {
    if (finished_) return S_OK;
    const io_outcome outcome = outcome_of(*operation);
    if (operation == counting_.get())
        on_count_piece(outcome.error, outcome.bytes);
    else if (connected_)
        on_sent(outcome.error, outcome.bytes);
    else
        on_connected(outcome.error);
    return S_OK;
}

HRESULT stream_sender::OnTimer(std::uint32_t) noexcept {
    if (!finished_) fail("no count came within " + std::to_string((order_.duration + patience).count()) + " s");
    return S_OK;
}

void stream_sender::on_connected(std::uint32_t error) {
    if (error) return fail("cannot connect: " + host::explain_error(error));
    connected_ = true;
    // An order of 10 s goes out as 10,000 ms, the bytes 10 27 00 00 in hexadecimal. They stay in
    // the buffer, so later rounds send them as filler, which the receiver counts.
    stream_header{order_.duration}.encode(buffer_of(*sending_));
    send_more();
    receive_count();
}

// The buffer is sent over and over; only its first write carries the header.
void stream_sender::send_more() {
    sending_->SetDataRange(written_of_write_, write_size - written_of_write_);
    if (const HRESULT result = connection_->Send(sending_.get()); failed(result))
        fail("the connection refused a send: " + explain_refusal(result));
}

void stream_sender::on_sent(std::uint32_t error, std::uint32_t bytes) {
    if (error) return fail("the stream failed: " + host::explain_error(error));
    if (bytes == 0) return fail("a send moved nothing");
    // After 40,000 of the 65,536 bytes, the next write covers the 25,536 left; a full buffer
    // brings the offset back to 0.
    written_of_write_ = (written_of_write_ + bytes) % write_size;
    send_more();
}

void stream_sender::receive_count() {
    counting_->SetDataRange(count_received_, answer_length - count_received_);
    if (const HRESULT result = connection_->Recv(counting_.get()); failed(result))
        fail("the connection refused a receive: " + explain_refusal(result));
}

void stream_sender::on_count_piece(std::uint32_t error, std::uint32_t bytes) {
    if (error) return fail("the stream failed: " + host::explain_error(error));
    if (bytes == 0) return fail("the receiver closed the stream before its count came");
    // Set by the first piece alone, which begins with the acknowledgement, so the figure does not
    // wait for the count.
    if (!first_byte_)
        first_byte_ =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - connect_called_);
    count_received_ += bytes;
    if (count_received_ < answer_length) return receive_count();
    const const_bytes answer = buffer_of(*counting_);
    if (answer[0] != stream_acknowledgement::value) return fail("the receiver does not follow the protocol");
    // Byte 0 is the acknowledgement, bytes 1 to 8 are the count and bytes 9 to 16 the
    // microseconds.
    const auto count = stream_count::decode(answer.subspan(stream_acknowledgement::length));
    succeed(count.bytes, megabytes_per_second(count.bytes, count.elapsed));
}

void stream_sender::succeed(std::uint64_t bytes, double goodput) {
    counted_bytes_ = bytes;
    goodput_ = goodput;
    finish();
}

void stream_sender::fail(std::string reason) {
    failure_ = std::move(reason);
    finish();
}

// The flag goes up before end(), so that completions from the cancelling are ignored. The callback
// comes last, when the results are stored and the connection is closed.
void stream_sender::finish() {
    if (std::exchange(finished_, true)) return;
    end();
    finished_callback_();
}

} // namespace vantrel::bench
