// The transfer layer's sender on channel 8080 of the shared port.
#pragma once

#include "transfer/runtime/udp_socket.h"
#include "transfer/wire/extra_cmd.h"
#include "transfer/wire/udt_cmd.h"

#include <memory>

namespace vantrel {

/// Binds channel 8080 with `handler` as the receiver of its datagrams, unless a sender exists. Framework's thread.
void create_udp_sender(std::unique_ptr<iudp_data_handler> handler);
void destroy_udp_sender();

/// `datagram.size()` whatever the socket reported, once counted in "packets_send" and "bytes_send"; -1 when there is
/// no sender. From any thread.
int send_udp_packet(ip_endpoint destination, const_bytes datagram, cipher_type cipher);

/// 1 when sent, -1 when there is no sender or the command does not encode into 1480 bytes.
int send_extra_cmd(const extra_cmd& command, ip_endpoint destination, cipher_type cipher);
int send_udt_cmd(const udt_cmd& command, ip_endpoint destination, cipher_type cipher);
/// The signalling of punching, brokering and the SN's answers: unscrambled. Nothing goes to the broadcast address that
/// stands for a text that is no address, nor to port 0: -1.
int send_plain_extra_cmd(const extra_cmd& command, ip_endpoint destination);

/// The sender tag of this node, from its peer id; what `send_udt_cmd` writes in place of a tag of 0.
std::uint32_t local_sender_tag();

} // namespace vantrel
