// Asks the Internet gateway to forward one external port, for TCP and for UDP, to this node's ports.
#pragma once

#include "foundation/async/asyn_message_handler.h"
#include "foundation/net/ip_address.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vantrel {

class asyn_udp_handler;
class asyn_tcp_handler;

/// The port-mapping client: searches for a gateway, reads its description and asks it for both mappings. A failure
/// starts it once more with a new external port; after that, as after a search that nobody answers, it stays quiet.
/// Whatever it learns goes to the settings of section "UPnP". Framework thread only.
class upnp final : private asyn_message_handler {
public:
    /// What the client finds in the system, and what a test gives it instead.
    struct environment {
        /// Where the searches go, in order.
        std::function<std::vector<ip_endpoint>()> search_destinations = default_search_destinations;
        /// The program that is started at destruction when a gateway was found.
        std::string program = default_program();
    };

    /// The gateway of each adapter, then the multicast group, all at the SSDP port.
    static std::vector<ip_endpoint> default_search_destinations();
    /// "upnp.exe" beside the component.
    static std::string default_program();

    upnp();
    explicit upnp(environment seams);
    /// Starts the program with the gateway's control URL, the external port and the service type as its arguments,
    /// when a gateway has been found.
    ~upnp() override;

    /// With `keep` 0 the external port is chosen from the ports and the stored one; otherwise it is `keep`.
    void start_mapping(std::uint16_t tcp_port, std::uint16_t udp_port, std::uint16_t keep);
    /// Every failure of a handler goes through here. It is handled later, so the handler may go on to its end.
    void fail();
    /// A gateway answered the search with its description URL.
    void on_location(std::string url);
    /// Both mappings are in place under the current external port.
    void on_mapped();

    std::uint16_t tcp_port() const { return tcp_port_; }
    std::uint16_t udp_port() const { return udp_port_; }
    std::uint16_t external_port() const { return external_port_; }
    void set_external_port(std::uint16_t port) { external_port_ = port; }
    /// The gateway's public address in network order, 0 while unknown.
    std::uint32_t external_address() const { return external_address_; }
    void set_external_address(std::uint32_t address) { external_address_ = address; }
    bool mapped() const { return mapped_; }
    bool located() const { return located_; }
    std::uint32_t failures() const { return failures_; }

    /// Null until a gateway has answered the search.
    const asyn_tcp_handler* control() const { return control_.get(); }

private:
    enum message : std::uint32_t { start_message = 1111, failure_message = 1112 };

    void on_message(std::uint32_t id, std::uintptr_t param1, std::uintptr_t param2) override;
    void start_discovery();
    void on_failure();

    environment environment_;
    std::unique_ptr<asyn_udp_handler> discovery_;
    std::unique_ptr<asyn_tcp_handler> control_;
    std::uint32_t external_address_ = 0;
    std::uint32_t failures_ = 0;
    std::uint16_t tcp_port_ = 0;
    std::uint16_t udp_port_ = 0;
    std::uint16_t external_port_ = 0;
    bool mapped_ = false;
    bool located_ = false;
};

/// The settings that the client keeps in section "UPnP".
struct upnp_settings {
    static constexpr const char* section = "UPnP";

    /// The external port of the last mapping that succeeded, or 0.
    static std::uint16_t external_port();
    static void set_external_port(std::uint16_t port);
    /// Where the gateway's description was found; written for the user, never read.
    static void set_describe_url(const std::string& url);
    /// Forgets both.
    static void reset();
};

} // namespace vantrel
