#pragma once

#include "foundation/async/asyn_io_handler.h"
#include "foundation/device/asyn_tcp_device.h"
#include "transfer/wire/encryption_algorithm.h"

namespace vantrel {

/// Scrambles the stream of another device. Each direction is either plain, or begins with one key header and is
/// scrambled from there on; the peer's first bytes tell which. The owner of a plain stream therefore waits for the
/// first four bytes, and for up to twelve if those name a scrambler, unless the stream ends sooner.
class asyn_tcp_vexa_socket final : public asyn_tcp_device, private asyn_io_handler {
public:
    /// With `cipher_type::plain` it takes on the peer's scrambler, if it has met the peer's header before it sends.
    asyn_tcp_vexa_socket(std::unique_ptr<asyn_tcp_device> inner, cipher_type send_mode);
    ~asyn_tcp_vexa_socket() override;

    void recv(asyn_io_operation& operation) override;
    /// Once a scrambled send has failed, so does every later one: the peer could not follow the keystream.
    void send(asyn_io_operation& operation) override;
    void close() override;

    void connect(asyn_io_operation& operation, std::string_view host, std::uint16_t port, std::uint32_t flag) override {
        inner_->connect(operation, host, port, flag);
    }
    void set_option_b(std::int32_t value) override { inner_->set_option_b(value); }
    void set_option_a(std::int32_t value) override { inner_->set_option_a(value); }
    std::optional<ip_endpoint> get_local_address() const override { return inner_->get_local_address(); }
    std::optional<ip_endpoint> get_remote_address() const override { return inner_->get_remote_address(); }
    stream_transport transport_kind() const override { return stream_transport::tcp; }

private:
    struct direction {
        io_request request;                     ///< the owner's operation in progress
        asyn_io_operation* operation = nullptr; ///< our own, made on first use
        std::optional<encryption_algorithm> scrambler;
        bool decided = false; ///< whether it is known yet if this direction is scrambled
    };

    void on_complete(asyn_io_operation& operation) override;
    bool admit(direction& side, asyn_io_operation& operation);

    void send_scrambled(encryption_algorithm& scrambler);
    void on_sent();

    void read_on();
    void on_received();
    void examine_opening(bool stream_ended);
    void deliver(std::uint32_t error);

    std::unique_ptr<asyn_tcp_device> inner_;
    bool closed_ = false;

    direction sending_;
    cipher_type send_mode_;
    bool header_sent_ = false;
    std::uint32_t header_in_flight_ = 0; ///< the bytes of the current send that are not the owner's
    std::uint32_t send_error_ = 0;

    direction receiving_;
    const_bytes held_back_; ///< in our receive buffer, as they arrived: the bytes that the owner has yet to get
};

} // namespace vantrel
