#include "foundation/store/setting.h"
#include "platform/random.h"
#include "platform/udp_port.h"
#include "platform/wait.h"
#include "support/hex.h"
#include "support/threads.h"
#include "transfer/runtime/transfer_layer_lock.h"
#include "transfer/runtime/udp_socket.h"
#include "transfer/wire/vexa_key_header.h"
#include "transfer/wire/vexa_udp.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using test::byte_vector;
using test::hex;
using testing::ElementsAre;
using testing::IsEmpty;

constexpr ip_address loopback{{127, 0, 0, 1}};
constexpr auto patience = 30s;

struct arrival {
    ip_endpoint sender;
    udp_channel channel;
    std::string payload;
    cipher_type cipher;

    friend bool operator==(const arrival&, const arrival&) = default;
    friend void PrintTo(const arrival& value, std::ostream* out) {
        *out << ip_to_string(value.sender.ip) << ":" << value.sender.port << " channel "
             << static_cast<int>(value.channel) << " " << testing::PrintToString(value.payload) << " cipher "
             << static_cast<int>(value.cipher);
    }
};

/// Writes down what reaches its channel, on whichever thread that happens.
class recording_handler final : public iudp_data_handler {
public:
    void on_datagram(ip_endpoint sender, udp_channel channel, const_bytes payload, cipher_type cipher) override {
        const std::scoped_lock hold(lock_);
        arrivals_.push_back({sender, channel, std::string(text_of(payload)), cipher});
        arrived_.notify_all();
    }

    /// What has arrived once there are `count` arrivals, or when waiting for them took too long.
    std::vector<arrival> wait_for(std::size_t count) {
        std::unique_lock hold(lock_);
        arrived_.wait_for(hold, patience, [&] { return arrivals_.size() >= count; });
        return arrivals_;
    }

private:
    std::mutex lock_;
    std::condition_variable arrived_;
    std::vector<arrival> arrivals_;
};

/// A plain socket of the test's own on loopback.
class test_peer {
public:
    explicit test_peer(std::uint16_t port = 0) : bound_(socket_.is_open() && socket_.bind(port)) {}

    bool bound() const { return bound_; }
    ip_endpoint endpoint() const { return {loopback, socket_.local_port()}; }

    void send(const byte_vector& datagram, std::uint16_t port) const {
        ASSERT_EQ(socket_.send_to(datagram, loopback.network_order(), port), static_cast<int>(datagram.size()));
    }

    struct received_datagram {
        byte_vector bytes;
        std::uint16_t from_port = 0;
    };
    std::optional<received_datagram> receive() const {
        if (!platform::wait_for_readable({&socket_.descriptor()}, patience)) return std::nullopt;
        byte_vector buffer(4096);
        platform::udp_port::sender from;
        const int length = socket_.receive_from(buffer, from);
        if (length < 0) return std::nullopt;
        buffer.resize(static_cast<std::size_t>(length));
        return received_datagram{buffer, from.port};
    }
    bool nothing_waits() const { return !platform::wait_for_readable({&socket_.descriptor()}, 0ms); }

private:
    platform::udp_port socket_;
    bool bound_;
};

void set_udp_port_setting(std::int32_t port) {
    setting::set_int("p2p_transfer_layer", "port_udp", port);
}

/// A port from which `count` candidates in steps of 10 are free just now.
std::uint16_t free_port_run(int count) {
    constexpr std::uint32_t lowest = 20000;
    for (;;) {
        const auto base = static_cast<std::uint16_t>(lowest + platform::random_draw());
        bool all_free = true;
        for (int step = 0; step < count && all_free; ++step)
            all_free = test_peer(static_cast<std::uint16_t>(base + 10 * step)).bound();
        if (all_free) return base;
    }
}

byte_vector scrambled(cipher_type cipher, const byte_vector& framed) {
    byte_vector room(framed.size() + vexa_udp::max_overhead);
    const const_bytes out = vexa_udp::encode(cipher, framed, room);
    return {out.begin(), out.end()};
}

class shared_port_test : public testing::Test {
protected:
    void TearDown() override { stop_udp_dispatcher(); }

