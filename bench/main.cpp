#include "bench/idle_holder.h"
#include "bench/peer_record.h"
#include "bench/plain_link.h"
#include "bench/plain_sockets.h"
#include "bench/process_usage.h"
#include "bench/sn_watch.h"
#include "bench/stream_counter.h"
#include "bench/stream_format.h"
#include "bench/stream_sender.h"
#include "foundation/com/string_setter.h"
#include "host/program/process.h"
#include "host/program/status.h"

#include <CLI/CLI.hpp>

#include <iostream>
#include <vector>

using namespace vantrel;
using namespace vantrel::bench;
using host::host_options;

namespace {

constexpr const char* description = "Measures the goodput of the plug-in's streams, and of plain sockets beside them.";
constexpr const char* footer = R"(listen prints "RECORD APP_ID" and serves until it is ended by a signal; each
stream that reaches it is counted for the time that its sender asks. send streams to such a listener and prints
"goodput_MBps = N", as the listener counted it, "first_byte_ms = N", the time from its call of Connect to the first
byte that came back (the listener's word that the stream has begun), "counted_bytes = N", "cpu_seconds = N" (of the
whole process, from the first Connect to the last count) and "peak_rss_kib = N", and then the node's status as
vantrel-host's console shows it, its counters of the ways among it. With --streams N it runs N streams at once and
prints their goodputs summed. With --sn, either first waits until that SN of the overlay has taken the node as its
child: listen then prints the node's own record, and send prints it as "record = RECORD".
hold opens COUNT connections to a listener that stay idle, and prints "held = N", "rss_before_kib = N" and
"rss_held_kib = N", the memory resident before the first Connect and once all have connected; it holds them until it
is ended by a signal.
plain measures plain sockets on the loopback interface in this process, the same way. plain-receive prints
"port = N" and counts one plain stream that plain-send sends to that port from another host, and prints its goodput.
A megabyte is 10^6 bytes.)";

constexpr int most_seconds = 3600;
constexpr int most_streams = 1000;
constexpr int most_held = 100000;
/// For the node, and then its held connections, to come to rest before its memory is read.
constexpr std::chrono::seconds settling{2};
/// For the node to join its overlay and be taken by the SN.
constexpr std::chrono::seconds joining_patience{60};

/// Throws std::runtime_error when the SN has not taken the node in time.
void await_sn(host::plugin_host& host, const host::stop_on_signal& signals, const std::string& sn_peer_id) {
    if (wait_until_taken_by(host, sn_peer_id, joining_patience)) return;
    if (signals.signalled()) throw std::runtime_error("ended by a signal");
    throw std::runtime_error("the SN " + sn_peer_id + " has not taken this node within " +
                             std::to_string(joining_patience.count()) + " s");
}

int listen(const host_options& options, const std::string& sn_peer_id) {
    host::plugin_host host(options);
    const host::stop_on_signal signals(host.loop());
    const auto counter = make_com<stream_counter>(host.loop().framework());
    std::uint32_t app_id = 0;
    if (host.layer().RegisterAcceptor(counter.get(), &app_id) != S_OK)
        throw std::runtime_error("the plug-in took no acceptor");
    if (!sn_peer_id.empty()) await_sn(host, signals, sn_peer_id);
    const std::string record = sn_peer_id.empty() ? direct_record(host.layer()) : own_record(host.layer());
    std::cout << record << ' ' << app_id << '\n' << std::flush;

    host.loop().run();
    host.layer().UnregisterAcceptor(counter.get());
    counter->end_all();
    return host::exit_success;
}

int send(const host_options& options, const send_order& order, int streams, const std::string& sn_peer_id) {
    host::plugin_host host(options);
    const host::stop_on_signal signals(host.loop());
    std::string record;
    if (!sn_peer_id.empty()) {
        await_sn(host, signals, sn_peer_id);
        // What the node would tell its peers; reading it also settles the node's view of its own network.
        record = own_record(host.layer());
    }
    std::vector<com_ptr<stream_sender>> senders;
    senders.reserve(static_cast<std::size_t>(streams));
    int running = streams;
    const auto one_finished = [&] {
        if (--running == 0) host.loop().stop();
    };
    for (int index = 0; index < streams; ++index) senders.push_back(make_com<stream_sender>(host, order, one_finished));
    const double cpu_at_start = cpu_seconds();
    for (const auto& sender : senders) sender->start();
    host.loop().run();
    const double cpu_used = cpu_seconds() - cpu_at_start;
    for (const auto& sender : senders) sender->end();

    if (signals.signalled()) throw std::runtime_error("ended by a signal");
    double goodput = 0;
    std::uint64_t counted = 0;
    for (const auto& sender : senders) {
        const auto one = sender->goodput();
        if (!one) throw std::runtime_error(sender->failure());
        goodput += *one;
        counted += sender->counted_bytes();
    }
    std::cout << "goodput_MBps = " + decimal(goodput, 2) << '\n';
    if (const auto first_byte = senders.front()->first_byte())
        std::cout << "first_byte_ms = " + decimal(static_cast<double>(first_byte->count()) / 1000, 1) << '\n';
    std::cout << "counted_bytes = " << counted << '\n';
    std::cout << "cpu_seconds = " << decimal(cpu_used, 3) << '\n';
    std::cout << "peak_rss_kib = " << peak_rss_kib() << '\n';
    if (!record.empty()) std::cout << "record = " << record << '\n';
    std::cout << host::status_text(host);
    return host::exit_success;
}

