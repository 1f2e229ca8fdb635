#pragma once

#include "foundation/async/asyn_io_handler.h"
#include "foundation/device/asyn_tcp_device.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace vantrel {

class upnp;

/// Talks to the gateway over HTTP, one connection for each request: fetches its description, then asks for its
/// external address, then for the TCP mapping and the UDP mapping. Framework thread only.
class asyn_tcp_handler final : private asyn_io_handler {
public:
    enum class state : std::uint32_t { description = 0, external_address = 1, tcp_mapping = 2, udp_mapping = 3 };

    /// A mapping refused this many times, counting both mappings, ends the attempt.
    static constexpr std::uint32_t max_errors = 3;
    /// The gateway allows no external port other than the internal one.
    static constexpr std::uint32_t same_port_required = 724;
    static constexpr std::uint32_t buffer_size = 2048;

    explicit asyn_tcp_handler(upnp& owner);
    ~asyn_tcp_handler() override;

    void start(std::string description_url);

    state current_state() const { return state_; }
    std::uint32_t errors() const { return errors_; }
    const std::string& control_url() const { return control_url_; }
    const std::string& service_type() const { return service_type_; }

private:
    void on_complete(asyn_io_operation& operation) override;
    void connect_to(std::string_view url);
    void on_connected();
    void on_sent();
    void on_received();
    void on_response(std::string_view response);
    void on_description(std::string_view response);
    void on_mapping_answer(std::string_view response);
    /// False when the request does not fit the send buffer.
    bool put_request();
    std::string internal_client() const;
    void close_connection();
    void fail();

    std::unique_ptr<asyn_tcp_device> device_;
    upnp& owner_;
    std::string host_;
    std::uint16_t port_ = 0;
    std::string path_;
    state state_ = state::description;
    asyn_io_operation* connect_op_ = nullptr;
    asyn_io_operation* send_op_ = nullptr;
    asyn_io_operation* receive_op_ = nullptr;
    std::string response_;
    std::string description_url_;
    std::string control_url_;
    std::string service_type_;
    std::uint32_t errors_ = 0;
};

} // namespace vantrel
