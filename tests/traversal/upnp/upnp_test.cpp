/*
 * Drives the real UPnP client against a scripted gateway on loopback and checks what it asks,
 * stores and counts as a failure. A test queues its answers, starts the mapping, runs the loop
 * until a condition holds, and then compares the recorded requests. Connections take answers
 * strictly in order: description, external address, TCP mapping with any retries, then UDP
 * mapping. The external port and description URL live in settings outside the client, so they
 * carry over from one client to the next unless a test resets them.
 */
#include "foundation/store/setting.h"
#include "support/adapter_fixture.h"
#include "support/temporary_directory.h"
#include "transfer/runtime/local_address.h"
#include "traversal/upnp/asyn_tcp_handler.h"
#include "traversal/upnp/scripted_gateway.h"
#include "traversal/upnp/upnp.h"

#include <gmock/gmock.h>
#include <sys/stat.h>

#include <fstream>

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using test::http_ok;
using test::soap_error;
using test::soap_ok;

// The ports differ so that a request shows which one it used: both mappings are asked for under
// external port 15000, while the internal ports are 15000 and 15001.
constexpr std::uint16_t tcp_port = 15000;
constexpr std::uint16_t udp_port = 15001;
// Each round sends this search first and the one for the IP connection second; the first test
// checks that order.
constexpr std::string_view ppp_search = "M-SEARCH * HTTP/1.1\r\n"
                                        "HOST:239.255.255.250:1900\r\n"
                                        "MAN:\"ssdp:discover\"\r\n"
                                        "MX:6\r\n"
                                        "ST:urn:schemas-upnp-org:service:WANPPPConnection:1\r\n"
                                        "\r\n";
constexpr std::string_view ip_search = "M-SEARCH * HTTP/1.1\r\n"
                                       "HOST:239.255.255.250:1900\r\n"
                                       "MAN:\"ssdp:discover\"\r\n"
                                       "MX:6\r\n"
                                       "ST:urn:schemas-upnp-org:service:WANIPConnection:1\r\n"
                                       "\r\n";

// Describes a gateway with a single WAN IP connection service. The control URL and base go in
// unescaped, which lets tests place control bytes or an empty value there. Without a base, a
// relative control URL is resolved against the address of the description.
std::string igd_description(std::string_view control, std::string_view url_base = "") {
    const std::string base = url_base.empty() ? "" : "<URLBase>" + std::string(url_base) + "</URLBase>";
    return http_ok("<?xml version=\"1.0\"?>\r\n<root xmlns=\"urn:schemas-upnp-org:device-1-0\">" + base +
                   "<device><deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1</deviceType><deviceList>"
                   "<device><deviceType>urn:schemas-upnp-org:device:WANDevice:1</deviceType><deviceList>"
                   "<device><deviceType>urn:schemas-upnp-org:device:WANConnectionDevice:1</deviceType><serviceList>"
                   "<service><serviceType>urn:schemas-upnp-org:service:WANIPConnection:1</serviceType><controlURL>" +
                   std::string(control) +
                   "</controlURL></service></serviceList></device></deviceList></device></deviceList>"
                   "</device></root>\r\n");
}

// The request expected from the client, byte for byte. Spacing, header order and the blank before
// the line end of Content-Length are all part of the comparison, so a change to the client's text
// must be repeated here.
std::string mapping_request(const std::string& host, std::uint16_t external, std::string_view protocol,
                            std::uint16_t internal) {
    // The empty line at the end belongs to the envelope and is counted in Content-Length.
    const std::string envelope = "<s:Envelope\r\n"
                                 "    xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"\r\n"
                                 "    s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">\r\n"
                                 "  <s:Body>\r\n"
                                 "    <u:AddPortMapping xmlns:u=\"urn:schemas-upnp-org:service:WANIPConnection:1\">\r\n"
                                 "      <NewRemoteHost></NewRemoteHost>\r\n"
                                 "      <NewExternalPort>" +
                                 std::to_string(external) +
                                 "</NewExternalPort>\r\n"
                                 "      <NewProtocol>" +
                                 std::string(protocol) +
                                 "</NewProtocol>\r\n"
                                 "      <NewInternalPort>" +
                                 std::to_string(internal) +
                                 "</NewInternalPort>\r\n"
                                 "      <NewInternalClient>" +
                                 local_ip_text() +
                                 "</NewInternalClient>\r\n"
                                 "      <NewEnabled>1</NewEnabled>\r\n"
                                 "      <NewPortMappingDescription>Korvane5</NewPortMappingDescription>\r\n"
                                 "      <NewLeaseDuration>0</NewLeaseDuration>\r\n"
                                 "    </u:AddPortMapping>\r\n"
                                 "  </s:Body>\r\n"
                                 "</s:Envelope>\r\n"
                                 "\r\n";
    return "POST /ctl/IPConn HTTP/1.1\r\n"
           "HOST: " +
           host +
           "\r\n"
           "Content-Length: " +
           std::to_string(envelope.size()) +
           " \r\n"
           "CONTENT-TYPE: text/xml; charset=\"utf-8\"\r\n"
           "SOAPACTION: \"urn:schemas-upnp-org:service:WANIPConnection:1#AddPortMapping\"\r\n"
           "\r\n" +
           envelope;
}

