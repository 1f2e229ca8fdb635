// One node's transfer layer in memory, for the two sides of the UDP broker: the registry, a driven reliable-UDP timer
// and a link in place of the shared port that keeps what is sent.
#pragma once

#include "support/adapter_fixture.h"
#include "transfer/runtime/local_node.h"
#include "transfer/runtime/transfer_layer_lock.h"
#include "transfer/runtime/transfer_layer_registry.h"
#include "transfer/runtime/transfer_settings.h"
#include "transfer/runtime/udp_sender.h"
#include "transfer/runtime/udt_timer.h"
#include "traversal/wire/traversal_commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace vantrel::test {

/// What the shared port would have sent, whole, with its channel number.
class datagram_catcher final : public datagram_link {
public:
    struct sent_datagram {
        ip_endpoint destination;
        std::vector<std::uint8_t> bytes;

        /// The signalling or reliable-UDP packet behind the channel number.
        const_bytes packet() const { return const_bytes(bytes).subspan(udp_socket::channel_size); }
        std::uint8_t id() const { return packet()[2]; }
    };

    int send_to(const_bytes datagram, ip_endpoint destination) override {
        sent.push_back({destination, {datagram.begin(), datagram.end()}});
        return static_cast<int>(datagram.size());
    }

    /// The broker requests sent to `sn`, decoded.
    std::vector<udp_broker_request> requests_to(ip_endpoint sn) const {
        std::vector<udp_broker_request> requests;
        for (const sent_datagram& datagram : sent) {
            if (datagram.destination != sn ||
                datagram.id() != static_cast<std::uint8_t>(command_id::udp_broker_request))
                continue;
            requests.emplace_back().decode(datagram.packet());
        }
        return requests;
    }

    std::vector<sent_datagram> sent;
};

class broker_fixture : public adapter_fixture {
protected:
    static constexpr std::chrono::milliseconds slow_tick{100};

    broker_fixture() {
        load_transfer_settings();
        set_local_peer_id("local-peer-00001");
        udt_timer::create_driven();
        replace_datagram_link(&link);
        transfer_layer_registry::create();
        create_udp_sender(std::make_unique<ignore_all>());
    }
    ~broker_fixture() override {
        destroy_udp_sender();
        transfer_layer_registry::destroy();
        replace_datagram_link(nullptr);
        udt_timer::destroy();
    }

    static transfer_layer_registry& registry() { return *transfer_layer_registry::instance(); }

    /// Ticks the slow wheel, where the broker's timers run, as the timer thread would over `span`.
    static void run_timers_for(std::chrono::milliseconds span) {
        for (auto passed = std::chrono::milliseconds{}; passed < span; passed += slow_tick)
            udt_timer::tick(udt_timer::wheel::slow);
    }

    /// A hello as the receiver thread hands it over: to whoever waits under its sequence. False when nobody does.
    static bool hello_arrives(std::uint32_t sequence, ip_endpoint from) {
        const std::scoped_lock held(transfer_layer_lock());
        udp_cmd_handler<udp_broker_hello>* waiting = registry().handlers<udp_broker_hello>().find(sequence);
        if (waiting) waiting->handle(from, udp_broker_hello(sequence, 0));
        return waiting != nullptr;
    }

    struct ignore_all final : iudp_data_handler {
        void on_datagram(ip_endpoint, udp_channel, const_bytes, cipher_type) override {}
    };

    datagram_catcher link;
};

} // namespace vantrel::test
