#include "support/adapter_fixture.h"
#include "support/memory_stream_pair.h"
#include "transfer/wire/vexa_udp.h"
#include "traversal/tcp/asyn_tcp_vexa_socket.h"

#include <cerrno>

namespace vantrel {
namespace {

using test::byte_vector;
using test::hex;
using test::memory_stream_pair;

constexpr cipher_type all_ciphers[] = {cipher_type::plain, cipher_type::xor_key, cipher_type::add_key,
                                       cipher_type::subtract_from_key};
constexpr io_result aborted = io_result::failure(result_code::aborted);

std::string bytes(std::string_view digits) {
    return std::string(text_of(hex(digits)));
}

/// A stream's bytes on the wire are those of one long datagram.
std::string scrambled(cipher_type cipher, std::string_view text) {
    byte_vector room(text.size() + vexa_udp::max_overhead);
    return std::string(text_of(vexa_udp::encode(cipher, bytes_of(text), room)));
}

std::pair<cipher_type, std::string> unscrambled(const byte_vector& wire) {
    byte_vector room(wire.size());
    const auto [cipher, text] = vexa_udp::decode(wire, room);
    return {cipher, std::string(text_of(text))};
}

/// One operation of a device's owner. Its window does not begin where its buffer does.
class transfer final : asyn_io_handler {
public:
    void receive(asyn_io_device& device, std::size_t size) { device.recv(prepare(size)); }
    void send(asyn_io_device& device, std::string_view text) {
        std::ranges::copy(bytes_of(text), prepare(text.size()).window().begin());
        device.send(*operation_);
    }
    std::string_view text() const { return text_of(operation_->window().first(result.value().bytes)); }

    std::optional<io_result> result;

private:
    asyn_io_operation& prepare(std::size_t size) {
        constexpr std::uint32_t offset = 3;
        result.reset();
        operation_->alloc_buffer(offset + static_cast<std::uint32_t>(size));
        operation_->set_data_range(offset, static_cast<std::uint32_t>(size));
        return *operation_;
    }

    void on_complete(asyn_io_operation& operation) override {
        EXPECT_FALSE(result) << "completed twice";
        result = operation.get_result();
    }

    asyn_io_operation* operation_ = create_operation();
};

class scrambled_device : public test::adapter_fixture {
public:
    /// Nothing while the operation is still waiting.
    std::optional<io_result> outcome(const transfer& operation) {
        run_until_idle();
        return operation.result;
    }

    std::optional<io_result> receive(asyn_io_device& device, std::size_t size) {
        transfer operation;
        operation.receive(device, size);
        return outcome(operation);
    }

    std::optional<io_result> send(asyn_io_device& device, std::string_view text) {
        transfer operation;
        operation.send(device, text);
        return outcome(operation);
    }

    void send_all(asyn_io_device& device, std::string_view text) {
        while (!text.empty()) {
            const io_result result = send(device, text).value();
            ASSERT_TRUE(result.ok() && result.bytes > 0 && result.bytes <= text.size());
            text.remove_prefix(result.bytes);
        }
    }

    /// Up to `size` bytes, or the end of the stream, through windows of at most `window` bytes.
    std::string receive_all(asyn_io_device& device, std::size_t window, std::size_t size = SIZE_MAX) {
        std::string text;
        for (transfer operation; text.size() < size; text += operation.text()) {
            operation.receive(device, std::min(window, size - text.size()));
            EXPECT_TRUE(outcome(operation).value().ok());
            if (operation.text().empty()) break;
        }
        return text;
    }

    /// The device under test on a fresh stream, whose other end the test plays by hand.
    struct rig {
        explicit rig(cipher_type mode, std::size_t max_piece = SIZE_MAX)
            : pair(test::printed_seed(), max_piece), device(pair.first->device(), mode) {}

        memory_stream_pair pair;
        test::memory_stream_end& beneath = *pair.first;
        test::memory_stream_end& peer = *pair.second;
        asyn_tcp_vexa_socket device;
    };
};

TEST_F(scrambled_device, passes_any_stream_both_ways_however_the_device_beneath_cuts_it) {
    const struct {
        std::size_t size, max_piece, window;
    } cases[] = {{1000, 1, 70}, {1000, 7, 1}, {1000, SIZE_MAX, 5}, {300'000, SIZE_MAX, 50'000}};

    std::mt19937 random(test::printed_seed());
    for (const cipher_type cipher : all_ciphers) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << "cipher " << static_cast<int>(cipher) << ", window " << c.window);
            std::string stream = "PTL!a path at first";
            while (stream.size() < c.size) stream += static_cast<char>(random());

            const memory_stream_pair pair(static_cast<std::uint32_t>(random()), c.max_piece);
            asyn_tcp_vexa_socket caller(pair.first->device(), cipher);
            asyn_tcp_vexa_socket callee(pair.second->device(), cipher_type::plain);
            send_all(caller, stream);
            EXPECT_TRUE(receive_all(callee, c.window, stream.size()) == stream);
            send_all(callee, stream);
            callee.close();
            EXPECT_TRUE(receive_all(caller, c.window) == stream);
        }
    }
}