/// The external port of an AddPortMapping request.
std::uint16_t external_port_of(const std::string& request) {
    const std::size_t start = request.find("<NewExternalPort>");
    // The 17 is the length of "<NewExternalPort>", and stoul stops at the closing tag. A request
    // without the element gives 0, which none of the expected ports equals.
    return start == std::string::npos ? 0 : static_cast<std::uint16_t>(std::stoul(request.substr(start + 17)));
}

// Holds one gateway per test and the helpers that script it. Helpers that build URLs read the
// current gateway's ports, so their text must be made after any replacement of the gateway.
class upnp_test : public test::adapter_fixture {
protected:
    // A port or URL left by an earlier test would change the first request, so both settings start
    // out cleared.
    upnp_test() {
        setting::set_int("UPnP", "external_port", 0);
        setting::set_string("UPnP", "describe_url", "");
    }

    // Leads the client's searches to the loopback gateway instead of the network. The address is
    // looked up when the client asks, so it follows a replaced gateway; the function refers to
    // this fixture, which must outlive the client. The default program does not exist, so a
    // client's end starts nothing.
    upnp::environment seams(std::string program = "/nonexistent/upnp.exe") {
        return {.search_destinations = [this] { return std::vector{gateway().search_address()}; },
                .program = std::move(program)};
    }

    std::string location_answer() const { return location_answer(gateway().http_base() + "/rootDesc.xml"); }
    static std::string location_answer(const std::string& location) {
        return "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\nST: urn:schemas-upnp-org:service:WANIPConnection:1\r\n"
               "LOCATION: " +
               location + "\r\n\r\n";
    }

    /// The gateway answers the search and describes a WAN IP connection service at /ctl/IPConn.
    void locate() {
        // Scripts only the search and the description. The answers to the address request and the
        // mappings must be queued after this call, since connections take them in order.
        gateway().answer_searches({location_answer()});
        gateway().respond(igd_description("/ctl/IPConn"));
    }

    // Waits for at least this many requests; a test that wants an exact number compares it
    // afterwards.
    bool requests_reach(std::size_t count) {
        return run_until([&] { return gateway().requests().size() >= count; });
    }

    /// Runs the loop for a little real time, to see that nothing more happens.
    void settle() {
        // Uses the real clock, because the gateway's thread and the sockets work in real time,
        // whatever interval a test gives to advance().
        const auto until = std::chrono::steady_clock::now() + 100ms;
        EXPECT_TRUE(run_until([&] { return std::chrono::steady_clock::now() > until; }));
    }

    /// A fresh gateway, which has heard nothing yet.
    void replace_gateway() {
        // The old gateway joins its thread before the new one starts. The new one has other ports,
        // no script and no records, so request counts begin at zero for each row of a table.
        gateway_.reset();
        gateway_.emplace();
    }

    test::scripted_gateway& gateway() { return *gateway_; }
    const test::scripted_gateway& gateway() const { return *gateway_; }

    std::string host() const { return "127.0.0.1:" + std::to_string(gateway().http_port()); }

    // An optional, since a gateway owns a mutex and a thread and cannot be assigned; it is rebuilt
    // in place instead.
    std::optional<test::scripted_gateway> gateway_{std::in_place};
};

