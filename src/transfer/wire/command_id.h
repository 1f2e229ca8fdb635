#pragma once

#include <cstdint>

namespace vantrel {

/// The third byte of a signalling command. Each id has the name of its command's class.
enum class command_id : std::uint8_t {
    handshake = 10,

    tcp_broker_request = 20,
    tcp_broker_command = 22,
    rn_tcp_broker_command = 27,

    udp_broker_request = 30,
    udp_broker_command = 32,
    udp_broker_hello = 33,
    rn_udt_broker_command = 37,

    udp_traversal_request = 40,
    udp_traversal_request_response = 41,
    udp_traversal_command = 42,
    udp_traversal_hello = 43,

    udt_relayer_query = 50,
    udt_relayer_query_response = 51,
    udt_relay_request = 52,
    udt_relay_request_response = 53,
    udt_relay_command = 54,
    udt_relay_command_response = 55,
    udt_relay_data = 56,

    relay_packet_from_source = 60,
    relay_packet_resp_to_source = 61,
    relay_packet_to_dest = 62,
    relay_packet_resp_from_dest = 63,

    udp_detect_cmd = 64,
    udp_detect_cmd_resp = 65,

    tcp_relay_request = 72,
    tcp_relay_request_response = 73,
};

} // namespace vantrel