TEST_F(scrambled_device, hands_over_the_opening_wherever_it_is_cut_and_however_it_ends) {
    const std::string header = bytes("11223324 FF 5566778899 3F8E");
    std::vector<std::pair<std::string, std::string>> cases = {{header, ""}};
    for (const cipher_type cipher : all_ciphers)
        for (const char* text : {"x", "PTL!some/file.txt"}) cases.emplace_back(scrambled(cipher, text), text);
    for (std::size_t size = 0; size < header.size(); ++size)
        cases.emplace_back(header.substr(0, size), header.substr(0, size));
    cases.emplace_back(header.substr(0, 11) + "wrong check", header.substr(0, 11) + "wrong check");

    for (const auto& [wire, expected] : cases) {
        for (std::size_t cut = 0; cut <= wire.size(); ++cut) {
            for (const std::size_t window : {1U, 5U, 64U}) {
                rig r(cipher_type::plain);
                transfer first;
                first.receive(r.device, window);
                r.peer.write(wire.substr(0, cut));
                run_until_idle();
                r.peer.write(wire.substr(cut));
                r.peer.shut_down();

                ASSERT_TRUE(outcome(first).value().ok());
                EXPECT_EQ(first.text().empty(), expected.empty());
                EXPECT_EQ(std::string(first.text()) + receive_all(r.device, window), expected)
                    << testing::PrintToString(wire) << " cut at " << cut << ", window " << window;
            }
        }
    }
}

TEST_F(scrambled_device, waits_for_no_more_bytes_than_it_needs) {
    const std::pair<std::string, std::string> cases[] = {
        {bytes("204E0A00"), bytes("204E0A00")},
        {"PTL!d.txt", "PTL!d.txt"},
        {scrambled(cipher_type::add_key, "x"), "x"},
    };
    for (const auto& [wire, expected] : cases) {
        rig r(cipher_type::plain);
        r.peer.write(wire);
        EXPECT_EQ(receive_all(r.device, 1, expected.size()), expected);
    }
}

TEST_F(scrambled_device, takes_on_the_peers_scrambler_only_if_it_has_none_and_has_not_sent_yet) {
    using enum cipher_type;
    const struct {
        cipher_type own;
        std::string sent_first;
        cipher_type peers, expected;
    } cases[] = {
        {plain, "", subtract_from_key, subtract_from_key},
        {plain, "", plain, plain},
        {plain, "early ", xor_key, plain},
        {add_key, "", xor_key, add_key},
        {add_key, "early ", plain, add_key},
        {cipher_type{7}, "", xor_key, plain},
    };
    for (const auto& c : cases) {
        rig r(c.own);
        EXPECT_EQ(send(r.device, ""), io_result{});
        send_all(r.device, c.sent_first);
        r.peer.write(scrambled(c.peers, "a longer question"));
        EXPECT_EQ(receive_all(r.device, 64, 17), "a longer question");
        send_all(r.device, "answer");
        EXPECT_EQ(unscrambled(r.peer.read()), std::pair(c.expected, c.sent_first + "answer"));
    }
}

TEST_F(scrambled_device, an_empty_window_moves_nothing) {
    rig r(cipher_type::xor_key);
    r.peer.write(scrambled(cipher_type::xor_key, "hello"));
    EXPECT_EQ(send(r.device, ""), io_result{});
    EXPECT_EQ(receive(r.device, 0), io_result{});
    EXPECT_EQ(r.peer.read(), byte_vector());
    EXPECT_EQ(receive_all(r.device, 64, 5), "hello");
}

TEST_F(scrambled_device, a_failed_receive_reports_no_header_bytes_and_loses_nothing) {
    const std::string wire = scrambled(cipher_type::add_key, "hello");
    rig r(cipher_type::plain);
    r.peer.write(wire.substr(0, 6));
    r.beneath.fail(ETIMEDOUT);
    EXPECT_EQ(receive(r.device, 64), io_result{ETIMEDOUT});

    r.peer.write(wire.substr(6));
    EXPECT_EQ(receive_all(r.device, 64, 5), "hello");
    EXPECT_EQ(receive(r.device, 64), io_result{ETIMEDOUT});
}

TEST_F(scrambled_device, a_failed_send_counts_only_the_owners_bytes_and_ends_all_sending) {
    for (const std::size_t allowed : {0U, 5U, 15U}) {
        rig r(cipher_type::add_key);
        r.beneath.limit_sends(allowed);
        transfer sending;
        sending.send(r.device, "more than the device beneath takes");
        EXPECT_EQ(outcome(sending), std::nullopt);

        r.beneath.fail(ECONNRESET);
        const auto [cipher, arrived] = unscrambled(r.peer.read());
        EXPECT_EQ(outcome(sending), (io_result{ECONNRESET, cipher == cipher_type::plain ? 0 : size32(arrived)}));

        r.beneath.fail(0);
        r.beneath.limit_sends(SIZE_MAX);
        EXPECT_EQ(send(r.device, "again"), io_result{ECONNRESET});
        EXPECT_EQ(r.peer.read(), byte_vector());
    }
}

TEST_F(scrambled_device, closing_or_destroying_it_aborts_what_is_pending) {
    for (const bool destroy : {false, true}) {
        auto r = std::make_unique<rig>(cipher_type::xor_key);
        const auto beneath = r->pair.first;
        transfer sending, receiving;
        sending.send(r->device, "its completion is queued already");
        receiving.receive(r->device, 64);
        destroy ? r.reset() : r->device.close();
        EXPECT_EQ(outcome(sending), aborted);
        EXPECT_EQ(outcome(receiving), aborted);
        EXPECT_TRUE(beneath->is_closed());
    }
}

TEST_F(scrambled_device, calls_after_close_fail_even_with_bytes_held_back) {
    rig r(cipher_type::xor_key);
    r.peer.write("PTL!d.txt");
    EXPECT_EQ(receive_all(r.device, 1, 1), "P");
    r.device.close();
    EXPECT_EQ(receive(r.device, 1), aborted);
    EXPECT_EQ(send(r.device, "late"), aborted);
}

} // namespace
} // namespace vantrel