// Three rounds of two searches, 3000 ms apart, make 2, 4 and 6 datagrams. Silence is no failure:
// the client stops searching and clears the stored port, yet goes on listening.
TEST_F(upnp_test, searches_go_twice_to_each_destination_for_three_rounds_and_a_late_answer_still_counts) {
    setting::set_int("UPnP", "external_port", 4444);
    upnp client(seams());
    client.start_mapping(tcp_port, udp_port, 0);
    EXPECT_EQ(client.external_port(), 4444);
    ASSERT_TRUE(run_until([&] { return gateway().searches().size() == 2; }));
    EXPECT_THAT(gateway().searches(), testing::ElementsAre(ppp_search, ip_search));
    advance(3000ms);
    ASSERT_TRUE(run_until([&] { return gateway().searches().size() == 4; }));
    advance(3000ms);
    ASSERT_TRUE(run_until([&] { return gateway().searches().size() == 6; }));
    // The stored port outlives the last round itself and is cleared only once the wait after it
    // has passed.
    EXPECT_EQ(setting::get_int("UPnP", "external_port", -1), 4444);
    advance(3000ms);
    settle();
    // Long enough to bring out a fourth round or a restart, if there were one.
    advance(30000ms);
    settle();
    EXPECT_EQ(gateway().searches().size(), 6U);
    EXPECT_EQ(setting::get_int("UPnP", "external_port", -1), 0);
    EXPECT_EQ(client.failures(), 0U);

    // Queued before the datagram goes out, because the client may fetch the description at once,
    // and a connection without a response is simply closed.
    gateway().respond(igd_description("/ctl/IPConn"));
    gateway().send_to_searcher(location_answer());
    ASSERT_TRUE(run_until([&] { return client.located(); }));
    EXPECT_EQ(setting::get_string("UPnP", "describe_url", ""), gateway().http_base() + "/rootDesc.xml");
}

// Follows a whole successful run through its four requests. Each of the first three answers is cut
// at an awkward place, so a client that expects a full response from one read does not get
// through.
TEST_F(upnp_test, both_mappings_are_asked_for_under_one_port_with_answers_in_pieces) {
    gateway().answer_searches({location_answer()});
    const std::string description = igd_description("/ctl/IPConn");
    // The first cut falls inside the status line, after "HTTP/1.1 2".
    gateway().respond({{description.substr(0, 10), description.substr(10, 300), description.substr(310)}});
    const std::string address =
        soap_ok("GetExternalIPAddress", "<NewExternalIPAddress>198.18.0.7</NewExternalIPAddress>");
    // The first two header lines take 17 and 24 bytes, so a cut at 40 separates the CR from the LF
    // that ends the second.
    gateway().respond({{address.substr(0, 40), address.substr(40)}});
    const std::string mapped = soap_ok("AddPortMapping");
    // Cuts the blank line in half: the first piece ends after one CR LF, and the second begins
    // with the other. Neither piece alone shows the end of the header.
    gateway().respond({{mapped.substr(0, mapped.find("\r\n\r\n") + 2), mapped.substr(mapped.find("\r\n\r\n") + 2)}});
    gateway().respond(mapped);

    upnp client(seams());
    client.start_mapping(tcp_port, udp_port, 0);
    ASSERT_TRUE(run_until([&] { return client.mapped(); }));
    const std::vector<std::string> requests = gateway().requests();
    ASSERT_EQ(requests.size(), 4U);
    EXPECT_EQ(requests[0], "GET /rootDesc.xml HTTP/1.1\r\nHost: " + host() + "\r\n\r\n");
    const std::string address_envelope =
        "<s:Envelope\r\n"
        "    xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"\r\n"
        "    s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">\r\n"
        "  <s:Body>\r\n"
        "    <u:GetExternalIPAddress xmlns:u=\"urn:schemas-upnp-org:service:WANIPConnection:1\">\r\n"
        "    </u:GetExternalIPAddress>\r\n"
        "  </s:Body>\r\n"
        "</s:Envelope>\r\n"
        "\r\n";
    EXPECT_EQ(requests[1], "POST /ctl/IPConn HTTP/1.1\r\n"
                           "HOST: " +
                               host() +
                               "\r\n"
                               "Content-Length: 296 \r\n"
                               "CONTENT-TYPE: text/xml; charset=\"utf-8\"\r\n"
                               "SOAPACTION: \"urn:schemas-upnp-org:service:WANIPConnection:1#GetExternalIPAddress\"\r\n"
                               "\r\n" +
                               address_envelope);
    // Ties the number written in the expected header above to the text it counts, including the
    // empty line at the end.
    EXPECT_EQ(address_envelope.size(), 296U);
    EXPECT_EQ(requests[2], mapping_request(host(), tcp_port, "TCP", tcp_port));
    // The UDP mapping uses the TCP port outside and its own port inside, here 15000 leading to
    // 15001.
    EXPECT_EQ(requests[3], mapping_request(host(), tcp_port, "UDP", udp_port));
    EXPECT_EQ(client.external_address(), 0x070012C6U);
    EXPECT_EQ(setting::get_int("UPnP", "external_port", 0), tcp_port);
    ASSERT_TRUE(client.control());
    EXPECT_EQ(client.control()->control_url(), gateway().http_base() + "/ctl/IPConn");
}

