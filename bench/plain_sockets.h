// The references for the plug-in's figures: plain sockets on the loopback interface, both ends in this process.
#pragma once

#include <chrono>
#include <cstddef>

namespace vantrel::bench {

/// The size of the datagrams of the bare UDP loop: a full reliable-UDP data packet behind its channel number.
inline constexpr std::size_t plain_datagram_size = 1402;

/// The goodput in MB/s of a TCP stream whose sender writes `write_size` at a time, over `duration`.
double plain_tcp_goodput(std::chrono::seconds duration);

/// The goodput in MB/s of a bare loop of sendto and recvfrom, as the receiver counted it.
double plain_udp_goodput(std::chrono::seconds duration);

} // namespace vantrel::bench
