#include "traversal/upnp/gateway_messages.h"

#include "foundation/http/httpresponse_header.h"
#include "foundation/net/ip_address.h"
#include "foundation/text/ascii.h"
#include "foundation/xml/xml_parser.h"
#include "platform/random.h"

#include <functional>

namespace vantrel {
namespace {

constexpr std::string_view crlf = "\r\n";
constexpr std::string_view header_end = "\r\n\r\n";

/// The header's Content-Length; -1 when it has none, or no header can be read.
std::int64_t content_length_of(std::string_view header) try {
    return httpresponse_header(header).content_length();
} catch (const format_exception&) {
    return -1;
}
constexpr std::string_view envelope_end = "</s:Envelope>";
constexpr std::string_view http_prefix = "http://";
/// Where the host part of a description URL ends: at the first "/" behind the scheme.
constexpr std::size_t scheme_length = 7;

constexpr std::string_view gateway_device = "urn:schemas-upnp-org:device:InternetGatewayDevice:1";
constexpr std::string_view wan_device = "urn:schemas-upnp-org:device:WANDevice:1";
constexpr std::string_view wan_connection_device = "urn:schemas-upnp-org:device:WANConnectionDevice:1";

constexpr std::uint16_t first_unprivileged_port = 1024;
constexpr std::uint16_t first_retry_port = 10000;
constexpr std::uint16_t retry_port_span = 22767;

std::string_view text_of(const xml_node& node) {
    return node.text().value_or(std::string_view{});
}

/// The first child of that name whose `key` child has the text `value`.
xml_node child_where(const xml_node& parent, std::string_view tag, std::string_view key,
                     const std::function<bool(std::string_view)>& matches) {
    for (std::size_t index = 0; index < parent.child_count(tag); ++index) {
        xml_node candidate = parent.child_at(tag, index);
        if (matches(text_of(candidate.child(key)))) return candidate;
    }
    return {};
}

xml_node device_of_type(const xml_node& parent, std::string_view type) {
    return child_where(parent, "device", "deviceType", [type](std::string_view found) { return found == type; });
}

std::string base_url(const xml_node& root, std::string_view description_url) {
    std::string base;
    if (const std::string_view given = text_of(root.child("URLBase")); !given.empty()) {
        base = given;
    } else {
        const std::size_t host_end = description_url.find('/', scheme_length);
        base = description_url.substr(0, host_end);
    }
    if (!base.ends_with('/')) base += '/';
    return base;
}

bool contains_ignoring_case(std::string_view text, std::string_view part) {
    for (std::size_t start = 0; start + part.size() <= text.size(); ++start)
        if (equals_ignoring_case(text.substr(start, part.size()), part)) return true;
    return false;
}

/// The body behind the header, or everything when no header ends in the text.
std::string_view body_of(std::string_view response) {
    const std::size_t end = response.find(header_end);
    return end == std::string_view::npos ? response : response.substr(end + header_end.size());
}

std::string envelope(std::string_view service_type, std::string_view action, std::string_view arguments) {
    std::string text;
    const auto line = [&text](auto... pieces) {
        (text.append(pieces), ...);
        text.append(crlf);
    };
    line("<s:Envelope");
    line("    xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"");
    line("    s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">");
    line("  <s:Body>");
    line("    <u:", action, " xmlns:u=\"", service_type, "\">");
    text.append(arguments);
    line("    </u:", action, ">");
    line("  </s:Body>");
    line(envelope_end);
    line();
    return text;
}

} // namespace

std::string search_request(std::string_view service_type) {
    std::string text = "M-SEARCH * HTTP/1.1\r\n"
                       "HOST:239.255.255.250:1900\r\n"
                       "MAN:\"ssdp:discover\"\r\n"
                       "MX:6\r\n"
                       "ST:";
    text.append(service_type).append(crlf).append(crlf);
    return text;
}

std::string description_request(const url_parts& url) {
    return "GET " + url.path + " HTTP/1.1\r\nHost: " + url.host + ":" + std::to_string(url.port) + "\r\n\r\n";
}

std::string soap_request(const url_parts& control, std::string_view service_type, std::string_view action,
                         std::string_view arguments) {
    const std::string body = envelope(service_type, action, arguments);
    std::string text = "POST " + control.path + " HTTP/1.1\r\n";
    text += "HOST: " + control.host + ":" + std::to_string(control.port) + "\r\n";
    text += "Content-Length: " + std::to_string(body.size()) + " \r\n";
    text += "CONTENT-TYPE: text/xml; charset=\"utf-8\"\r\n";
    text.append("SOAPACTION: \"").append(service_type).append("#").append(action).append("\"\r\n\r\n");
    return text + body;
}

std::string port_mapping_arguments(std::uint16_t external_port, std::string_view protocol, std::uint16_t internal_port,
                                   std::string_view internal_client) {
    std::string text = "      <NewRemoteHost></NewRemoteHost>\r\n";
    text += "      <NewExternalPort>" + std::to_string(external_port) + "</NewExternalPort>\r\n";
    text.append("      <NewProtocol>").append(protocol).append("</NewProtocol>\r\n");
    text += "      <NewInternalPort>" + std::to_string(internal_port) + "</NewInternalPort>\r\n";
    text.append("      <NewInternalClient>").append(internal_client).append("</NewInternalClient>\r\n");
    text += "      <NewEnabled>1</NewEnabled>\r\n";
    text += "      <NewPortMappingDescription>Korvane5</NewPortMappingDescription>\r\n";
    text += "      <NewLeaseDuration>0</NewLeaseDuration>\r\n";
    return text;
}

bool response_complete(std::string_view text) {
    if (const std::size_t end = text.find(header_end); end != std::string_view::npos) {
        std::size_t body = end + header_end.size();
        if (text.substr(body).starts_with(crlf)) body += crlf.size();
        // Without a length to go by, the envelope's end or the connection's tells.
        const std::int64_t length = content_length_of(text.substr(0, end));
        if (length >= 0 && static_cast<std::uint64_t>(length) == text.size() - body) return true;
    }
    return text.find(envelope_end) != std::string_view::npos;
}

std::optional<wan_service> find_wan_service(std::string_view response, std::string_view description_url) {
    if (!is_success(response)) return std::nullopt;
    xml_node root;
    try {
        root = parse_xml_string(body_of(response), "root");
    } catch (const std::runtime_error&) {
        return std::nullopt;
    }
    const xml_node connection_device = device_of_type(
        device_of_type(device_of_type(root, gateway_device).child("deviceList"), wan_device).child("deviceList"),
        wan_connection_device);
    const xml_node service =
        child_where(connection_device.child("serviceList"), "service", "serviceType",
                    [](std::string_view type) { return type == wan_ip_connection || type == wan_ppp_connection; });
    const std::string_view control = text_of(service.child("controlURL"));
    if (service.is_empty() || control.empty()) return std::nullopt;

    wan_service found{.service_type = std::string(text_of(service.child("serviceType"))), .control_url = {}};
    if (contains_ignoring_case(control, http_prefix))
        found.control_url = control;
    else
        found.control_url =
            base_url(root, description_url).append(control.starts_with('/') ? control.substr(1) : control);
    return found;
}

std::uint32_t external_address_of(std::string_view response) {
    constexpr std::string_view open = "<NewExternalIPAddress>";
    constexpr std::string_view close = "</NewExternalIPAddress>";
    const std::size_t start = response.find(open);
    if (start == std::string_view::npos) return 0;
    const std::size_t end = response.find(close, start + open.size());
    if (end == std::string_view::npos) return 0;
    const ip_address address = string_to_ip(response.substr(start + open.size(), end - start - open.size()));
    return address == invalid_ip ? 0 : address.network_order();
}

bool has_error_code(std::string_view response, std::uint32_t code) {
    return response.find("<errorCode>" + std::to_string(code) + "</errorCode>") != std::string_view::npos;
}

std::uint16_t choose_external_port(std::uint16_t tcp_port, std::uint16_t udp_port, std::uint16_t stored_port) {
    if (tcp_port == udp_port) return tcp_port;
    if (stored_port != 0) return stored_port;
    return tcp_port < first_unprivileged_port ? random_external_port() : tcp_port;
}

std::uint16_t random_external_port() {
    return static_cast<std::uint16_t>(platform::random_draw() + first_unprivileged_port);
}

std::uint16_t random_retry_port() {
    return static_cast<std::uint16_t>(platform::random_draw() % retry_port_span + first_retry_port);
}

} // namespace vantrel