    std::uint16_t start_on_free_port() {
        const std::uint16_t port = free_port_run(1);
        set_udp_port_setting(port);
        EXPECT_TRUE(start_udp_dispatcher());
        EXPECT_EQ(udp_socket::local_port(), port);
        return port;
    }

    void bind(udp_socket& socket, udp_channel channel, iudp_data_handler* handler) {
        socket.set_handler(handler);
        ASSERT_TRUE(socket.bind(channel));
    }
};

TEST_F(shared_port_test, routes_each_datagram_to_its_channel_with_the_cipher_it_came_with) {
    const std::uint16_t port = start_on_free_port();
    recording_handler overlay, transfer;
    udp_socket overlay_socket, transfer_socket, without_handler;
    bind(overlay_socket, udp_channel::overlay, &overlay);
    bind(transfer_socket, udp_channel::transfer, &transfer);
    bind(without_handler, udp_channel{81}, nullptr);

    const test_peer peer;
    peer.send(hex("5000 6869"), port);
    peer.send(hex("50"), port);      // shorter than a channel number
    peer.send(hex("5100 78"), port); // a channel without a handler
    peer.send(hex("5200 78"), port); // a channel that nobody bound
    byte_vector too_long = hex("5000");
    too_long.resize(2881, 'x');
    peer.send(too_long, port);
    for (const cipher_type cipher : {cipher_type::xor_key, cipher_type::add_key, cipher_type::subtract_from_key}) {
        byte_vector framed = hex("901F 6b");
        framed.push_back(static_cast<std::uint8_t>('0' + static_cast<int>(cipher)));
        peer.send(scrambled(cipher, framed), port);
    }
    peer.send(hex("5000 656e64"), port);

    const ip_endpoint from = peer.endpoint();
    EXPECT_THAT(overlay.wait_for(2), ElementsAre(arrival{from, udp_channel::overlay, "hi", cipher_type::plain},
                                                 arrival{from, udp_channel::overlay, "end", cipher_type::plain}));
    EXPECT_THAT(transfer.wait_for(3),
                ElementsAre(arrival{from, udp_channel::transfer, "k1", cipher_type::xor_key},
                            arrival{from, udp_channel::transfer, "k2", cipher_type::add_key},
                            arrival{from, udp_channel::transfer, "k3", cipher_type::subtract_from_key}));
}

TEST_F(shared_port_test, sends_the_destination_channel_in_front_and_refuses_what_does_not_fit) {
    const std::uint16_t port = start_on_free_port();
    const test_peer peer;
    udp_socket unbound, sender;
    EXPECT_EQ(unbound.send_to(bytes_of("ping"), peer.endpoint(), udp_channel::overlay, cipher_type::plain), -1);
    ASSERT_TRUE(sender.bind(udp_channel{1234}));

    EXPECT_EQ(sender.send_to(bytes_of("ping"), peer.endpoint(), udp_channel::overlay, cipher_type::plain), 6);
    const auto plain = peer.receive();
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->bytes, hex("5000 70696e67"));
    EXPECT_EQ(plain->from_port, port);

    EXPECT_GE(sender.send_to(bytes_of("ping"), peer.endpoint(), udp_channel::transfer, cipher_type::add_key), 15);
    const auto mixed = peer.receive();
    ASSERT_TRUE(mixed);
    byte_vector room(mixed->bytes.size());
    const vexa_udp::decoded unscrambled = vexa_udp::decode(mixed->bytes, room);
    EXPECT_EQ(unscrambled.cipher, cipher_type::add_key);
    EXPECT_EQ(byte_vector(unscrambled.datagram.begin(), unscrambled.datagram.end()), hex("901F 70696e67"));

    struct row {
        cipher_type cipher;
        std::size_t payload;
        bool fits;
    };
    for (const row& row : {row{cipher_type::plain, 1438, true}, row{cipher_type::plain, 1439, false},
                           row{cipher_type::xor_key, 1426, true}, row{cipher_type::xor_key, 1427, false}}) {
        SCOPED_TRACE(testing::Message() << row.payload << " bytes, cipher " << static_cast<int>(row.cipher));
        const byte_vector payload(row.payload, 'p');
        const int sent = sender.send_to(payload, peer.endpoint(), udp_channel::overlay, row.cipher);
        if (!row.fits) {
            EXPECT_EQ(sent, -1);
            continue;
        }
        const auto received = peer.receive();
        ASSERT_TRUE(received);
        EXPECT_EQ(sent, static_cast<int>(received->bytes.size()));
        EXPECT_LE(received->bytes.size(), udp_socket::max_datagram_size);
    }
    EXPECT_TRUE(peer.nothing_waits());
}

