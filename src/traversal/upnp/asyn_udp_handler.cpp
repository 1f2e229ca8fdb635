#include "traversal/upnp/asyn_udp_handler.h"

#include "foundation/http/httpresponse_header.h"
#include "traversal/upnp/gateway_messages.h"
#include "traversal/upnp/upnp.h"

namespace vantrel {
namespace {

bool is_success_status(int code) {
    return code >= 200 && code <= 299;
}

} // namespace

asyn_udp_handler::asyn_udp_handler(upnp& owner, std::vector<ip_endpoint> destinations)
    : owner_(owner), bound_(device_.bind(0)), destinations_(std::move(destinations)) {}

asyn_udp_handler::~asyn_udp_handler() {
    device_.close();
}

void asyn_udp_handler::start() {
    if (!bound_) return owner_.fail();
    send_searches();
}

void asyn_udp_handler::send_searches() {
    for (const ip_endpoint& destination : destinations_) {
        for (const std::string_view service : {wan_ppp_connection, wan_ip_connection}) {
            const std::string search = search_request(service);
            asyn_io_operation* operation = create_operation(static_cast<std::uint32_t>(search.size()));
            if (!operation) continue; // as a datagram lost on the way
            copy_bytes(operation->buffer(), bytes_of(search));
            operation->set_data_range(0, static_cast<std::uint32_t>(search.size()));
            operation->set_address(destination);
            device_.send_to(*operation);
        }
    }
}

void asyn_udp_handler::on_complete(asyn_io_operation& operation) {
    if (operation.type() == operation_kind::send) return on_sent(operation);
    if (operation.type() == operation_kind::receive) on_answer(operation);
}

// A search that could not be sent counts as sent: another destination may still answer.
void asyn_udp_handler::on_sent(asyn_io_operation& operation) {
    delete_operation(&operation);
    if (!receive_not_posted_) return;
    receive_not_posted_ = false;
    asyn_io_operation* receive = create_operation(max_answer);
    if (!receive) return owner_.fail();
    receive->set_data_range(0, max_answer);
    device_.recv_from(*receive);
    set_timer(round_interval, round_timer, timer_mode::repeating);
}

void asyn_udp_handler::on_timeout(std::uint32_t timer_id) {
    if (timer_id != round_timer) return;
    if (++rounds_ < max_rounds) return send_searches();
    kill_timer(round_timer);
    upnp_settings::reset();
}

// Only the first answer is read: the receive is not posted again.
void asyn_udp_handler::on_answer(asyn_io_operation& operation) {
    kill_timer(round_timer);
    if (!operation.get_result().ok()) return owner_.fail();
    std::string location;
    try {
        const httpresponse_header header(text_of(operation.transferred()));
        if (!is_success_status(header.status_code())) return owner_.fail();
        location = header.location();
    } catch (const format_exception&) {
        return owner_.fail();
    }
    owner_.on_location(std::move(location));
}

} // namespace vantrel