int hold(const host_options& options, const send_order& order, int count) {
    host::plugin_host host(options);
    const host::stop_on_signal signals(host.loop());
    run_loop_for(host, settling);
    const std::uint64_t before = current_rss_kib();
    const auto holder =
        make_com<idle_holder>(host, order, static_cast<std::size_t>(count), [&] { host.loop().stop(); });
    holder->start();
    host.loop().run();
    if (holder->failure().empty() && !signals.signalled()) run_loop_for(host, settling);
    const std::uint64_t held = current_rss_kib();
    if (!holder->failure().empty()) {
        holder->end();
        throw std::runtime_error(holder->failure());
    }
    if (!signals.signalled()) {
        std::cout << "held = " << holder->connected() << "\nrss_before_kib = " << before << "\nrss_held_kib = " << held
                  << '\n'
                  << std::flush;
        host.loop().run();
    }
    holder->end();
    if (!holder->failure().empty()) throw std::runtime_error(holder->failure());
    return host::exit_success;
}

int plain(const std::string& protocol, std::chrono::seconds duration) {
    const double goodput = protocol == "tcp" ? plain_tcp_goodput(duration) : plain_udp_goodput(duration);
    std::cout << "goodput_MBps = " + decimal(goodput, 2) << '\n';
    return host::exit_success;
}

} // namespace

int main(int argc, char** argv) {
    return host::run_program([&] {
        CLI::App app(description, "vantrel-bench");
        app.footer(footer);
        app.require_subcommand(1);
        host_options options;
        send_order order;
        std::string sn_peer_id;
        int seconds = 0;
        int streams = 1;
        std::string protocol;

        CLI::App* listener = app.add_subcommand("listen", "Count the streams that reach this node");
        add_host_options(*listener, options);
        constexpr const char* sn_help = "First wait until this SN of the overlay has taken the node";
        listener->add_option("--sn", sn_peer_id, sn_help)->type_name("PEER_ID");

        CLI::App* sender = app.add_subcommand("send", "Stream to a listener through the plug-in");
        sender->add_option("RECORD", order.record, "The listener's record")->required();
        sender->add_option("APP_ID", order.app_id, "The listener's app_id")->required();
        sender->add_option("OPTION", order.connect_option, "The connect option, such as 0x40000001")->required();
        sender->add_option("SECONDS", seconds, "How long to measure")->required()->check(CLI::Range(1, most_seconds));
        add_host_options(*sender, options);
        sender->add_option("--sn", sn_peer_id, sn_help)->type_name("PEER_ID");

        sender->add_option("--streams", streams, "Streams to run at once (default: 1)")
            ->check(CLI::Range(1, most_streams));

        int count = 0;
        CLI::App* holder = app.add_subcommand("hold", "Hold idle connections to a listener");
        holder->add_option("RECORD", order.record, "The listener's record")->required();
        holder->add_option("APP_ID", order.app_id, "The listener's app_id")->required();
        holder->add_option("OPTION", order.connect_option, "The connect option, such as 0x40000001")->required();
        holder->add_option("COUNT", count, "How many connections")->required()->check(CLI::Range(0, most_held));
        add_host_options(*holder, options);

        CLI::App* sockets = app.add_subcommand("plain", "Stream through plain sockets on the loopback interface");
        sockets->add_option("PROTOCOL", protocol, "tcp, or udp for a bare loop of datagrams")
            ->required()
            ->check(CLI::IsMember({"tcp", "udp"}));
        sockets->add_option("SECONDS", seconds, "How long to measure")->required()->check(CLI::Range(1, most_seconds));

        CLI::App* receiver = app.add_subcommand("plain-receive", "Count one plain stream from another host");
        receiver->add_option("PROTOCOL", protocol, "tcp, or udp for a bare loop of datagrams")
            ->required()
            ->check(CLI::IsMember({"tcp", "udp"}));
        receiver->add_option("SECONDS", seconds, "How long to count")->required()->check(CLI::Range(1, most_seconds));

        std::string address;
        std::uint16_t port = 0;
        CLI::App* plain_sender = app.add_subcommand("plain-send", "Send one plain stream to a plain-receive");
        plain_sender->add_option("PROTOCOL", protocol, "tcp, or udp for a bare loop of datagrams")
            ->required()
            ->check(CLI::IsMember({"tcp", "udp"}));
        plain_sender->add_option("ADDRESS", address, "The receiver's IPv4 address")->required();
        plain_sender->add_option("PORT", port, "The port that the receiver printed")->required();
        plain_sender->add_option("SECONDS", seconds, "How long the receiver counts")
            ->required()
            ->check(CLI::Range(1, most_seconds));

        if (const auto exit_code = host::parse_command_line(app, argc, argv)) return *exit_code;
        order.duration = std::chrono::seconds(seconds);
        if (*listener) return listen(options, sn_peer_id);
        if (*sender) return send(options, order, streams, sn_peer_id);
        if (*holder) return hold(options, order, count);
        if (*receiver) {
            const double goodput = plain_receive(protocol, order.duration, [](std::uint16_t bound) {
                std::cout << "port = " << bound << '\n' << std::flush;
            });
            std::cout << "goodput_MBps = " + decimal(goodput, 2) << '\n';
            return host::exit_success;
        }
        if (*plain_sender) {
            plain_send(protocol, address, port, order.duration);
            return host::exit_success;
        }
        return plain(protocol, order.duration);
    });
}
