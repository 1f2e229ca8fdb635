// What the port-mapping client says to an Internet gateway and how it reads the answers: search datagrams, HTTP
// requests, the device description and SOAP responses. Text only: no I/O.
#pragma once

#include "foundation/http/url_parts.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel {

inline constexpr std::string_view ssdp_multicast_group = "239.255.255.250";
inline constexpr std::uint16_t ssdp_port = 1900;
inline constexpr std::string_view wan_ppp_connection = "urn:schemas-upnp-org:service:WANPPPConnection:1";
inline constexpr std::string_view wan_ip_connection = "urn:schemas-upnp-org:service:WANIPConnection:1";

/// The largest request: it must fit one send buffer.
inline constexpr std::size_t max_gateway_request = 2048;
/// A gateway's answers are a few KiB; more is taken for a broken or hostile one.
inline constexpr std::size_t max_gateway_response = std::size_t{64} * 1024;

/// The SSDP search for gateways that offer this service.
std::string search_request(std::string_view service_type);

/// The GET of a device description; `url` is the description URL, split.
std::string description_request(const url_parts& url);

/// The POST of one SOAP action to a control URL, split; `arguments` are whole lines.
std::string soap_request(const url_parts& control, std::string_view service_type, std::string_view action,
                         std::string_view arguments);

std::string port_mapping_arguments(std::uint16_t external_port, std::string_view protocol, std::uint16_t internal_port,
                                   std::string_view internal_client);

/// True when the text received so far is a whole response: its body has the length that the header gives, or it
/// holds the end of a SOAP envelope. A response without a length ends only with the connection otherwise.
bool response_complete(std::string_view text);

struct wan_service {
    std::string service_type;
    std::string control_url; ///< absolute
};

/// The first WAN connection service of the gateway that a description (the whole response) lists, with its control URL
/// made absolute against the URL base or the description's `description_url`. Nothing for a failed response or a
/// description without one.
std::optional<wan_service> find_wan_service(std::string_view response, std::string_view description_url);

/// The address in a GetExternalIPAddress response, in network order; 0 when it holds no valid one.
std::uint32_t external_address_of(std::string_view response);

/// A SOAP fault with this UPnP error code.
bool has_error_code(std::string_view response, std::uint32_t code);

inline bool is_success(std::string_view response) {
    return response.find("200 OK") != std::string_view::npos;
}

/// The external port for a new mapping: the TCP port when it serves for both, else the stored one, else the TCP port
/// unless it is a privileged one, in which case a random port above them.
std::uint16_t choose_external_port(std::uint16_t tcp_port, std::uint16_t udp_port, std::uint16_t stored_port);

/// A random external port of 1024 or more.
std::uint16_t random_external_port();

/// A random external port from 10000 to 32766, for another try after a refusal.
std::uint16_t random_retry_port();

} // namespace vantrel
