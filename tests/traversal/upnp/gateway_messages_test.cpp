/*
 * Checks the pure text and number functions of the gateway messages: port choice, search request,
 * response completeness, service lookup and the reading of answers. There is no socket, thread or
 * clock here; input goes in as a literal and the result is compared at once. Most tests walk a
 * table of rows and print the row's input on failure, so a new case is usually one more row. The
 * description helper builds the responses that the service lookup parses.
 */
#include "traversal/upnp/gateway_messages.h"

#include <gmock/gmock.h>

namespace vantrel {
namespace {

// Equal ports win over a stored port, and different ports give way to it: 5678 and 5678 with 4000
// stored gives 5678, but 5678 and 6000 with 4000 stored gives 4000. With nothing stored (0) the
// TCP port is taken, unless it is low and differs from the UDP port; then the choice is random and
// is checked in the loop below.
TEST(external_port_choice, follows_the_ports_and_the_stored_one) {
    struct choice {
        std::uint16_t tcp, udp, stored, expected;
    };
    for (const choice& row : {
             choice{5678, 5678, 0, 5678},
             choice{5678, 5678, 4000, 5678}, // one port serves both, whatever was stored
             choice{5678, 6000, 4000, 4000},
             choice{5678, 6000, 0, 5678},
             choice{80, 80, 0, 80},
             choice{80, 5678, 4000, 4000},
         })
        EXPECT_EQ(choose_external_port(row.tcp, row.udp, row.stored), row.expected) << row.tcp << " " << row.udp;
    // These results are random, so one draw would rarely come near a bound. Two hundred draws make
    // a range that is off by much show up.
    for (int draw = 0; draw < 200; ++draw) {
        EXPECT_GE(choose_external_port(80, 5678, 0), 1024);
        EXPECT_GE(random_external_port(), 1024);
        EXPECT_LE(random_external_port(), 32767 + 1024);
        // Kept in a variable because both bounds must be tested on the same draw; two calls would
        // give two numbers.
        const std::uint16_t retry = random_retry_port();
        EXPECT_TRUE(retry >= 10000 && retry <= 32766) << retry;
    }
}

// One comparison of the whole text fixes the order of the lines, the CR LF ends and the closing
// blank line together.
TEST(gateway_messages, a_search_is_five_lines_without_blanks_after_the_colons) {
    EXPECT_EQ(search_request(wan_ip_connection), "M-SEARCH * HTTP/1.1\r\n"
                                                 "HOST:239.255.255.250:1900\r\n"
                                                 "MAN:\"ssdp:discover\"\r\n"
                                                 "MX:6\r\n"
                                                 "ST:urn:schemas-upnp-org:service:WANIPConnection:1\r\n"
                                                 "\r\n");
}

// A length counts only if the body matches it exactly: for 3, "ab" is too short and "abcd" too
// long. A closing envelope tag completes the text whatever the length says, as the row with 900
// shows, and even without any header.
TEST(gateway_messages, a_response_is_complete_by_its_length_or_its_envelope) {
    struct sample {
        std::string_view text;
        bool complete;
    };
    for (const sample& row : {
             sample{"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc", true},
             sample{"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nab", false},
             sample{"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabcd", false},
             sample{"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\n\r\nabc", true}, // one CR LF behind the blank line
             sample{"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", true},
             sample{"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n", false},
             sample{"HTTP/1.1 200 OK\r\n\r\n<s:Envelope>", false},
             sample{"HTTP/1.1 200 OK\r\nContent-Length: x\r\n\r\nabc", false},
             sample{"HTTP/1.1 200 OK\r\nContent-Length: -3\r\n\r\n", false},
             sample{"HTTP/1.1 200 OK\r\n\r\n<s:Envelope></s:Envelope>", true},
             sample{"HTTP/1.1 500 Error\r\nContent-Length: 900\r\n\r\n</s:Envelope>", true},
             sample{"</s:Envelope>", true},
             sample{"", false},
         })
        EXPECT_EQ(response_complete(row.text), row.complete) << row.text;
}

// Builds a 200 response around a nested device tree. A printer device without services comes
// first, and a link service with its own control URL stands before the service under test, so a
// lookup that takes the first device or the first control URL gives the wrong answer.
std::string description(std::string_view url_base, std::string_view service_type, std::string_view control) {
    std::string text = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n\r\n<?xml version=\"1.0\"?>\r\n"
                       "<root xmlns=\"urn:schemas-upnp-org:device-1-0\"><specVersion><major>1</major></specVersion>";
    // An empty base leaves the element out altogether, which makes the lookup fall back on the
    // address the description came from.
    if (!url_base.empty()) text.append("<URLBase>").append(url_base).append("</URLBase>");
    text += "<device><deviceType>urn:schemas-upnp-org:device:Printer:1</deviceType></device>"
            "<device><deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1</deviceType><deviceList>"
            "<device><deviceType>urn:schemas-upnp-org:device:WANDevice:1</deviceType><deviceList>"
            "<device><deviceType>urn:schemas-upnp-org:device:WANConnectionDevice:1</deviceType><serviceList>"
            "<service><serviceType>urn:schemas-upnp-org:service:WANEthernetLinkConfig:1</serviceType>"
            "<controlURL>/ctl/Link</controlURL></service>";
    text.append("<service><serviceType>").append(service_type).append("</serviceType>");
    // Likewise an empty control URL means no element at all, not an empty one.
    if (!control.empty()) text.append("<controlURL>").append(control).append("</controlURL>");
    text += "</service></serviceList></device></deviceList></device></deviceList></device></root>";
    return text;
}

TEST(gateway_messages, a_description_gives_the_first_wan_connection_service_with_an_absolute_control_url) {
    // The port tells the sources apart: 5000 in a result comes from this address, 6000 from the
    // URL base inside the description.
    const std::string_view from = "http://10.0.1.1:5000/rootDesc.xml";
    struct sample {
        std::string response;
        std::optional<wan_service> expected;
    };
    const auto found = [](std::string_view type, std::string_view url) {
        return std::optional(wan_service{std::string(type), std::string(url)});
    };
    const std::vector<sample> rows{
        {description("", wan_ip_connection, "/ctl/IPConn"),
         found(wan_ip_connection, "http://10.0.1.1:5000/ctl/IPConn")},
        {description("", wan_ppp_connection, "ctl/PPP"), found(wan_ppp_connection, "http://10.0.1.1:5000/ctl/PPP")},
        {description("http://10.0.1.1:6000", wan_ip_connection, "/ctl/IPConn"),
         found(wan_ip_connection, "http://10.0.1.1:6000/ctl/IPConn")},
        {description("http://10.0.1.1:6000/base/", wan_ip_connection, "ctl"),
         found(wan_ip_connection, "http://10.0.1.1:6000/base/ctl")},
        {description("http://10.0.1.1:6000/", wan_ip_connection, "HTTP://10.0.1.9:7/x"),
         found(wan_ip_connection, "HTTP://10.0.1.9:7/x")},
        {description("", "urn:schemas-upnp-org:service:WANIPConnection:2", "/ctl/IPConn"), std::nullopt},
        {description("", wan_ip_connection, ""), std::nullopt}, // no control URL
        {"HTTP/1.1 404 Not Found\r\n\r\n" + description("", wan_ip_connection, "/c").substr(19), std::nullopt},
        {"HTTP/1.1 200 OK\r\n\r\n<root><device></root>", std::nullopt},
        {"HTTP/1.1 200 OK\r\n\r\n<root>&bogus;</root>", std::nullopt},
        {"HTTP/1.1 200 OK\r\n\r\n", std::nullopt},
    };
    for (const sample& row : rows) {
        const std::optional<wan_service> service = find_wan_service(row.response, from);
        // Fatal on a mismatch, so the block below reads row.expected only when it holds a value.
        ASSERT_EQ(service.has_value(), row.expected.has_value()) << row.response;
        if (service) {
            EXPECT_EQ(service->service_type, row.expected->service_type);
            EXPECT_EQ(service->control_url, row.expected->control_url);
        }
    }
    // Without a URL base, the description's own scheme and host stand in front, with one "/".
    const auto hostonly = find_wan_service(description("", wan_ip_connection, "/ctl/IPConn"), "http://10.0.1.1:5000");
    ASSERT_TRUE(hostonly);
    EXPECT_EQ(hostonly->control_url, "http://10.0.1.1:5000/ctl/IPConn");
}

TEST(gateway_messages, the_external_address_and_error_codes_are_read_from_the_answer) {
    // The first part of the address is the lowest byte: 198 is C6, 18 is 12, 0 is 00 and 2 is 02,
    // which gives 0x020012C6. Text that is no address, or has no closing tag, gives 0.
    EXPECT_EQ(external_address_of("<NewExternalIPAddress>198.18.0.2</NewExternalIPAddress>"), 0x020012C6U);
    EXPECT_EQ(external_address_of("<NewExternalIPAddress>nonsense</NewExternalIPAddress>"), 0U);
    EXPECT_EQ(external_address_of("<NewExternalIPAddress>198.18.0.2"), 0U);
    EXPECT_TRUE(has_error_code("<errorCode>724</errorCode>", 724));
    // The code must match as a whole number; 7240 merely begins with 724.
    EXPECT_FALSE(has_error_code("<errorCode>7240</errorCode>", 724));
}

} // namespace
} // namespace vantrel
