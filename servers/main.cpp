#include "servers/config_text.h"
#include "servers/field_query_server.h"
#include "servers/field_text.h"
#include "servers/line_input.h"
#include "servers/output.h"
#include "servers/reliable_udp_port.h"
#include "servers/server_sn_server.h"
#include "servers/statistics_server.h"

#include <CLI/CLI.hpp>
#include <asio/error.hpp>
#include <asio/signal_set.hpp>

#include <bit>
#include <csignal>
#include <memory>
#include <system_error>

using namespace vantrel::servers;
using vantrel::commandgetconfigresp;
using vantrel::overlay::intarray;

namespace {

constexpr int exit_success = 0;
constexpr int exit_failure = 1;
constexpr int exit_usage = 2;

constexpr const char* description =
    "Plays the overlay's servers from memory: field query, statistics, configuration host, server SN, "
    "relay server and probe.";
constexpr const char* footer = R"(FIELDS is a field list in dotted form, such as 1.2.3. --field and --assign may be
repeated. A node that --assign does not pin gets the lists of --field in turn, in the order of its first query, and
keeps its list; with no --field every such node gets 1.1.1.1. The answer to a query for all fields holds each list of
--field and --assign once. Answers have version and sequence 0, as every sender's.

The configuration host and the server SN share --server-sn-port: its TCP port takes their commands, and its UDP port
takes the same over reliable UDP and answers the probe. Every getconfig gets result 0 and the lists of --server-sn,
--server-domain, --relay-sn and --relay-domain, in the order given, under the versions of --server-sn-version and
--relay-sn-version; a node that holds them already keeps its own. LEVEL is at most 4, and a server or relay SN has one
or two addresses. Over UDP the server signs its packets as --peer-id; without it, as the first --server-sn entry, and
its relay streams as the first --relay-sn entry, that lists its UDP port, or else as the first entry. The stream of a
target that calls the relay server back is signed as the requester that the target takes it for. A packet of a stream
that the server does not know is answered with a reset.

The server SN passes the punching and broker requests of a session packet on to the node logged in here that they
name, and answers a punch with where each peer is seen; it carries single packets to their destination and the
answer back. It is also a relay server for the nodes logged in on it: a target calls it back on the server SN's port
and the two streams are joined. The address that it calls is --relay-address; without it, that of the --relay-sn
entry that gives --server-sn-port as a port; without either, --address unless that is all addresses. With none every
relay is refused.
  --server-sn FIELDS/LEVEL/PEERID/IP:UDPPORT:TCPPORT[,IP:UDPPORT:TCPPORT]
  --relay-sn FIELDS/LEVEL/PEERID/IP:UDPPORT:TCPPORT[,IP:UDPPORT:TCPPORT]/FIRST_BIGFIELDID/SECOND_BIGFIELDID
  --server-domain LOW/HIGH/DOMAIN, --relay-domain LOW/HIGH/DOMAIN

The first line on standard output is "listening field-query=PORT statistics=PORT server-sn=PORT", with the ports
bound. Then comes a line for each query, report, login and probe, in which "-" stands for an empty list, and a byte of
a word that is no plain character for "\xNN":
  query_field PEERID fields=FIELDS
  query_all_field PEERID fields=FIELDS,FIELDS
  cmd_statistic PEERID level=N fields=FIELDS commands=ID:SENT/BYTES/RECEIVED/BYTES/MS,...
  sn_statistic PEERID level=N fields=FIELDS received=N/BYTES sent=N/BYTES relayed=N/BYTES relay_answers=N period=S-E
  sn_state PEERID level=N fields=FIELDS children=N parents=PEERID,...
  control PEERID promote=PEERID@FIELDS,... blacklist=PEERID,... degrade=0|1 changenetid=FIELDS@LEVEL
  getconfig PEERID versions=SERVERVERSION RELAYVERSION
  server_sn login PEERID level=N fields=FIELDS versions=SERVERVERSION RELAYVERSION
  server_sn logout PEERID                  or "server_sn closed PEERID" when its connection ends without one
  probe IP:PORT sequence=N
  punch REQUESTER to TARGET requester=IP:PORT target=IP:PORT     or "... refused: WHY"
  udp_broker REQUESTER to TARGET requester=IP:PORT               or "... dropped: WHY"; tcp_broker alike
  packet SOURCE to DEST sequence=N bytes=N    then "... result=N" with the destination's answer, or "... refused: WHY"
  relay REQUESTER to TARGET requested sequence=N    then "relay REQUESTER to TARGET joined", or "... refused: WHY"
Each report is answered with the level that the reporter gave, keepalive 1 and no wait before the next connection,
unless an order says otherwise; the control line is printed when the answer carries orders.

Each line of standard input is an order for the statistics server or the server SN; it is confirmed by "queued ORDER"
or "set ORDER", or refused by one line "error: WHY":
  promote SN_PEERID CHILD_PEERID FIELDS    the SN promotes its child with these fields and peer id
  blacklist SN_PEERID TARGET_PEERID [FIELDS LEVEL IP:PORT]
                                           the SN drops the target, by the netid last reported for it or the
                                           one given: FIELDS and LEVEL as it reports them, IP:PORT where it is seen
  degrade SN_PEERID                        the SN leaves and joins again
  changenetid SN_PEERID FIELDS LEVEL       the SN joins again at this place, with its addresses
  keepalive 0 SECONDS | keepalive 1        SNs close after each answer, and wait that long; or keep it open
  configupdate SERVERVERSION RELAYVERSION  the lists take these versions, and every node logged in on the server
                                           SN hears of them at once ("queued configupdate S R for N nodes")
An order for an SN waits for its next report, and goes out once. Only SIGINT or SIGTERM ends the program.)";