// Answers without a length: one ends with the connection, one with its envelope while the connection stays open.
TEST_F(upnp_test, a_response_without_length_ends_with_the_connection_or_the_envelope) {
    locate();
    const std::string open_ended = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n\r\n";
    // No length and no envelope: only the close can end this answer, and the address must still be
    // read from it.
    gateway().respond({{open_ended, "<NewExternalIPAddress>198.18.0.9</NewExternalIPAddress>"}, true});
    // Left open on purpose. The client has to stop at the closing envelope tag and close the
    // connection itself; the gateway serves one connection at a time, so the UDP mapping could not
    // be answered before that.
    gateway().respond({{open_ended, "<s:Envelope><s:Body>", "</s:Body></s:Envelope>"}, false});
    gateway().respond(soap_ok("AddPortMapping"));
    upnp client(seams());
    client.start_mapping(tcp_port, udp_port, 0);
    ASSERT_TRUE(run_until([&] { return client.mapped(); }));
    EXPECT_EQ(client.external_address(), 0x090012C6U);
}

// The count of refusals is not reset when a mapping succeeds. TCP is refused with 718 and 501 and
// then accepted, and the single UDP refusal is the third. With the description and the address
// that makes six requests and one failure.
TEST_F(upnp_test, other_refusals_count_across_both_mappings_and_the_third_restarts_once) {
    locate();
    // This answer holds no address, yet the mappings are asked for all the same.
    gateway().respond(soap_ok("GetExternalIPAddress"));
    gateway().respond(soap_error(718));
    gateway().respond(soap_error(501));
    gateway().respond(soap_ok("AddPortMapping"));
    gateway().respond(soap_error(718));
    setting::set_int("UPnP", "external_port", 4444);
    upnp client(seams());
    client.start_mapping(tcp_port, udp_port, 0);
    ASSERT_TRUE(run_until([&] { return client.failures() == 1; }));
    std::vector<std::string> requests = gateway().requests();
    ASSERT_EQ(requests.size(), 6U);
    std::vector<std::uint16_t> ports;
    // Requests 0 and 1 are the description and the address; 2 to 4 are the TCP attempts and 5 is
    // the UDP one.
    for (std::size_t index = 2; index < 6; ++index) ports.push_back(external_port_of(requests[index]));
    EXPECT_EQ(ports[0], 4444);
    for (const std::uint16_t retry : {ports[1], ports[2]}) EXPECT_TRUE(retry >= 10000 && retry <= 32766) << retry;
    EXPECT_EQ(ports[3], ports[2]); // the UDP mapping is asked under the port that the TCP mapping got
    EXPECT_NE(requests[5].find("<NewProtocol>UDP</NewProtocol>"), std::string::npos);

    // The restart searches anew with cleared settings and a port of 1024 or more; its failure is the last.
    EXPECT_EQ(setting::get_int("UPnP", "external_port", -1), 0);
    // The default "?" tells a setting that was cleared to empty text from one that is not there.
    EXPECT_EQ(setting::get_string("UPnP", "describe_url", "?"), "");
    EXPECT_GE(client.external_port(), 1024);
    // Two searches of the first attempt and two of the restart.
    ASSERT_TRUE(run_until([&] { return gateway().searches().size() == 4; }));
    // An answer with a status other than success fails the second attempt at once, without a
    // request over TCP.
    gateway().send_to_searcher("HTTP/1.1 404 Not Found\r\n\r\n");
    ASSERT_TRUE(run_until([&] { return client.failures() == 2; }));
    // After the second failure, neither time nor the loop may bring another search or request.
    advance(30000ms);
    settle();
    EXPECT_EQ(gateway().searches().size(), 4U);
    EXPECT_EQ(gateway().requests().size(), 6U);
    EXPECT_FALSE(client.mapped());
}

