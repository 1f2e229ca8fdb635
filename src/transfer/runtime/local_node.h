// What this node knows about itself.
#pragma once

#include <cstdint>
#include <string>

namespace vantrel {

/// Set at the transfer layer's start, before its threads, which may then read it.
void set_local_peer_id(std::string peer_id);
const std::string& local_peer_id();

enum class network_kind : std::int32_t { unknown = 0, behind_nat = 1, public_address = 2 };

/// The setting "network_type", so a node starts with what it last found out.
network_kind network_type();
void set_network_type(network_kind kind);

/// True unless the last reachability probe went unanswered. From any thread.
bool udp_enabled();
void set_udp_enabled(bool enabled);

} // namespace vantrel