constexpr std::uint16_t default_field_query_port = 9081;
constexpr std::uint16_t default_statistics_port = 8080;
constexpr std::uint16_t default_server_sn_port = 8888;
constexpr std::uint32_t default_idle_seconds = 120;
constexpr std::uint32_t most_idle_seconds = 86'400;
/// As long as a peer id of the overlay may be.
constexpr std::size_t max_peer_id_size = 32;

struct server_options {
    std::string address = "0.0.0.0";
    std::uint16_t field_query_port = default_field_query_port;
    std::uint16_t statistics_port = default_statistics_port;
    std::uint16_t server_sn_port = default_server_sn_port;
    commandgetconfigresp lists;
    std::vector<intarray> fields;
    std::vector<std::pair<std::string, intarray>> pinned;
    std::uint32_t idle_seconds = default_idle_seconds;
    std::string relay_address;
    std::string peer_id;
};

intarray field_list_option(const std::string& text) {
    auto fields = parse_field_list(text);
    if (!fields) throw CLI::ValidationError('"' + printable(text) + "\" is not a field list such as 1.2.3");
    return std::move(*fields);
}

/// Adds a repeated option whose every value `parse` turns into an item of `items`.
template <class Item>
void add_list_option(CLI::App& app, const std::string& name, const std::string& form, const std::string& help,
                     std::vector<Item>& items, auto parse) {
    app.add_option(name, help)->type_name(form)->take_all()->each([&items, form, parse](const std::string& text) {
        auto item = parse(text);
        if (!item) throw CLI::ValidationError('"' + printable(text) + "\" is not of the form " + form);
        items.push_back(std::move(*item));
    });
}

void add_config_options(CLI::App& app, server_options& options) {
    app.add_option("--server-sn-port", options.server_sn_port,
                   "The configuration host's and server SN's TCP and UDP port, 0 for any")
        ->type_name("PORT")
        ->default_val(default_server_sn_port);
    commandgetconfigresp& lists = options.lists;
    add_list_option(app, "--server-sn", "FIELDS/LEVEL/PEERID/IP:UDPPORT:TCPPORT", "A server SN of the list",
                    lists.serversn_list, parse_node);
    add_list_option(app, "--server-domain", "LOW/HIGH/DOMAIN", "A record of the server SNs' domains",
                    lists.serversn_domain, parse_domain);
    add_list_option(app, "--relay-sn", "FIELDS/LEVEL/PEERID/IP:UDPPORT:TCPPORT/FIRST/SECOND",
                    "A relay SN of the list and the big field ids that it joins", lists.relaysn_list, parse_relay);
    add_list_option(app, "--relay-domain", "LOW/HIGH/DOMAIN", "A record of the relay SNs' domains",
                    lists.relaysn_domain, parse_domain);
    app.add_option("--server-sn-version", lists.serversn_version, "The version of the server SN list")
        ->type_name("VERSION")
        ->default_val(0);
    app.add_option("--relay-sn-version", lists.relaysn_version, "The version of the relay SN list")
        ->type_name("VERSION")
        ->default_val(0);
}