// Code 724 is treated apart from other refusals: no retry, no restart and no counted failure.
// Refused on TCP, the stored 4444 stays; refused on UDP, after TCP got its mapping, the stored
// port becomes 0.
TEST_F(upnp_test, error_724_ends_the_attempt_quietly_and_on_udp_forgets_the_port) {
    struct sample {
        bool on_udp;
        std::size_t requests;
        std::int32_t stored_port;
    };
    // Three requests are description, address and TCP mapping; the UDP row adds a fourth.
    for (const sample row : {sample{false, 3, 4444}, sample{true, 4, 0}}) {
        replace_gateway();
        setting::set_int("UPnP", "external_port", 4444);
        locate();
        gateway().respond(soap_ok("GetExternalIPAddress"));
        if (row.on_udp) gateway().respond(soap_ok("AddPortMapping"));
        gateway().respond(soap_error(724));
        upnp client(seams());
        client.start_mapping(tcp_port, udp_port, 0);
        ASSERT_TRUE(requests_reach(row.requests));
        // The first pause lets the refusal reach the client before time moves on, and the second
        // lets any retry reach the gateway before the requests are counted.
        settle();
        advance(30000ms);
        settle();
        EXPECT_EQ(gateway().requests().size(), row.requests);
        EXPECT_EQ(client.failures(), 0U);
        EXPECT_FALSE(client.mapped());
        EXPECT_EQ(setting::get_int("UPnP", "external_port", -1), row.stored_port) << row.on_udp;
    }
}

TEST_F(upnp_test, a_broken_exchange_is_one_failure) {
    // Promises 100000 bytes and sends 71680 bytes of body, so the answer never becomes complete by
    // its length.
    const auto huge = [] {
        std::string text = "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n";
        text.append(70 * 1024, 'x');
        return text;
    };
    struct sample {
        const char* what;
        test::scripted_gateway::response description;
    };
    // Each row breaks the exchange at another step: reading the response, parsing it, finding the
    // service, or building a request from its URL. The row that is too long keeps the connection
    // open, so the client must give up by its own limit and not because the connection ended.
    const std::vector<sample> rows{
        {"no header end", {{"HTTP/1.1 200 OK\r\nContent-Type: text/xml"}}},
        {"bad XML", {{http_ok("<root><device><deviceType>&nope;</deviceType></device></root>")}}},
        {"no control URL", {{igd_description("")}}},
        {"too long", {{huge()}, false}},
        {"a control URL too long for a request", {{igd_description("/" + std::string(2100, 'c'))}}},
        {"a control URL without a host", {{igd_description("http:///ctl")}}},
    };
    for (const sample& row : rows) {
        replace_gateway();
        // One answer only: later searches stay unanswered, so a new attempt gets no description to
        // fail on and the count rests at 1.
        gateway().answer_searches({location_answer()});
        gateway().respond(row.description);
        upnp client(seams());
        client.start_mapping(tcp_port, udp_port, 0);
        ASSERT_TRUE(run_until([&] { return client.failures() == 1; })) << row.what;
        EXPECT_FALSE(client.mapped());
    }
}

