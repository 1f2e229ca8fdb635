/*
 * Runs a connection as a chain of completions: `connect` starts it, a header read is posted once
 * connected, and the length in each header sizes the body read that follows. A decoded command
 * goes to the owner as a note after the next header read is posted. A failure raises `failure_`
 * and tells the owner, but releases nothing; `close` does that and returns the socket to idle,
 * from where `connect` works again.
 */
#include "overlay/common/tcp_socket.h"

#include "foundation/base/little_endian.h"
#include "foundation/device/whole_window.h"
#include "overlay/wire/command_factory.h"

#include <array>

namespace vantrel {
namespace {

// Counted from the start of the header: the length fills bytes 8 to 11 and covers the body alone.
constexpr std::uint32_t length_offset = 8;

} // namespace

void NoteCreator::report(std::unique_ptr<Notification> note) {
    if (owner_) owner_->on_note(std::move(note));
}

void NoteCreator::report_received(std::unique_ptr<zr::component::format_stream::message> command) {
    report(std::make_unique<RecvCommandNote>(std::move(command)));
}

void NoteCreator::report_failure() {
    // Set before the note goes out, so `failed` is already true when the owner hears of it.
    failure_ = 1;
    report(std::make_unique<BadCreatorNote>());
}

TcpSocket::TcpSocket(AsynObject* owner, device_maker make_device)
    : NoteCreator(owner), make_device_(std::move(make_device)) {
    if (!make_device_) make_device_ = [] { return std::make_unique<asyn_tcp_normal_device>(); };
}

TcpSocket::~TcpSocket() {
    close();
}

int TcpSocket::connect(std::string_view host, std::uint16_t port) {
    if (state_ != socket_state::idle) return -1;
    if (!device_) device_ = make_device_();
    if (!connect_op_) connect_op_ = create_operation();
    if (!receive_op_) receive_op_ = create_operation();
    if (!send_op_) send_op_ = create_operation();
    if (!device_ || !connect_op_ || !receive_op_ || !send_op_) {
        close();
        return -1;
    }
    // The 0 returned says only that the attempt began; its outcome comes to `on_connected`. If it
    // fails the state stays connecting, so another call gives -1 until `close`.
    state_ = socket_state::connecting;
    device_->connect(*connect_op_, host, port, 0);
    return 0;
}

bool TcpSocket::send(zr::component::format_stream::message* command) {
    if (!command || state_ != socket_state::connected || sending_ != 0) return false;
    const std::size_t size = command->byte_size();
    if (size > overlay::max_command_length + header_size || !send_op_->ensure_buffer(static_cast<std::uint32_t>(size)))
        return false;
    if (!command->serialize(send_op_->buffer().first(size))) return false;
    send_op_->set_data_range(0, static_cast<std::uint32_t>(size));
    // Holds off further sends until `on_sent`, because the device works from this operation's
    // buffer until then.
    sending_ = 1;
    device_->send(*send_op_);
    return true;
}

void TcpSocket::close() {
    // The device goes before the operations that were handed to it.
    if (device_) device_->close();
    device_.reset();
    for (asyn_io_operation** operation : {&connect_op_, &receive_op_, &send_op_})
        if (*operation) delete_operation(std::exchange(*operation, nullptr));
    state_ = socket_state::idle;
    sending_ = 0;
    failure_ = 0;
}

bool TcpSocket::receive(std::uint32_t offset, std::uint32_t length) {
    // Growing the buffer replaces it, and the body is read behind the header that is in it.
    std::array<std::uint8_t, header_size> header{};
    if (offset != 0) copy_bytes(header, receive_op_->buffer());
    // A header read asks for offset 0 and 12 bytes; a body of 100 bytes asks for offset 12, so the
    // buffer must hold 112.
    if (!receive_op_->ensure_buffer(offset + length)) return false;
    if (offset != 0) copy_bytes(receive_op_->buffer(), header);
    receive_op_->set_data_range(offset, length);
    device_->recv(*receive_op_);
    return true;
}

void TcpSocket::on_complete(asyn_io_operation& operation) {
    if (&operation == connect_op_) return on_connected();
    if (&operation == receive_op_) return on_received();
    if (&operation == send_op_) on_sent();
}

void TcpSocket::on_connected() {
    if (!connect_op_->get_result().ok()) return report_failure();
    state_ = socket_state::connected;
    phase_ = receive_phase::header;
    if (failure_ == 0 && !receive(0, header_size)) return report_failure();
    // Last: the owner may close or delete this socket while it hears of the connection.
    report(std::make_unique<ConnectPeerNote>());
}

void TcpSocket::on_received() {
    const window_progress progress = continue_window(*device_, *receive_op_);
    if (progress == window_progress::under_way) return;
    if (progress != window_progress::done) return report_failure();

    const const_bytes received = receive_op_->buffer();
    // Valid in both phases, since the body is read behind the header and leaves it in place.
    const auto length = load_little_endian<std::uint32_t>(received.subspan(length_offset));
    if (phase_ == receive_phase::header) {
        if (length == 0 || length > overlay::max_command_length) return report_failure();
        phase_ = receive_phase::body;
        if (!receive(header_size, length)) report_failure();
        return;
    }

    auto command = overlay::make_command(received.first(header_size + length));
    if (!command) return report_failure();
    // The command is decoded by now, so the buffer may take the next header. The report comes
    // last, as the owner may close or delete the socket during it.
    phase_ = receive_phase::header;
    if (failure_ == 0 && !receive(0, header_size)) return report_failure();
    report_received(std::move(command));
}

void TcpSocket::on_sent() {
    const window_progress progress = continue_window(*device_, *send_op_);
    if (progress == window_progress::under_way) return;
    // Cleared before either report, so that the owner can send the next command while it handles
    // the note.
    sending_ = 0;
    if (progress != window_progress::done) return report_failure();
    report(std::make_unique<SendCommandNote>());
}

} // namespace vantrel