TEST_F(shared_port_test, binds_the_first_free_port_in_steps_of_10_and_fails_at_65535_or_after_100) {
    const std::uint16_t base = free_port_run(3);
    {
        const test_peer taken(base), also_taken(static_cast<std::uint16_t>(base + 10));
        set_udp_port_setting(base);
        ASSERT_TRUE(start_udp_dispatcher());
        EXPECT_EQ(udp_socket::local_port(), base + 20);
        stop_udp_dispatcher();
    }
    {
        std::list<test_peer> taken; // whatever they fail to bind is taken already
        for (int step = 0; step < 100; ++step) taken.emplace_back(static_cast<std::uint16_t>(base + 10 * step));
        set_udp_port_setting(base);
        EXPECT_FALSE(start_udp_dispatcher());
        EXPECT_EQ(udp_socket::local_port(), 0);
    }
    set_udp_port_setting(65535);
    EXPECT_FALSE(start_udp_dispatcher());
    {
        const test_peer taken(65525);
        set_udp_port_setting(65525);
        EXPECT_FALSE(start_udp_dispatcher());
    }
}

TEST_F(shared_port_test, a_store_without_the_setting_gets_5678) {
    ASSERT_TRUE(start_udp_dispatcher());
    EXPECT_EQ(setting::get_int("p2p_transfer_layer", "port_udp", 0), 5678);
    const std::uint16_t port = udp_socket::local_port();
    EXPECT_GE(port, 5678);
    EXPECT_EQ((port - 5678) % 10, 0);
}

TEST_F(shared_port_test, start_after_stop_opens_the_port_again) {
    const std::uint16_t port = start_on_free_port();
    EXPECT_FALSE(start_udp_dispatcher());
    EXPECT_EQ(udp_socket::local_port(), port);

    recording_handler handler;
    udp_socket socket;
    bind(socket, udp_channel::overlay, &handler);
    const test_peer peer;
    EXPECT_TRUE(stop_udp_dispatcher());
    EXPECT_EQ(udp_socket::local_port(), 0);
    EXPECT_EQ(socket.send_to(bytes_of("x"), peer.endpoint(), udp_channel::overlay, cipher_type::plain), -1);

    ASSERT_TRUE(start_udp_dispatcher());
    EXPECT_EQ(udp_socket::local_port(), port);
    peer.send(hex("5000 6167 61696e"), port);
    EXPECT_THAT(handler.wait_for(1),
                ElementsAre(arrival{peer.endpoint(), udp_channel::overlay, "again", cipher_type::plain}));
    EXPECT_EQ(socket.send_to(bytes_of("x"), peer.endpoint(), udp_channel::overlay, cipher_type::plain), 3);
}

TEST_F(shared_port_test, a_channel_is_bound_once_and_free_again_after_unbinding) {
    udp_socket first, second;
    EXPECT_FALSE(first.bind(udp_channel::unbound));
    EXPECT_TRUE(first.bind(udp_channel::overlay));
    EXPECT_FALSE(first.bind(udp_channel::transfer));
    EXPECT_FALSE(second.bind(udp_channel::overlay));
    first.unbind();
    EXPECT_EQ(first.channel(), udp_channel::unbound);
    EXPECT_TRUE(second.bind(udp_channel::overlay));
}