// A URL whose bytes would end a request line early, and so add lines of the gateway's choosing, ends the attempt
// before any request holds it. "$BASE" stands for the gateway's scheme and host part.
TEST_F(upnp_test, a_gateway_url_with_a_control_byte_or_blank_is_refused_as_a_bad_answer) {
    struct sample {
        const char* what;
        std::string location;
        std::string url_base; ///< of the description, which is fetched only for a sound location
        std::string control;
    };
    const std::string description = "$BASE/rootDesc.xml";
    const std::vector<sample> rows{
        {"a folded location", "$BASE/rootDesc.xml\r\n X-Injected: 1", "", ""},
        {"a location with a carriage return", "$BASE/rootDesc.xml\rX-Injected: 1", "", ""},
        {"a location with a blank", "$BASE/root Desc.xml", "", ""},
        {"a URL base with a line end", description, "$BASE/\r\nX-Injected: 1/", "/ctl/IPConn"},
        {"a control URL with a line end", description, "", "$BASE/ctl/IPConn\r\nX-Injected: 1"},
        {"a relative control URL with a tab", description, "", "/ctl/IP\tConn"},
        {"a relative control URL with DEL", description, "", "/ctl/IPConn\x7F"},
    };
    for (const sample& row : rows) {
        replace_gateway();
        const auto at_gateway = [this](std::string text) {
            // Each replacement takes out the five characters of "$BASE". The address put in does
            // not contain that text, so the loop comes to an end.
            for (std::size_t at = text.find("$BASE"); at != std::string::npos; at = text.find("$BASE"))
                text.replace(at, 5, gateway().http_base());
            return text;
        };
        // A sound location costs one request, the description, before the bad URL inside it is
        // met. A bad location must end the attempt before any request.
        const bool sound_location = row.location == description;
        gateway().answer_searches({location_answer(at_gateway(row.location))});
        gateway().respond(igd_description(at_gateway(row.control), at_gateway(row.url_base)));
        // Not meant to be used. It would answer a client that accepted the URL and went on, and
        // the extra request would show in the count.
        gateway().respond(soap_ok("GetExternalIPAddress"));
        upnp client(seams());
        client.start_mapping(tcp_port, udp_port, 0);
        ASSERT_TRUE(run_until([&] { return client.failures() == 1; })) << row.what;
        // Gives a request that should not exist time to arrive; counting straight after the
        // failure could miss it.
        settle();
        const std::vector<std::string> requests = gateway().requests();
        EXPECT_EQ(requests.size(), sound_location ? 1U : 0U) << row.what;
        for (const std::string& request : requests)
            EXPECT_EQ(request.find("X-Injected"), std::string::npos) << row.what;
        EXPECT_FALSE(client.mapped());
    }
}

// A client that has found its service starts the program when it is destroyed, passing the control
// URL, the TCP port and the service type. A small script stands in for the program and writes each
// argument on a line of its own.
TEST_F(upnp_test, its_end_starts_the_program_with_the_gateway_text_as_separate_arguments) {
    const test::temporary_directory directory;
    const std::string program = directory / "upnp.exe";
    const std::string written = directory / "arguments";
    {
        // The block closes the file before it is run, as a system may refuse to execute a file
        // still open for writing. The script writes to a second name and renames it at the end, so
        // once the expected file exists it is complete.
        std::ofstream script(program);
        script << "#!/bin/sh\nfor word in \"$@\"; do printf '%s\\n' \"$word\"; done > " << written << ".part\nmv "
               << written << ".part " << written << "\n";
    }
    ::chmod(program.c_str(), 0755);
    gateway().answer_searches({location_answer()});
    // A shell would split this at the semicolon and run touch. ${IFS} takes the place of a blank,
    // since a URL with a real blank is refused earlier.
    gateway().respond(igd_description("/ctl/IPConn;touch${IFS}hacked"));
    gateway().respond(soap_ok("GetExternalIPAddress"));
    {
        upnp client(seams(program));
        client.start_mapping(tcp_port, udp_port, 0);
        // The second request goes to the control URL, so by then the client knows the service and
        // has something to pass on when the block ends.
        ASSERT_TRUE(requests_reach(2));
    }
    // The program runs as a process of its own, so its output appears some time after the client
    // is gone.
    ASSERT_TRUE(run_until([&] { return std::ifstream(written).good(); }));
    std::ifstream lines(written);
    std::vector<std::string> arguments;
    for (std::string line; std::getline(lines, line);) arguments.push_back(line);
    EXPECT_THAT(arguments,
                testing::ElementsAre(gateway().http_base() + "/ctl/IPConn;touch${IFS}hacked", std::to_string(tcp_port),
                                     "urn:schemas-upnp-org:service:WANIPConnection:1"));
    // The command would create its file in the directory where the shell ran, so both the
    // temporary directory and the current one are looked at.
    EXPECT_FALSE(std::ifstream(directory / "hacked").good());
    EXPECT_FALSE(std::ifstream("hacked").good());
}

// There is nothing to compare: the test passes if both destructors return without a crash or an
// exception.
TEST_F(upnp_test, without_its_program_or_a_gateway_its_end_is_harmless) {
    locate();
    {
        upnp client(seams());
        client.start_mapping(tcp_port, udp_port, 0);
        // The description has been requested, so this client ends in the middle of an exchange,
        // and its program path leads nowhere.
        ASSERT_TRUE(requests_reach(1));
    }
    // The only search answer went to the first client, and the loop does not run again here, so
    // this one ends with no service found.
    upnp unlocated(seams());
    unlocated.start_mapping(tcp_port, tcp_port, 0);
}

} // namespace
} // namespace vantrel
