#include "support/adapter_fixture.h"
#include "support/memory_stream_pair.h"
#include "transfer/connection/p2p_transfer_acceptor.h"
#include "transfer/connection/passive_connection_dispatcher.h"
#include "transfer/wire/handshake.h"

#include <thread>

namespace vantrel {
namespace {

struct application final : p2p_connection_acceptor {
    explicit application(bool takes_anything) : greedy(takes_anything) {}

    std::uint32_t priority() override { return 0; }
    bool recognise(const_bytes first_bytes) override { return greedy && first_bytes.size() == 8; }
    void accept(std::unique_ptr<p2p_connection> connection) override { accepted = std::move(connection); }
    void packet(std::string_view data) override { packets += data; }

    bool greedy;
    std::unique_ptr<p2p_connection> accepted;
    std::string packets;
};

constexpr std::uint32_t named_id = 10000;

/// A handshake that announces `length` bytes, padded to that length.
std::string greeting(std::uint32_t length, std::uint32_t app_id = named_id, std::uint8_t role = 0) {
    handshake message(handshake_role{role}, 0, 0, app_id);
    message.rest_length = length - 8;
    test::byte_vector bytes(std::max(length, 28U), '~');
    message.encode(bytes);
    return std::string(text_of(bytes));
}

struct incoming_connection : test::adapter_fixture {
    incoming_connection() {
        dispatcher->register_acceptor(named);
        dispatcher->register_acceptor(greedy);
    }
    ~incoming_connection() override { stop(); }

    static void stop() {
        p2p_transfer_acceptor::destroy();
        passive_connection_dispatcher::destroy();
    }

    static std::unique_ptr<p2p_connection> connection_of(const test::memory_stream_pair& stream) {
        return std::make_unique<p2p_connection>(stream.first->device());
    }

    std::string read_to_end(p2p_connection& connection) {
        std::string text;
        for (auto& operation = room_for(64); connection.recv(operation), await(operation).bytes != 0;)
            text += text_of(operation.transferred());
        return text;
    }