TEST_F(shared_port_test, threads_send_deliver_bind_and_restart_at_once) {
    const std::uint16_t port = start_on_free_port();
    recording_handler overlay;
    udp_socket overlay_socket;
    bind(overlay_socket, udp_channel::overlay, &overlay);
    const ip_endpoint own{loopback, port};
    constexpr int senders = 4;
    constexpr int per_sender = 50;

    test::run_together(senders + 1, [&](std::size_t index) {
        if (index == senders) {
            for (int round = 0; round < 200; ++round) {
                udp_socket passing;
                passing.bind(udp_channel{81});
            }
            return;
        }
        udp_socket sender;
        ASSERT_TRUE(sender.bind(udp_channel{static_cast<std::uint16_t>(100 + index)}));
        for (int sent = 0; sent < per_sender; ++sent) {
            EXPECT_GE(sender.send_to(bytes_of("s"), own, udp_channel::overlay, cipher_type::xor_key), 12);
            EXPECT_TRUE(deliver_datagram(hex("5000 64"), own));
        }
    });
    EXPECT_EQ(overlay.wait_for(2 * senders * per_sender).size(), 2U * senders * per_sender);

    // Restarting while others send: a send finds the socket open or closed, never half of it.
    std::atomic<bool> sending = true;
    test::run_together(3, [&](std::size_t index) {
        if (index == 0) {
            for (int round = 0; round < 20; ++round) {
                stop_udp_dispatcher();
                start_udp_dispatcher();
            }
            sending = false;
            return;
        }
        while (sending) {
            const int sent = overlay_socket.send_to(bytes_of("r"), own, udp_channel{82}, cipher_type::plain);
            EXPECT_TRUE(sent == 3 || sent == -1) << sent;
        }
    });
}

/// Records, with each arrival, whether this thread held `lock` while the datagram was handled.
class locking_handler final : public iudp_data_handler {
public:
    explicit locking_handler(critical_section* lock) : lock_(lock) {}

    void on_datagram(ip_endpoint sender, udp_channel channel, const_bytes payload, cipher_type cipher) override {
        held_while_handled_.push_back(watched_.held_by_this_thread());
        recorder_.on_datagram(sender, channel, payload, cipher);
    }
    critical_section* datagram_lock() override { return lock_; }

    std::vector<std::string> wait_for(std::size_t count) {
        std::vector<std::string> payloads;
        for (const arrival& next : recorder_.wait_for(count)) payloads.push_back(next.payload);
        return payloads;
    }
    /// Written by the receiver thread only; read once it has handled everything.
    const std::vector<bool>& held_while_handled() const { return held_while_handled_; }

    static critical_section watched_;

private:
    critical_section* lock_;
    recording_handler recorder_;
    std::vector<bool> held_while_handled_;
};

critical_section locking_handler::watched_;

// A burst reaches the handlers in the order sent, each seeing the lock that it names held, or none, and the lock is
// free again once the burst has been handled.
TEST_F(shared_port_test, a_burst_is_handled_in_order_under_the_lock_that_its_handler_names) {
    const std::uint16_t port = start_on_free_port();
    locking_handler locked(&locking_handler::watched_), unlocked(nullptr);
    udp_socket locked_socket, unlocked_socket;
    bind(locked_socket, udp_channel::transfer, &locked);
    bind(unlocked_socket, udp_channel::overlay, &unlocked);

    constexpr int burst = 200;
    std::vector<std::string> to_locked, to_unlocked;
    const test_peer peer;
    for (int index = 0; index < burst; ++index) {
        const std::string payload = std::to_string(index);
        // Runs of three for one channel, then one for the other, so that runs begin and end inside a batch.
        const bool for_locked = index % 4 != 3;
        (for_locked ? to_locked : to_unlocked).push_back(payload);
        byte_vector datagram = for_locked ? hex("901F") : hex("5000");
        datagram.insert(datagram.end(), payload.begin(), payload.end());
        peer.send(datagram, port);
    }

    EXPECT_EQ(locked.wait_for(to_locked.size()), to_locked);
    EXPECT_EQ(unlocked.wait_for(to_unlocked.size()), to_unlocked);
    EXPECT_THAT(locked.held_while_handled(), testing::Each(true));
    EXPECT_THAT(unlocked.held_while_handled(), testing::Each(false));
    // The last datagram went to the other handler, so the lock was let go before it; a receiver thread that kept it
    // would hang the test here.
    const std::scoped_lock free_again(locking_handler::watched_);
}

