// The UDP port of a command server: the streams that nodes open on it, each as one connection, and the datagrams that
// belong to no stream, which go to the server's owner.
#pragma once

#include "servers/command_server.h"
#include "servers/stream_link.h"
#include "transfer/wire/cipher_type.h"
#include "transfer/wire/udt_cmd.h"

#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>

#include <array>
#include <compare>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace vantrel::servers {

class reliable_udp_port;

/// The answering side of one reliable-UDP stream. It is known to its port from the peer's first request until it
/// has nothing more to send or take, and to the connection that reads it from its opening until that closes it.
class udp_stream : public stream_link {
public:
    /// A packet of the stream's family from the stream's peer, from its 11-byte header on.
    virtual void on_packet(const_bytes packet) = 0;
    bool ends_when_silent() const override { return true; }

protected:
    explicit udp_stream(reliable_udp_port& port) : port_(port) {}
    reliable_udp_port& port_;
};

/// The process's reliable-UDP timers, and the settings that they and the full streams read, for as long as it lives.
/// Made before the servers and gone after them; one at a time. Throws std::system_error when the timer thread cannot
/// start.
class reliable_udp_runtime {
public:
    reliable_udp_runtime();
    ~reliable_udp_runtime();
    reliable_udp_runtime(const reliable_udp_runtime&) = delete;
    reliable_udp_runtime& operator=(const reliable_udp_runtime&) = delete;
};

class reliable_udp_port {
public:
    /// Told of each stream that has opened; what it is given reads and writes the stream.
    using opened_handler = std::function<void(std::shared_ptr<stream_link>)>;

    /// Streams whose opening is under way, at most; a request beyond them pushes out the oldest.
    static constexpr std::size_t most_half_open = 64;
    /// A datagram longer than this is no packet of any stream, nor a probe.
    static constexpr std::size_t most_datagram = 2048;

    /// Throws std::system_error when the port cannot be had.
    reliable_udp_port(asio::io_context& context, const asio::ip::udp::endpoint& where, const std::string& name,
                      datagram_side side, opened_handler opened);
    reliable_udp_port(const reliable_udp_port&) = delete;
    reliable_udp_port& operator=(const reliable_udp_port&) = delete;
    ~reliable_udp_port();

    std::uint16_t port() const { return port_; }
    bool send_datagram(const asio::ip::udp::endpoint& to, const_bytes datagram);

    std::size_t half_open() const { return half_open_; }
    std::size_t streams() const { return streams_.size(); }

    // For the streams.
    asio::io_context& context() { return context_; }
    /// On the transfer channel, signed with `tag`, scrambled with `cipher`. From any thread.
    void send_packet(const asio::ip::udp::endpoint& to, const udt_cmd& packet, cipher_type cipher, std::uint32_t tag);
    /// A packet encoded already, signed or not.
    void send_encoded(const asio::ip::udp::endpoint& to, const_bytes packet, cipher_type cipher);
    /// The tag of the light streams.
    std::uint32_t sender_tag() const { return sender_tag_; }
    /// The stream's opening has completed: it becomes a connection.
    void opened(udp_stream& stream);
    /// The stream has nothing more to do; its port lets go of it.
    void gone(udp_stream& stream);

private:
    enum class family : std::uint8_t { simplified, full };

    struct stream_key {
        std::uint32_t ip = 0;
        std::uint16_t port = 0;
        std::uint16_t peer_conn_id = 0;
        family kind = family::simplified;
        friend auto operator<=>(const stream_key&, const stream_key&) = default;
    };

    struct entry {
        std::shared_ptr<udp_stream> stream;
        bool half_open = true;
    };

    void receive();
    void take(const_bytes received);
    void start_stream(const stream_key& key, const asio::ip::udp::endpoint& from, const_bytes packet,
                      cipher_type cipher);
    void reset(const stream_key& key, const asio::ip::udp::endpoint& to, cipher_type cipher);
    /// The tag of a full stream with the peer at `peer`.
    std::uint32_t full_tag(const asio::ip::udp::endpoint& peer) const;
    std::map<stream_key, entry>::iterator find(const udp_stream& stream);

    asio::io_context& context_;
    asio::ip::udp::socket socket_;
    std::uint16_t port_ = 0;
    const std::uint32_t sender_tag_;
    const std::uint32_t relay_sender_tag_;
    const datagram_handler others_;
    const std::function<std::optional<std::uint32_t>(const asio::ip::udp::endpoint&)> full_stream_tag_;
    const opened_handler opened_;
    std::map<stream_key, entry> streams_;
    std::size_t half_open_ = 0;
    std::deque<stream_key> openings_; ///< the half-open in the order they came, and some that have opened or gone
    asio::ip::udp::endpoint sender_;
    std::array<std::uint8_t, most_datagram> received_{};
    const std::shared_ptr<bool> alive_ = std::make_shared<bool>(true); ///< while the port is there
};

} // namespace vantrel::servers