    application named{false}, greedy{true};
    passive_connection_dispatcher* dispatcher = &passive_connection_dispatcher::create();
    p2p_transfer_acceptor* acceptor = &p2p_transfer_acceptor::create();
};

TEST_F(incoming_connection, is_routed_by_its_first_bytes_however_they_are_cut) {
    std::string bad_hash = greeting(28);
    bad_hash[16] ^= 1;
    const std::string payload = "the payload";
    const struct {
        const char* what;
        std::string sent;
        application* winner;
        std::string left;
    } cases[] = {
        {"handshake", greeting(28) + payload, &named, payload},
        {"longest handshake", greeting(264) + payload, &named, payload},
        {"handshake that names no application", greeting(28, 0) + payload, &greedy, payload},
        {"wrong hash", bad_hash + payload, &greedy, bad_hash + payload},
        {"too long to be a handshake", greeting(265), &greedy, greeting(265)},
        {"announces less than its fields", greeting(27) + payload, nullptr, ""},
        {"unknown role", greeting(28, named_id, 2) + payload, nullptr, ""},
        {"reverse connection that nobody awaits", greeting(28, named_id, 1) + payload, nullptr, ""},
        {"unknown application", greeting(28, 10002) + payload, nullptr, ""},
        {"ends inside the handshake", greeting(264).substr(0, 263), nullptr, ""},
        {"ends before a handshake could", std::string(27, 'x'), nullptr, ""},
        {"ends before its own first bytes", greeting(28, 0) + "1234567", nullptr, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const test::memory_stream_pair stream;
        acceptor->accept_socket(connection_of(stream));
        stream.second->write(c.sent);
        stream.second->shut_down();
        run_until_idle();

        EXPECT_EQ(stream.first->is_closed(), c.winner == nullptr);
        for (application* each : {&named, &greedy}) {
            const auto connection = std::move(each->accepted);
            ASSERT_EQ(connection != nullptr, each == c.winner);
            EXPECT_EQ(connection ? read_to_end(*connection) : c.left, c.left);
        }
    }
}

TEST_F(incoming_connection, handed_over_on_another_thread_arrives_on_the_framework_thread) {
    const test::memory_stream_pair stream;
    stream.second->write(greeting(28));
    std::jthread([&, connection = connection_of(stream)]() mutable {
        acceptor->accept_socket(std::move(connection));
    }).join();
    EXPECT_FALSE(named.accepted);
    run_until_idle();
    EXPECT_TRUE(named.accepted);
}

TEST_F(incoming_connection, is_closed_at_the_stop_wherever_it_is_waiting) {
    const test::memory_stream_pair silent, in_handshake, unclaimed, posted_to_acceptor, posted_to_dispatcher;
    in_handshake.second->write(greeting(264).substr(0, 100));
    unclaimed.second->write(greeting(28, 0));
    for (const auto* stream : {&silent, &in_handshake, &unclaimed}) acceptor->accept_socket(connection_of(*stream));
    run_until_idle();
    std::jthread([&, one = connection_of(posted_to_acceptor), other = connection_of(posted_to_dispatcher)]() mutable {
        acceptor->accept_socket(std::move(one));
        dispatcher->dispatch(std::move(other), named_id);
    }).join();

    const auto all = {&silent, &in_handshake, &unclaimed, &posted_to_acceptor, &posted_to_dispatcher};
    for (const auto* stream : all) EXPECT_FALSE(stream->first->is_closed());
    stop();
    run_until_idle();
    for (const auto* stream : all) EXPECT_TRUE(stream->first->is_closed());
}

TEST_F(incoming_connection, that_is_short_of_its_first_bytes_is_closed_at_the_deadline_and_not_before) {
    using namespace std::chrono_literals;
    const std::string short_handshake = greeting(28), long_handshake = greeting(264);
    const struct {
        const char* what;
        bool to_dispatcher; // to be told by its first bytes, else through the acceptor
        std::string at_once, at_the_last_moment;
        application* winner;
    } cases[] = {
        {"nothing", false, "", "", nullptr},
        {"part of a handshake", false, short_handshake.substr(0, 5), "", nullptr},
        {"part of a long handshake", false, long_handshake.substr(0, 100), "", nullptr},
        {"handshake ended in time", false, short_handshake.substr(0, 5), short_handshake.substr(5), &named},
        {"long handshake ended in time", false, long_handshake.substr(0, 100), long_handshake.substr(100), &named},
        {"part of the first bytes", true, "12345", "", nullptr},
        {"first bytes ended in time", true, "12345", "678", &greedy},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const test::memory_stream_pair stream;
        if (c.to_dispatcher) {
            dispatcher->dispatch(connection_of(stream), passive_connection_dispatcher::by_first_bytes);
        } else {
            acceptor->accept_socket(connection_of(stream));
        }
        stream.second->write(c.at_once);
        run_until_idle();
        advance(first_bytes_deadline::time_limit - 1ms);
        EXPECT_FALSE(stream.first->is_closed());

        stream.second->write(c.at_the_last_moment);
        run_until_idle();
        advance(1ms);
        EXPECT_EQ(stream.first->is_closed(), c.winner == nullptr);
        advance(first_bytes_deadline::time_limit);
        EXPECT_EQ(stream.first->is_closed(), c.winner == nullptr); // once dispatched, it is its taker's
        for (application* each : {&named, &greedy})
            EXPECT_EQ(std::exchange(each->accepted, {}) != nullptr, each == c.winner);
    }
}

TEST_F(incoming_connection, a_packet_reaches_only_the_application_that_it_names) {
    dispatcher->deliver_packet(named_id, "yours");
    dispatcher->deliver_packet(10002, "nobody's");
    EXPECT_EQ(named.packets, "yours");
    EXPECT_EQ(greedy.packets, "");
}

} // namespace
} // namespace vantrel