TEST_F(shared_port_test, posted_datagrams_wait_for_their_poster_and_then_leave_in_the_order_posted) {
    const std::uint16_t port = start_on_free_port();
    const test_peer peer;
    udp_socket unbound, sender;
    EXPECT_FALSE(unbound.post_to(bytes_of("ping"), peer.endpoint(), udp_channel::overlay, cipher_type::plain));
    ASSERT_TRUE(sender.bind(udp_channel{1234}));
    EXPECT_FALSE(sender.post_to(byte_vector(1439, 'p'), peer.endpoint(), udp_channel::overlay, cipher_type::plain));

    for (const char* payload : {"one", "two", "three"})
        EXPECT_TRUE(sender.post_to(bytes_of(payload), peer.endpoint(), udp_channel::overlay, cipher_type::plain));
    EXPECT_TRUE(sender.post_to(bytes_of("four"), peer.endpoint(), udp_channel::transfer, cipher_type::xor_key));
    EXPECT_TRUE(peer.nothing_waits());
    send_posted_datagrams();

    std::vector<byte_vector> received;
    for (int index = 0; index < 4; ++index) {
        const auto next = peer.receive();
        ASSERT_TRUE(next);
        EXPECT_EQ(next->from_port, port);
        received.push_back(next->bytes);
    }
    EXPECT_THAT(std::vector(received.begin(), received.begin() + 3),
                ElementsAre(hex("5000 6f6e65"), hex("5000 74776f"), hex("5000 7468726565")));
    byte_vector room(received[3].size());
    const vexa_udp::decoded unscrambled = vexa_udp::decode(received[3], room);
    EXPECT_EQ(unscrambled.cipher, cipher_type::xor_key);
    EXPECT_EQ(byte_vector(unscrambled.datagram.begin(), unscrambled.datagram.end()), hex("901F 666f7572"));
    EXPECT_TRUE(peer.nothing_waits());
}

/// Notes what the shared port sends, from whichever thread.
class recording_link final : public datagram_link {
public:
    recording_link() { replace_datagram_link(this); }
    recording_link(const recording_link&) = delete;
    recording_link& operator=(const recording_link&) = delete;
    ~recording_link() { replace_datagram_link(nullptr); }

    int send_to(const_bytes datagram, ip_endpoint /*destination*/) override {
        const std::scoped_lock hold(lock_);
        sent_.emplace_back(text_of(datagram.subspan(udp_socket::channel_size)));
        return static_cast<int>(datagram.size());
    }
    std::vector<std::string> sent() {
        const std::scoped_lock hold(lock_);
        return sent_;
    }

private:
    std::mutex lock_;
    std::vector<std::string> sent_;
};

/// Posts what reaches it, as the transfer layer's handler answers under the channel-table lock.
class answering_handler final : public iudp_data_handler {
public:
    explicit answering_handler(recording_link& link) : link_(link) {}

    /// The socket that answers; it is declared after the handler, so that it unbinds before the handler goes.
    void answer_through(const udp_socket& socket) { socket_ = &socket; }

    void on_datagram(ip_endpoint sender, udp_channel /*channel*/, const_bytes payload, cipher_type cipher) override {
        sent_while_handled_ += link_.sent().size();
        socket_->post_to(payload, sender, udp_channel::overlay, cipher);
        send_posted_datagrams(); // waits for the receiver to let go
        sent_while_handled_ += link_.sent().size();
    }
    std::size_t sent_while_handled() const { return sent_while_handled_; }

private:
    const udp_socket* socket_ = nullptr;
    recording_link& link_;
    std::size_t sent_while_handled_ = 0;
};

