// The node's routing of signalling commands, in memory: the registry, a driven reliable-UDP timer, the demultiplexer
// of the shared port, and one SN whose datagrams the node takes for its SN's.
#pragma once

#include "support/signalling_cases.h"
#include "transfer/routing/udp_data_handler_imp.h"
#include "transfer/runtime/local_node.h"
#include "transfer/runtime/transfer_layer_lock.h"
#include "transfer/runtime/transfer_layer_registry.h"
#include "transfer/runtime/transfer_settings.h"
#include "transfer/runtime/udp_sender.h"
#include "transfer/runtime/udt_timer.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string_view>

namespace vantrel::test {

constexpr ip_endpoint routing_sn{{{198, 18, 0, 1}}, 7001};

/// Sequence 7, requester "abc" at 10.0.0.1:5678.
constexpr std::string_view traversal_command = "204E 2A 07000000 23000000 'd2:IPi16777226e2:PI3:abc2:UPi5678ee'";

/// The node is "xyz"; what it sends goes to `link`.
template <class Link>
class routing_fixture : public testing::Test {
protected:
    routing_fixture() {
        load_transfer_settings();
        set_local_peer_id("xyz");
        udt_timer::create_driven();
        replace_datagram_link(&link);
        transfer_layer_registry::create();
        registry().set_sn_sender_check([](ip_endpoint sender) { return sender == routing_sn; });
        create_udp_sender(std::make_unique<udp_data_handler_imp>());
    }
    ~routing_fixture() override {
        destroy_udp_sender();
        transfer_layer_registry::destroy();
        replace_datagram_link(nullptr);
        udt_timer::destroy();
    }

    static transfer_layer_registry& registry() { return *transfer_layer_registry::instance(); }

    /// A datagram on the shared port, written as `wire_bytes` reads it.
    static void arrive(std::string_view written, ip_endpoint from = routing_sn) {
        const byte_vector bytes = wire_bytes(written);
        const std::scoped_lock held(transfer_layer_lock());
        udp_data_handler_imp::dispatch(from, bytes, cipher_type::plain);
    }

    static std::size_t punching() { return registry().passive_strategy_count(passive_set::punch_hole); }

    Link link;
};

} // namespace vantrel::test
