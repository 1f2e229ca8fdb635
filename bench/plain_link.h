// Plain sockets across a link between two hosts: the references for the plug-in's figures on the same link.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace vantrel::bench {

/// Takes one stream of `protocol` ("tcp", or "udp" for a bare loop of datagrams) on a port of the system's choice,
/// which it tells `on_port` once it can be reached, and counts it for `duration` from its first byte. Gives the
/// goodput in MB/s.
double plain_receive(const std::string& protocol, std::chrono::seconds duration,
                     const std::function<void(std::uint16_t)>& on_port);

/// Streams to a `plain_receive` at `address`:`port` until the receiver has done: over TCP until it closes, and bare
/// datagrams for a second longer than it counts.
void plain_send(const std::string& protocol, const std::string& address, std::uint16_t port,
                std::chrono::seconds duration);

} // namespace vantrel::bench