void add_options(CLI::App& app, server_options& options) {
    app.add_option("--address", options.address, "The address that the servers listen on (default: all)")
        ->type_name("ADDRESS")
        ->check([](const std::string& text) {
            asio::error_code error;
            asio::ip::make_address(text, error);
            return error ? '"' + printable(text) + "\" is not an IP address" : std::string();
        });
    app.add_option("--field-query", options.field_query_port, "The field-query server's TCP port, 0 for any")
        ->type_name("PORT")
        ->default_val(default_field_query_port);
    app.add_option("--statistics", options.statistics_port, "The statistics server's TCP port, 0 for any")
        ->type_name("PORT")
        ->default_val(default_statistics_port);
    app.add_option("--field", "A field list that nodes get in turn")
        ->type_name("FIELDS")
        ->take_all()
        ->each([&options](const std::string& text) { options.fields.push_back(field_list_option(text)); });
    app.add_option("--assign", "Pins a node to a field list")
        ->type_name("PEERID=FIELDS")
        ->take_all()
        ->each([&options](const std::string& text) {
            const std::size_t equals = text.rfind('=');
            if (equals == std::string::npos || equals == 0)
                throw CLI::ValidationError('"' + printable(text) + "\" is not of the form PEERID=FIELDS");
            std::string peer_id = text.substr(0, equals);
            for (const auto& [pinned, fields] : options.pinned)
                if (pinned == peer_id) throw CLI::ValidationError(printable_word(peer_id) + " is pinned twice");
            options.pinned.emplace_back(std::move(peer_id), field_list_option(text.substr(equals + 1)));
        });
    app.add_option("--idle-timeout", options.idle_seconds, "Closes a connection that completes no command for so long")
        ->type_name("SECONDS")
        ->default_val(default_idle_seconds)
        ->check([](const std::string& text) {
            const auto seconds = parse_number<std::uint32_t>(text);
            return seconds && *seconds >= 1 && *seconds <= most_idle_seconds
                       ? std::string()
                       : "not from 1 to " + std::to_string(most_idle_seconds);
        });
    app.add_option("--relay-address", options.relay_address,
                   "The IPv4 address at which nodes call the relay server back")
        ->type_name("ADDRESS")
        ->check([](const std::string& text) {
            asio::error_code error;
            const auto address = asio::ip::make_address_v4(text, error);
            return error || address.is_unspecified() ? '"' + printable(text) + "\" is not an IPv4 address"
                                                     : std::string();
        });
    app.add_option("--peer-id", options.peer_id,
                   "The peer id by which nodes know this server SN and relay server, and which signs its "
                   "reliable-UDP packets")
        ->type_name("PEERID")
        ->check([](const std::string& text) {
            return text.empty() || text.size() > max_peer_id_size
                       ? "not from 1 to " + std::to_string(max_peer_id_size) + " bytes"
                       : std::string();
        });
    add_config_options(app, options);
}

/// The address of the relay SN entry that nodes reach this server by: the one of its peer id, or else the first that
/// names its port.
std::optional<asio::ip::address_v4> listed_relay_address(const server_options& options) {
    for (const vantrel::overlay::relaysninfo& relay : options.lists.relaysn_list) {
        if (options.peer_id.empty() ? options.server_sn_port == 0 : relay.relay_sn.peerid != options.peer_id) continue;
        for (const vantrel::overlay::ipport& address : relay.relay_sn.addresses)
            if (!options.peer_id.empty() || address.port == options.server_sn_port ||
                address.tcpport == options.server_sn_port)
                return asio::ip::address_v4(std::bit_cast<asio::ip::address_v4::bytes_type>(address.ip));
    }
    return std::nullopt;
}

/// Where targets call the relay server back: the address given for it, the one that its relay SN entry lists, or the
/// one that the servers listen on.
brokering_settings brokering_of(const server_options& options, const asio::ip::address& listening) {
    brokering_settings brokering;
    brokering.peer_id = options.peer_id;
    if (!options.relay_address.empty())
        brokering.relay_address = asio::ip::make_address_v4(options.relay_address);
    else if (const auto listed = listed_relay_address(options))
        brokering.relay_address = listed;
    else if (listening.is_v4() && !listening.is_unspecified())
        brokering.relay_address = listening.to_v4();
    return brokering;
}

std::optional<int> parse_command_line(CLI::App& app, int argc, const char* const* argv) {
    try {
        app.parse(argc, argv);
        return std::nullopt;
    } catch (const CLI::Success& help) {
        return app.exit(help);
    } catch (const CLI::ParseError& error) {
        print_error(error.what());
        return exit_usage;
    }
}

int serve(const server_options& options, asio::io_context& context) {
    const auto address = asio::ip::make_address(options.address);
    const std::chrono::seconds idle_limit{options.idle_seconds};
    const reliable_udp_runtime streams_runtime; // before the servers, and gone after them
    field_query_server field_query(context, {address, options.field_query_port},
                                   field_assignment(options.fields, options.pinned), idle_limit);
    statistics_server statistics(context, {address, options.statistics_port}, idle_limit);
    server_sn_server server_sn(context, address, options.server_sn_port, options.lists, idle_limit,
                               brokering_of(options, address));
    print_line("listening field-query=" + std::to_string(field_query.port()) +
               " statistics=" + std::to_string(statistics.port()) + " server-sn=" + std::to_string(server_sn.port()));

    const line_input orders(context, [&statistics, &server_sn](std::string_view line) {
        if (!server_sn.take_order(line)) statistics.take_order(line);
    });
    context.run();
    return exit_success;
}

} // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN); // a reader that goes away is an error of the write, not the end of the program
    try {
        // First, so that a signal that comes while the servers start ends the program as well.
        asio::io_context context{1};
        asio::signal_set signals(context, SIGINT, SIGTERM);
        signals.async_wait([&context](const asio::error_code&, int) { context.stop(); });

        CLI::App app(description, "vantrel-servers");
        app.footer(footer);
        server_options options;
        add_options(app, options);
        if (const auto exit_code = parse_command_line(app, argc, argv)) return *exit_code;
        return serve(options, context);
    } catch (const std::exception& error) {
        print_error(error.what());
        return exit_failure;
    }
}