// Under the transfer-layer lock or the channel-table lock nothing leaves; once they are free it does, in the order in
// which the lock's holders posted, however many threads take turns at it. A thread that sent before the one that
// posted earlier would put its datagrams first.
TEST_F(shared_port_test, datagrams_posted_under_the_locks_leave_once_free_and_in_the_order_of_the_lock) {
    start_on_free_port();
    recording_link link;
    answering_handler answering(link);
    udp_socket sender;
    answering.answer_through(sender);
    ASSERT_TRUE(sender.bind(udp_channel{1234}));
    {
        const auto held = hold_transfer_layer_lock();
        EXPECT_TRUE(sender.post_to(bytes_of("held"), {loopback, 9}, udp_channel::overlay, cipher_type::plain));
        send_posted_datagrams();
        EXPECT_THAT(link.sent(), IsEmpty());
    }
    EXPECT_THAT(link.sent(), ElementsAre("held"));

    sender.set_handler(&answering);
    EXPECT_TRUE(deliver_datagram(hex("d204 616e73776572"), {loopback, 9}));
    EXPECT_EQ(answering.sent_while_handled(), 2U);
    EXPECT_THAT(link.sent(), ElementsAre("held", "answer"));

    constexpr int threads = 4;
    constexpr int per_thread = 300;
    int next = 0;
    test::run_together(threads, [&](std::size_t) {
        for (int round = 0; round < per_thread; ++round) {
            const auto held = hold_transfer_layer_lock();
            for (int in_turn = 0; in_turn < 3; ++in_turn) {
                const std::string payload = std::to_string(next++);
                EXPECT_TRUE(sender.post_to(bytes_of(payload), {loopback, 9}, udp_channel::overlay, cipher_type::plain));
            }
        }
    });
    std::vector<std::string> expected{"held", "answer"};
    for (int index = 0; index < next; ++index) expected.push_back(std::to_string(index));
    EXPECT_EQ(link.sent(), expected);
}

/// A plain datagram for channel 8080 whose first bytes pass for a key header, and whose unscrambled form begins with
/// a channel other than 0, 80 or 8080.
byte_vector plain_datagram_that_looks_scrambled() {
    // Channel 8080, then a first word whose top bits name scrambler 1, a size byte of 0 (a 9-byte header), two
    // random bytes, and the two check bytes that are searched for.
    byte_vector datagram = hex("901F 0120 00 5a5a 0000 0102030405060708");
    for (int first = 0; first < 256; ++first) {
        for (int second = 0; second < 256; ++second) {
            datagram[7] = static_cast<std::uint8_t>(first);
            datagram[8] = static_cast<std::uint8_t>(second);
            if (!vexa_key_header::parse(datagram)) continue;
            byte_vector room(datagram.size());
            const auto channel = load_little_endian<std::uint16_t>(vexa_udp::decode(datagram, room).datagram);
            if (channel != 0 && channel != 80 && channel != 8080) return datagram;
        }
    }
    ADD_FAILURE() << "no such datagram";
    return datagram;
}

TEST_F(shared_port_test, a_plain_datagram_that_looks_scrambled_goes_to_the_channel_that_its_own_bytes_name) {
    const byte_vector datagram = plain_datagram_that_looks_scrambled();
    byte_vector room(datagram.size());
    const vexa_udp::decoded unscrambled = vexa_udp::decode(datagram, room);
    ASSERT_EQ(unscrambled.cipher, cipher_type::xor_key);
    const auto unscrambled_channel = udp_channel{load_little_endian<std::uint16_t>(unscrambled.datagram)};

    recording_handler transfer, other;
    udp_socket transfer_socket, other_socket;
    bind(transfer_socket, udp_channel::transfer, &transfer);
    const ip_endpoint sender{loopback, 4000};
    EXPECT_TRUE(deliver_datagram(datagram, sender));
    EXPECT_THAT(transfer.wait_for(1),
                ElementsAre(arrival{sender, udp_channel::transfer,
                                    std::string(text_of(const_bytes(datagram).subspan(2))), cipher_type::plain}));

    // When the unscrambled form names a bound channel, it is taken as scrambled.
    bind(other_socket, unscrambled_channel, &other);
    EXPECT_TRUE(deliver_datagram(datagram, sender));
    EXPECT_THAT(other.wait_for(1),
                ElementsAre(arrival{sender, unscrambled_channel, std::string(text_of(unscrambled.datagram.subspan(2))),
                                    cipher_type::xor_key}));

    // Neither form names a bound channel.
    transfer_socket.unbind();
    other_socket.unbind();
    EXPECT_FALSE(deliver_datagram(datagram, sender));
    EXPECT_FALSE(deliver_datagram(scrambled(cipher_type::add_key, hex("2a00 01")), sender));
}

} // namespace
} // namespace vantrel
