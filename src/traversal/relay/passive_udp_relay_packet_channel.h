// The target's side of relayed paths: the paths that relayers open on a requester's behalf, and the manager that
// gathers those of one requester's stream.
#pragma once

#include "transfer/channels/packet_channel.h"
#include "transfer/channels/single_path_measurable_packet_channel.h"
#include "transfer/runtime/connection_key.h"
#include "transfer/runtime/handler_receipt.h"
#include "transfer/runtime/name_port_pair.h"
#include "transfer/runtime/udp_cmd_handler.h"
#include "transfer/wire/net_address.h"
#include "transfer/wire/udt_cmd.h"
#include "traversal/relay/relayed_packet_channel.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace vantrel {

struct udt_relay_command;

/// One relayed path, open from the relayer's first command on. Its packets travel under the relayer's dummy port in
/// place of connection ids, and the relayer's tag. Every entry point runs under the transfer-layer lock; events are
/// the last thing each path does.
class passive_udp_relay_packet_channel final : public relayed_packet_channel,
                                               public udp_cmd_handler<udt_relay_command> {
public:
    explicit passive_udp_relay_packet_channel(packet_channel_event_handler* handler);
    /// Closes.
    ~passive_udp_relay_packet_channel() override;

    /// Waits for the relayer's command.
    void open() override;
    void close() override;
    void send_raw(const_bytes datagram) override;
    void send_cmd(udt_cmd& packet) override;
    bool is_passive() const override { return true; }

    /// {0, relayer's dummy port, relayer's IPv4, relayer's tag}, once the command has come.
    const connection_key& key() const { return key_; }

    /// Answered while opening or open. Once open, only the relayer that opened the path is answered.
    void handle(ip_endpoint sender, const udt_relay_command& command) override;
    using relayed_packet_channel::handle;

private:
    ip_endpoint relayer_endpoint() const { return {relayer_.ipv4(), relayer_.udp_port}; }

    std::string requester_peer_id_;
    net_address relayer_; ///< IP text and UDP port of the command's sender
    connection_key key_;
};

/// The paths of one requester's relayed stream, one for each relayer and its dummy port, made as the relayers' commands
/// come. The registry makes it for a relay that nobody expected, builds the stream over it, starts it, and then hands
/// it the first command; it then hears the relay's later commands itself. Every path that it makes reports to its event
/// handler, the multi-path channel over it. Runs under the transfer-layer lock.
class passive_multi_udp_relay_measurable_channel_manager final : public multi_measurable_channel_manager,
                                                                 public udp_cmd_handler<udt_relay_command> {
public:
    /// Paths of one stream at most. The requester keeps three open at once and a failed path stays until the stream
    /// ends, so a stream whose relayers come and go needs a few more; but any host that names the relay's requester
    /// and sequence adds a path with each new dummy port. At the bound, failed paths make way first, then the oldest
    /// that has carried nothing; a command for a new path finds no room, and no answer, only while every path
    /// carries the stream.
    static constexpr std::size_t most_paths = 8;

    passive_multi_udp_relay_measurable_channel_manager() = default;
    /// Stops.
    ~passive_multi_udp_relay_measurable_channel_manager() override;

    void start() override;
    /// Deletes every path.
    void stop() override;
    std::size_t channel_count() const override;
    std::size_t usable_count() const override;
    std::vector<measurable_packet_channel*> get_channels() const override;
    void remove_channel(measurable_packet_channel& channel) override;

    /// Ignored unless started.
    void handle(ip_endpoint sender, const udt_relay_command& command) override;

    /// The requester and the relay sequence that it is registered under, once a command has come.
    std::optional<name_port_pair> relay() const { return relay_; }

private:
    struct path {
        std::unique_ptr<single_path_measurable_packet_channel> measured;
        passive_udp_relay_packet_channel* relayed; ///< inside `measured`
        std::uint64_t opening;                     ///< its place among the manager's paths, oldest first
    };
    using path_table = std::map<name_port_pair, path>;

    /// False when every path carries the stream.
    bool make_room_for_a_path();
    void drop_path(path_table::iterator which);

    path_table paths_; ///< by relayer peer id and the relayer's dummy port
    std::uint64_t last_opening_ = 0;
    std::optional<name_port_pair> relay_;
    bool started_ = false;
    handler_receipt<udt_relay_command> command_route_;
};

} // namespace vantrel
