#include "traversal/upnp/upnp.h"

#include "foundation/module/paths.h"
#include "foundation/store/setting.h"
#include "foundation/text/encodings.h"
#include "platform/network.h"
#include "platform/process.h"
#include "traversal/upnp/asyn_tcp_handler.h"
#include "traversal/upnp/asyn_udp_handler.h"
#include "traversal/upnp/gateway_messages.h"

#include <array>
#include <limits>

namespace vantrel {
namespace {

constexpr const char* external_port_key = "external_port";
constexpr const char* describe_url_key = "describe_url";
constexpr std::u16string_view program_name = u"upnp.exe";

} // namespace

std::uint16_t upnp_settings::external_port() {
    const std::int32_t stored = setting::get_int(section, external_port_key, 0);
    // A value that is no port is the user's slip: it asks for none.
    return stored > 0 && stored <= std::numeric_limits<std::uint16_t>::max() ? static_cast<std::uint16_t>(stored) : 0;
}

void upnp_settings::set_external_port(std::uint16_t port) {
    setting::set_int(section, external_port_key, port);
}

void upnp_settings::set_describe_url(const std::string& url) {
    setting::set_string(section, describe_url_key, url);
}

void upnp_settings::reset() {
    set_external_port(0);
    set_describe_url("");
}

std::vector<ip_endpoint> upnp::default_search_destinations() {
    std::vector<ip_endpoint> destinations;
    for (const std::uint32_t gateway : platform::default_gateways()) {
        const ip_address address = ip_address::from_network_order(gateway);
        if (address != ip_address{} && address != loopback_ip) destinations.push_back({address, ssdp_port});
    }
    destinations.push_back({string_to_ip(ssdp_multicast_group), ssdp_port});
    return destinations;
}

std::string upnp::default_program() {
    return utf16_to_utf8(own_module_directory()) + utf16_to_utf8(program_name);
}

upnp::upnp() : upnp(environment{}) {}

// The runtime's random draws are seeded once for the process, so there is nothing to seed here.
upnp::upnp(environment seams) : environment_(std::move(seams)), external_port_(upnp_settings::external_port()) {}

upnp::~upnp() {
    cancel_messages();
    if (control_) {
        const std::array<std::string, 3> arguments{control_->control_url(), std::to_string(external_port_),
                                                   control_->service_type()};
        // Without the program there is nobody to hand the mapping to, and nothing else to do.
        platform::start_program(environment_.program, arguments);
    }
    mapped_ = false;
    control_.reset();
    discovery_.reset();
}

void upnp::start_mapping(std::uint16_t tcp_port, std::uint16_t udp_port, std::uint16_t keep) {
    tcp_port_ = tcp_port;
    udp_port_ = udp_port;
    external_port_ = keep != 0 ? keep : choose_external_port(tcp_port, udp_port, external_port_);
    post_message(start_message);
}

void upnp::fail() {
    post_message(failure_message);
}

void upnp::on_message(std::uint32_t id, std::uintptr_t /*param1*/, std::uintptr_t /*param2*/) {
    if (id == start_message) return start_discovery();
    if (id == failure_message) on_failure();
}

void upnp::start_discovery() {
    discovery_ = std::make_unique<asyn_udp_handler>(*this, environment_.search_destinations());
    discovery_->start();
}

void upnp::on_location(std::string url) {
    located_ = true;
    upnp_settings::set_describe_url(url);
    control_ = std::make_unique<asyn_tcp_handler>(*this);
    control_->start(std::move(url));
}

void upnp::on_mapped() {
    mapped_ = true;
    upnp_settings::set_external_port(external_port_);
}

void upnp::on_failure() {
    if (++failures_ != 1) return;
    upnp_settings::reset();
    control_.reset();
    discovery_.reset();
    start_mapping(tcp_port_, udp_port_, random_external_port());
}

} // namespace vantrel
