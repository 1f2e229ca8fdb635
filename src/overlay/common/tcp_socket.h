// One TCP connection that carries overlay commands, each read as a 12-byte header and the length it gives.
#pragma once

#include "foundation/async/asyn_io_handler.h"
#include "foundation/device/asyn_tcp_normal_device.h"
#include "overlay/common/asyn_object.h"
#include "overlay/wire/command_framing.h"

#include <functional>
#include <memory>
#include <string_view>

namespace vantrel {

/// Makes the notes of a connection and hands them to its owner.
class NoteCreator {
public:
    explicit NoteCreator(AsynObject* owner) : owner_(owner) {}
    NoteCreator(const NoteCreator&) = delete;
    NoteCreator& operator=(const NoteCreator&) = delete;
    virtual ~NoteCreator() = default;

    bool failed() const { return failure_ != 0; }

protected:
    /// Hands the owner a note of the command that arrived.
    virtual void report_received(std::unique_ptr<zr::component::format_stream::message> command);
    virtual void report_failure();
    void report(std::unique_ptr<Notification> note);

    std::uint32_t failure_ = 0;

private:
    AsynObject* owner_;
};

/// Receives commands until it fails or is closed, and sends one at a time. A failure leaves it open, for the owner to
/// close. Framework thread only.
class TcpSocket final : public NoteCreator, asyn_io_handler {
public:
    enum class socket_state : std::uint32_t { idle = 0, connecting = 1, connected = 2 };

    static constexpr std::uint32_t header_size = overlay::command_prefix_size;

    /// Makes the device of each connection: a TCP socket of the host, unless a test puts another in its place.
    using device_maker = std::function<std::unique_ptr<asyn_tcp_device>()>;

    explicit TcpSocket(AsynObject* owner, device_maker make_device = {});
    ~TcpSocket() override;

    /// -1 unless idle.
    int connect(std::string_view host, std::uint16_t port);
    /// False for a null command, when not connected, while a send is under way, or when the command cannot be
    /// encoded. The command stays the caller's.
    bool send(zr::component::format_stream::message* command);
    void close();

    socket_state state() const { return state_; }

private:
    enum class receive_phase : std::uint32_t { header = 0, body = 1 };

    void on_complete(asyn_io_operation& operation) override;
    void on_connected();
    void on_received();
    void on_sent();
    bool receive(std::uint32_t offset, std::uint32_t length);

    asyn_io_operation* connect_op_ = nullptr;
    asyn_io_operation* receive_op_ = nullptr;
    asyn_io_operation* send_op_ = nullptr;
    device_maker make_device_;
    std::unique_ptr<asyn_tcp_device> device_;
    socket_state state_ = socket_state::idle;
    std::uint32_t sending_ = 0;
    receive_phase phase_ = receive_phase::header;
};

} // namespace vantrel
