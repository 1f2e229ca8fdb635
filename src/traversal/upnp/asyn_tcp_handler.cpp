#include "traversal/upnp/asyn_tcp_handler.h"

#include "foundation/device/asyn_tcp_normal_device.h"
#include "foundation/device/whole_window.h"
#include "foundation/http/url_parts.h"
#include "foundation/store/setting.h"
#include "transfer/runtime/local_address.h"
#include "traversal/upnp/gateway_messages.h"
#include "traversal/upnp/upnp.h"

namespace vantrel {

asyn_tcp_handler::asyn_tcp_handler(upnp& owner) : owner_(owner), service_type_(wan_ppp_connection) {}

asyn_tcp_handler::~asyn_tcp_handler() {
    close_connection();
}

void asyn_tcp_handler::start(std::string description_url) {
    state_ = state::description;
    description_url_ = std::move(description_url);
    connect_to(description_url_);
}

void asyn_tcp_handler::connect_to(std::string_view url) {
    const std::optional<url_parts> parts = ParseUrl(url);
    if (!parts || parts->host.empty() || parts->port == 0) return fail();
    host_ = parts->host;
    port_ = parts->port;
    path_ = parts->path;

    close_connection();
    device_ = std::make_unique<asyn_tcp_normal_device>();
    connect_op_ = create_operation();
    send_op_ = create_operation(buffer_size);
    receive_op_ = create_operation(buffer_size);
    if (!connect_op_ || !send_op_ || !receive_op_) return fail();
    device_->connect(*connect_op_, host_, port_, 0);
}

void asyn_tcp_handler::close_connection() {
    if (device_) device_->close();
    device_.reset();
    for (asyn_io_operation** operation : {&connect_op_, &send_op_, &receive_op_})
        if (*operation) delete_operation(std::exchange(*operation, nullptr));
}

// Nothing more comes from this attempt: the owner restarts with new handlers, or gives up.
void asyn_tcp_handler::fail() {
    close_connection();
    response_.clear();
    owner_.fail();
}

void asyn_tcp_handler::on_complete(asyn_io_operation& operation) {
    if (&operation == connect_op_) return on_connected();
    if (&operation == send_op_) return on_sent();
    if (&operation == receive_op_) on_received();
}

void asyn_tcp_handler::on_connected() {
    if (!connect_op_->get_result().ok() || !put_request()) return fail();
    device_->send(*send_op_);
    receive_op_->set_data_range(0, buffer_size);
    device_->recv(*receive_op_);
}

bool asyn_tcp_handler::put_request() {
    url_parts target;
    target.host = host_;
    target.port = port_;
    target.path = path_;
    std::string request;
    switch (state_) {
    case state::description: request = description_request(target); break;
    case state::external_address: request = soap_request(target, service_type_, "GetExternalIPAddress", ""); break;
    case state::tcp_mapping:
        request =
            soap_request(target, service_type_, "AddPortMapping",
                         port_mapping_arguments(owner_.external_port(), "TCP", owner_.tcp_port(), internal_client()));
        break;
    case state::udp_mapping:
        request =
            soap_request(target, service_type_, "AddPortMapping",
                         port_mapping_arguments(owner_.external_port(), "UDP", owner_.udp_port(), internal_client()));
        break;
    }
    if (request.size() > max_gateway_request) return false;
    copy_bytes(send_op_->buffer(), bytes_of(request));
    send_op_->set_data_range(0, size32(request));
    return true;
}

// The address by which the gateway sees this node; behind a local relay, the one that the node announces.
std::string asyn_tcp_handler::internal_client() const {
    const std::optional<ip_endpoint> local = device_->get_local_address();
    if (!local || local->ip == loopback_ip) return local_ip_text();
    return ip_to_string(local->ip);
}

void asyn_tcp_handler::on_sent() {
    const window_progress progress = continue_window(*device_, *send_op_);
    if (progress == window_progress::failed || progress == window_progress::stream_ended) fail();
}

void asyn_tcp_handler::on_received() {
    const io_result result = receive_op_->get_result();
    if (!result.ok()) return fail();
    if (result.bytes != 0) {
        response_ += text_of(receive_op_->transferred());
        if (response_.size() > max_gateway_response) return fail();
        if (!response_complete(response_)) {
            receive_op_->set_data_range(0, buffer_size);
            return device_->recv(*receive_op_);
        }
    }
    close_connection();
    const std::string response = std::exchange(response_, {});
    on_response(response);
}

void asyn_tcp_handler::on_response(std::string_view response) {
    switch (state_) {
    case state::description: return on_description(response);
    case state::external_address:
        if (is_success(response)) owner_.set_external_address(external_address_of(response));
        state_ = state::tcp_mapping;
        return connect_to(control_url_);
    case state::tcp_mapping:
    case state::udp_mapping: return on_mapping_answer(response);
    }
}

void asyn_tcp_handler::on_description(std::string_view response) {
    std::optional<wan_service> service = find_wan_service(response, description_url_);
    if (!service) return fail();
    service_type_ = std::move(service->service_type);
    control_url_ = std::move(service->control_url);
    state_ = state::external_address;
    connect_to(control_url_);
}

void asyn_tcp_handler::on_mapping_answer(std::string_view response) {
    const bool tcp = state_ == state::tcp_mapping;
    if (is_success(response)) {
        if (!tcp) return owner_.on_mapped();
        state_ = state::udp_mapping;
        return connect_to(control_url_);
    }
    if (has_error_code(response, same_port_required)) {
        if (!tcp) upnp_settings::set_external_port(0);
        return;
    }
    if (++errors_ >= max_errors) return fail();
    // A refused UDP mapping is asked again under the same port, which the TCP mapping holds already.
    if (tcp) owner_.set_external_port(random_retry_port());
    connect_to(control_url_);
}

} // namespace vantrel
