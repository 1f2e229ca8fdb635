#include "traversal/tcp/asyn_tcp_vexa_socket.h"

#include "foundation/device/whole_window.h"

#include <algorithm>

namespace vantrel {
namespace {

constexpr std::uint32_t buffer_size = 32768;
constexpr io_result aborted = io_result::failure(result_code::aborted);

template <class Byte>
std::span<Byte> at_most(std::span<Byte> bytes, std::size_t count) {
    return bytes.first(std::min(bytes.size(), count));
}

} // namespace

asyn_tcp_vexa_socket::asyn_tcp_vexa_socket(std::unique_ptr<asyn_tcp_device> inner, cipher_type send_mode)
    : inner_(std::move(inner)), send_mode_(send_mode) {}

asyn_tcp_vexa_socket::~asyn_tcp_vexa_socket() {
    close();
}

void asyn_tcp_vexa_socket::close() {
    if (std::exchange(closed_, true)) return;
    delete_all_operations();
    for (direction* side : {&sending_, &receiving_}) complete_pending(side->request, aborted);
    inner_->close();
}

void asyn_tcp_vexa_socket::on_complete(asyn_io_operation& operation) {
    if (&operation == sending_.operation)
        on_sent();
    else
        on_received();
}

/// Keeps the owner's operation and has our own ready, or fails the owner's.
bool asyn_tcp_vexa_socket::admit(direction& side, asyn_io_operation& operation) {
    if (!side.operation) side.operation = create_operation(buffer_size);
    if (side.operation)
        side.request = operation.request();
    else
        operation.complete(io_result::failure(result_code::out_of_memory));
    return side.operation != nullptr;
}

void asyn_tcp_vexa_socket::send(asyn_io_operation& operation) {
    operation.set_type(operation_kind::send);
    if (closed_) return operation.complete(aborted);
    if (send_error_ != 0) return operation.complete({send_error_});
    // An empty or faulty window moves nothing and decides nothing, so the inner device answers for it.
    if (operation.window().empty()) return inner_->send(operation);

    if (!std::exchange(sending_.decided, true)) sending_.scrambler = encryption_algorithm::handshake(send_mode_);
    if (!sending_.scrambler) return inner_->send(operation);
    if (admit(sending_, operation)) send_scrambled(*sending_.scrambler);
}

void asyn_tcp_vexa_socket::send_scrambled(encryption_algorithm& scrambler) {
    const const_bytes header = std::exchange(header_sent_, true) ? const_bytes() : scrambler.header().bytes();
    const mutable_bytes buffer = sending_.operation->buffer().first(buffer_size);
    const mutable_bytes room = buffer.subspan(header.size());
    const const_bytes payload = at_most(sending_.request.window(), room.size());
    std::ranges::copy(header, buffer.begin());
    scrambler.encrypt(payload, room);

    header_in_flight_ = size32(header);
    sending_.operation->set_data_range(0, size32(header) + size32(payload));
    inner_->send(*sending_.operation);
}

// The keystream has moved past all that was scrambled, so all of it goes out before the owner hears of any.
void asyn_tcp_vexa_socket::on_sent() {
    const window_progress progress = continue_window(*inner_, *sending_.operation);
    if (progress == window_progress::under_way) return;

    std::uint32_t sent = sending_.operation->get_data_range().offset;
    if (progress == window_progress::stream_ended) send_error_ = aborted.error;
    if (progress == window_progress::failed) {
        const io_result last = sending_.operation->get_result();
        send_error_ = last.error;
        sent += last.bytes;
    }
    complete_pending(sending_.request, {send_error_, sent - std::min(sent, header_in_flight_)});
}

void asyn_tcp_vexa_socket::recv(asyn_io_operation& operation) {
    operation.set_type(operation_kind::receive);
    if (closed_) return operation.complete(aborted);
    const bool passes_through = receiving_.decided && !receiving_.scrambler && held_back_.empty();
    if (passes_through || operation.window().empty()) return inner_->recv(operation);

    if (!admit(receiving_, operation)) return;
    if (receiving_.decided && !held_back_.empty())
        deliver(0);
    else
        read_on();
}

void asyn_tcp_vexa_socket::read_on() {
    const std::uint32_t offset = size32(held_back_);
    receiving_.operation->set_data_range(offset, std::min(size32(receiving_.request.window()), buffer_size - offset));
    inner_->recv(*receiving_.operation);
}

void asyn_tcp_vexa_socket::on_received() {
    const io_result result = receiving_.operation->get_result();
    const bool stream_ended = result.ok() && result.bytes == 0;
    held_back_ = at_most(receiving_.operation->buffer(), held_back_.size() + result.bytes);
    if (!receiving_.decided) examine_opening(stream_ended);

    // To complete with no bytes would be to announce the end of the stream.
    const bool has_bytes = receiving_.decided && !held_back_.empty();
    if (has_bytes || stream_ended || !result.ok())
        deliver(result.error);
    else
        read_on();
}

// A stream that ends inside what might have become a key header is plain.
void asyn_tcp_vexa_socket::examine_opening(bool stream_ended) {
    if (!stream_ended && vexa_key_header::is_undecided(held_back_)) return;
    receiving_.decided = true;
    receiving_.scrambler = encryption_algorithm::handshake(held_back_);
    if (!receiving_.scrambler) return;

    const vexa_key_header& header = receiving_.scrambler->header();
    held_back_ = held_back_.subspan(header.size());
    if (!sending_.decided && send_mode_ == cipher_type::plain) send_mode_ = header.cipher();
}

// Bytes that may yet turn out to be a key header stay behind, even when an error is reported.
void asyn_tcp_vexa_socket::deliver(std::uint32_t error) {
    const mutable_bytes room = receiving_.request.window();
    const const_bytes bytes = receiving_.decided ? at_most(held_back_, room.size()) : const_bytes();
    if (receiving_.scrambler)
        receiving_.scrambler->decrypt(bytes, room);
    else
        std::ranges::copy(bytes, room.begin());
    held_back_ = held_back_.subspan(bytes.size());
    complete_pending(receiving_.request, {error, size32(bytes)});
}

} // namespace vantrel
