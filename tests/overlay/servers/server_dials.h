// The overlay's servers as the node dials them, played by the test: the lists that the server-SN session loads from
// the settings, and for each dial a stream in memory whose far end the test reads and writes.
#pragma once

#include "foundation/store/setting.h"
#include "overlay/servers/server_sn_frame_reader.h"
#include "overlay/servers/server_sn_text.h"
#include "overlay/wire/server_sn_command.h"
#include "support/memory_stream_pair.h"

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::test {

/// The server at 10.0.0.`host`, UDP port 7000 + host and TCP port 8000 + host, in field domain `domain`.
inline overlay::netid server_at(std::uint8_t host, std::uint32_t domain = 0) {
    overlay::netid id;
    id.field = {1, domain << 16};
    id.level = 1;
    id.peerid = "SERVER" + std::to_string(host);
    id.add_ipport({0x0000000A | std::uint32_t{host} << 24, static_cast<std::uint16_t>(7000 + host),
                   static_cast<std::uint16_t>(8000 + host)});
    return id;
}

/// Stores the server-SN list that the session loads when it is made: `servers`, then `extra` entries as they stand.
inline void store_server_sn_list(const std::vector<overlay::netid>& servers,
                                 const std::vector<std::string>& extra = {}) {
    std::int32_t index = 0;
    for (const overlay::netid& id : servers)
        setting::set_string("ServerSnInfo", "ServerSnInfo_" + std::to_string(index++), server_sn_text(id));
    for (const std::string& text : extra)
        setting::set_string("ServerSnInfo", "ServerSnInfo_" + std::to_string(index++), text);
    setting::set_int("ServerSnInfo", "ServerSnCount", index);
}

/// Stores lists that the server-SN session loads when it is made. Without domain tables every field list lies in
/// domain 0, so every server serves every peer.
inline void store_servers(const std::vector<overlay::netid>& server_sns, const std::vector<overlay::netid>& relays) {
    store_server_sn_list(server_sns);
    std::int32_t index = 0;
    for (const overlay::netid& id : relays) {
        overlay::relaysninfo relay;
        relay.relay_sn = id; // serves domain 0 with both ends
        setting::set_string("RelaySnInfo", "RelaySnInfo_" + std::to_string(index++), relay_sn_text(relay));
    }
    setting::set_int("RelaySnInfo", "RelaySnCount", index);
}

/// One dial, and where the device was asked to connect.
struct server_dial {
    std::string peer_id;
    bool use_udp = false;
    std::string host;
    std::uint16_t port = 0;
    memory_stream_pair streams;
    server_sn_frame_reader reader;
    byte_vector unread;

    /// Every send and receive of the node is cut into pieces of at most `piece` bytes.
    server_dial(std::string id, bool udp, std::size_t piece)
        : peer_id(std::move(id)), use_udp(udp), streams(printed_seed(), piece) {}

    bool closed_by_the_node() const { return streams.first->is_closed(); }

    /// The next whole command that came from the node, once it is all there.
    std::optional<byte_vector> next_command() {
        const byte_vector more = streams.second->read();
        unread.insert(unread.end(), more.begin(), more.end());
        while (!unread.empty()) {
            const std::size_t count = std::min<std::size_t>(reader.expected(), unread.size());
            const auto outcome = reader.take(const_bytes(unread).first(count));
            unread.erase(unread.begin(), unread.begin() + static_cast<std::ptrdiff_t>(count));
            if (outcome == server_sn_frame_reader::outcome::command)
                return byte_vector(reader.command().begin(), reader.command().end());
        }
        return std::nullopt;
    }
    /// The payload of the session-packed command that came from the node, once it is all there.
    std::optional<std::string> next_payload() {
        const std::optional<byte_vector> command = next_command();
        if (!command) return std::nullopt;
        const std::unique_ptr<SsnBaseCmd> decoded = make_command_from_node(*command);
        const auto* packed = dynamic_cast<const commandsessionpacked*>(decoded.get());
        return packed ? std::optional(packed->data) : std::optional<std::string>("not session-packed");
    }
    /// The payloads of all the whole commands that have come so far, as `next_payload` gives them.
    std::vector<std::string> payloads() {
        std::vector<std::string> all;
        while (std::optional<std::string> payload = next_payload()) all.push_back(std::move(*payload));
        return all;
    }
    /// Sends the payload to the node, session-packed.
    void answer(std::string payload) {
        commandsessionpacked packed(9, std::move(payload));
        streams.second->write(encode_server_sn_command(packed));
    }
};

/// Forwards to a device in memory, and notes the address that it was asked to connect to.
class noting_device final : public asyn_tcp_device {
public:
    noting_device(std::unique_ptr<asyn_tcp_device> inner, server_dial& dial) : inner_(std::move(inner)), dial_(dial) {}

    void connect(asyn_io_operation& operation, std::string_view host, std::uint16_t port, std::uint32_t flag) override {
        dial_.host = host;
        dial_.port = port;
        inner_->connect(operation, host, port, flag);
    }
    void recv(asyn_io_operation& operation) override { inner_->recv(operation); }
    void send(asyn_io_operation& operation) override { inner_->send(operation); }
    void close() override { inner_->close(); }
    std::optional<ip_endpoint> get_local_address() const override { return inner_->get_local_address(); }
    std::optional<ip_endpoint> get_remote_address() const override { return inner_->get_remote_address(); }
    stream_transport transport_kind() const override {
        return dial_.use_udp ? stream_transport::reliable_udp : stream_transport::tcp;
    }

private:
    std::unique_ptr<asyn_tcp_device> inner_;
    server_dial& dial_;
};

/// Makes the devices of the code under test; the connects of the first `failing` dials fail, and the sends of the
/// following `stalling` wait until the test lets them go.
struct server_dials {
    std::deque<server_dial> made;
    std::size_t failing = 0;
    std::size_t stalling = 0;
    /// The largest piece that a send or receive of the node is cut to.
    std::size_t piece = 7;

    std::function<std::unique_ptr<asyn_tcp_device>(const std::string&, bool)> maker() {
        return [this](const std::string& peer_id, bool use_udp) -> std::unique_ptr<asyn_tcp_device> {
            server_dial& dial = made.emplace_back(peer_id, use_udp, piece);
            if (failing > 0) {
                --failing;
                dial.streams.first->fail(10061);
            } else if (stalling > 0) {
                --stalling;
                dial.streams.first->limit_sends(0);
            }
            return std::make_unique<noting_device>(dial.streams.first->device(), dial);
        };
    }
};

} // namespace vantrel::test
