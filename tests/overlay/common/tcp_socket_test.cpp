#include "overlay/common/tcp_socket.h"
#include "overlay/wire/overlay_commands.h"
#include "support/adapter_fixture.h"
#include "support/memory_stream_pair.h"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

using overlay::overlay_command_id;

/// A field-query answer with one field list, 1.2.
const std::string field_answer = "00000000 00000000 16000000 0301 01000000 0C000000 02000000 01000000 02000000";

std::string with_length(std::uint32_t length, std::uint16_t id = 259) {
    std::string bytes(14, '\0');
    for (int i = 0; i < 4; ++i) bytes[static_cast<std::size_t>(8 + i)] = static_cast<char>(length >> (8 * i));
    bytes[12] = static_cast<char>(id & 0xFF);
    bytes[13] = static_cast<char>(id >> 8);
    return bytes;
}

std::string text(std::string_view hex) {
    const test::byte_vector bytes = test::hex(hex);
    return {bytes.begin(), bytes.end()};
}

/// Keeps every note it hears, as the kind and, for a command, its id.
class note_log final : public AsynObject {
public:
    void on_note(std::unique_ptr<Notification> note) override {
        kinds.push_back(note->kind());
        if (note->command()) ids.push_back(text(note->command()->to_string()));
        AsynObject::on_note(std::move(note));
    }
    static std::string text(std::string dump) { return dump.substr(0, dump.find('=')); }

    std::vector<note_kind> kinds;
    std::vector<std::string> ids;
    std::function<void()> on_connected;

private:
    void handle_note(Notification& note) override {
        if (note.kind() == note_kind::connected && on_connected) on_connected();
    }
};

class tcp_socket_test : public test::adapter_fixture {
public:
    explicit tcp_socket_test(std::size_t max_piece = 3) : pair(test::printed_seed(), max_piece) {
        socket = std::make_unique<TcpSocket>(&owner, [this] { return pair.first->device(); });
    }
    ~tcp_socket_test() override {
        socket.reset();
        run_until_idle();
    }

    void connect() {
        ASSERT_EQ(socket->connect("127.0.0.2", 1002), 0);
        ASSERT_TRUE(run_until([&] { return !owner.kinds.empty(); }));
        ASSERT_EQ(owner.kinds[0], note_kind::connected);
    }
    test::byte_vector peer_reads(std::size_t bytes) {
        test::byte_vector read;
        EXPECT_TRUE(run_until([&] {
            const test::byte_vector more = pair.second->read();
            read.insert(read.end(), more.begin(), more.end());
            return read.size() >= bytes;
        }));
        return read;
    }

    test::memory_stream_pair pair;
    note_log owner;
    std::unique_ptr<TcpSocket> socket;
};

TEST_F(tcp_socket_test, ReadsCommandsCutIntoPieces) {
    connect();
    EXPECT_EQ(socket->state(), TcpSocket::socket_state::connected);
    pair.second->write(text(field_answer) + text(field_answer));
    ASSERT_TRUE(run_until([&] { return owner.ids.size() == 2 || owner.kinds.back() == note_kind::failure; }));
    EXPECT_EQ(owner.ids, (std::vector<std::string>{"commandqueryfieldresp", "commandqueryfieldresp"}));
    EXPECT_EQ(owner.kinds, (std::vector{note_kind::connected, note_kind::received, note_kind::received}));
}

TEST_F(tcp_socket_test, BrokenStreamsFailTheSocketOnce) {
    const struct {
        const char* what;
        std::string sent;
    } cases[] = {
        {"length 0", with_length(0)},
        {"length above the limit", with_length(overlay::max_command_length + 1)},
        {"statistics of an SN", with_length(2, 276) + std::string(2, '\0')},
        {"command that breaks off", text("00000000 00000000 06000000 0301 01000000")},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        owner.kinds.clear();
        owner.set_ignore(0);
        test::memory_stream_pair stream(test::printed_seed(), 3);
        socket = std::make_unique<TcpSocket>(&owner, [&stream] { return stream.first->device(); });
        ASSERT_EQ(socket->connect("127.0.0.2", 1002), 0);
        stream.second->write(test.sent + text(field_answer));
        ASSERT_TRUE(run_until([&] { return owner.kinds.size() == 2; }));
        run_until_idle();
        EXPECT_EQ(owner.kinds, (std::vector{note_kind::connected, note_kind::failure}));
        EXPECT_TRUE(socket->failed());
        EXPECT_EQ(socket->state(), TcpSocket::socket_state::connected) << "the owner closes it";
        socket->close();
        EXPECT_FALSE(socket->failed());
        socket.reset();
    }
}

TEST_F(tcp_socket_test, EndOfStreamFailsTheSocket) {
    connect();
    pair.second->write(text(field_answer).substr(0, 5));
    pair.second->shut_down();
    ASSERT_TRUE(run_until([&] { return owner.kinds.size() == 2; }));
    EXPECT_EQ(owner.kinds.back(), note_kind::failure);
}

TEST_F(tcp_socket_test, SendsOneWholeCommandAtATime) {
    overlay::commandqueryfield query;
    query.peerid = "AB";
    EXPECT_FALSE(socket->send(&query)) << "not connected";
    connect();
    EXPECT_FALSE(socket->send(nullptr));
    ASSERT_TRUE(socket->send(&query));
    EXPECT_FALSE(socket->send(&query)) << "while the first is under way";
    const test::byte_vector expected =
        test::hex("00000000 00000000 14000000 0001 02000000 4142 08000000 00000000 0000 0000");
    EXPECT_EQ(peer_reads(expected.size()), expected);
    ASSERT_TRUE(run_until([&] { return owner.kinds.size() == 2; }));
    EXPECT_EQ(owner.kinds.back(), note_kind::sent);
    EXPECT_TRUE(socket->send(&query));
}

TEST_F(tcp_socket_test, OwnerMayDeleteTheSocketWhenItConnects) {
    owner.on_connected = [this] { socket.reset(); };
    connect();
    pair.second->write(text(field_answer));
    run_until_idle();
    EXPECT_EQ(socket, nullptr);
    EXPECT_EQ(owner.kinds.size(), 1u);
}

TEST_F(tcp_socket_test, ConnectOnlyWhenIdle) {
    ASSERT_EQ(socket->connect("127.0.0.2", 1002), 0);
    EXPECT_EQ(socket->connect("127.0.0.2", 1002), -1);
}

} // namespace
} // namespace vantrel
