/*
 * Checks how connect, read and write operations are matched with an engine's byte stream. A test
 * plays the engine: it sets what the fake stream has to read and room to write, issues operations,
 * and then reports progress through on_readable, on_writable, on_connect or fail. Queued work runs
 * before an outcome is looked at, so a test can tell an operation that still waits from one that
 * has completed.
 */
#include "support/adapter_fixture.h"
#include "transfer/runtime/ptl_stat.h"
#include "transfer/udt/udt_stream_operations.h"
#include "vantrel/connection.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>

namespace vantrel {
namespace {

constexpr std::uint32_t reset = 21370013;
// Marks an operation that has not completed; no test here expects these values from a finished
// one.
constexpr io_result waiting{0xFFFFFFFF, 0xFFFFFFFF};

/// An engine's side as the device sees it: bytes that wait to be read, and room to write.
class fake_stream final : public udt_byte_stream {
public:
    // Returns -1 when nothing waits, which leaves the operation pending. The call is counted even
    // then, so a test can show that the stream was not touched at all.
    std::int32_t read(mutable_bytes into) override {
        ++reads;
        if (unread.empty()) return -1;
        const std::uint32_t copied = copy_bytes(into, bytes_of(unread));
        unread.erase(0, copied);
        return static_cast<std::int32_t>(copied);
    }
    // Takes as much as the room allows: with room for 2, "data" leaves "da" written and returns 2.
    // Without room it returns -1, even for an empty span.
    std::int32_t write(const_bytes from) override {
        if (room == 0) return -1;
        const std::size_t taken = std::min<std::size_t>(room, from.size());
        written.append(text_of(from.first(taken)));
        room -= taken;
        return static_cast<std::int32_t>(taken);
    }

    std::string unread, written;
    std::size_t room = 0;
    int reads = 0;
};

class stream_operations : public test::adapter_fixture {
public:
    stream_operations() { operations.set_stream(&stream); }

    /// An operation whose window of `size` bytes lies 2 bytes into its buffer.
    asyn_io_operation& with_window(std::string_view content) {
        // The brackets around the content are guards: a read that strays outside the window
        // overwrites one of them.
        asyn_io_operation& operation = carrying("<<" + std::string(content) + ">>");
        operation.set_data_range(2, size32(content));
        return operation;
    }
    io_result outcome(const asyn_io_operation& operation) {
        run_until_idle();
        return has_completed(operation) ? operation.get_result() : waiting;
    }
    // Meant for a completed operation, since the length comes from its result and not from the
    // window.
    static std::string window_text(const asyn_io_operation& operation) {
        return std::string(text_of(operation.window().first(operation.get_result().bytes)));
    }

    // Declared before the operations, which hold a pointer to it, so that it is destroyed after
    // them.
    fake_stream stream;
    udt_stream_operations operations;
};

TEST_F(stream_operations, a_read_takes_what_waits_into_its_window_and_is_counted) {
    ptl_stat& counters = ptl_stat::instance();
    // The counters belong to a shared instance that other tests move as well, so only the increase
    // is compared.
    const auto packets = counters.value(counter::packets_to_user), bytes = counters.value(counter::bytes_to_user);
    stream.unread = "abcdefgh";
    asyn_io_operation& read = with_window("????");
    operations.recv(read);
    EXPECT_EQ(outcome(read), (io_result{0, 4}));
    EXPECT_EQ(window_text(read), "abcd");
    EXPECT_EQ(read.buffer()[0], '<') << "nothing outside the window";
    // The window covers indexes 2 to 5, so 6 is the first byte behind it.
    EXPECT_EQ(read.buffer()[6], '>');
    EXPECT_EQ(counters.value(counter::packets_to_user), packets + 1);
    EXPECT_EQ(counters.value(counter::bytes_to_user), bytes + 4);
}

TEST_F(stream_operations, a_write_gives_only_its_window_and_is_counted) {
    const auto bytes = ptl_stat::instance().value(counter::bytes_from_user);
    stream.room = 100;
    asyn_io_operation& write = with_window("payload");
    operations.send(write);
    EXPECT_EQ(outcome(write), (io_result{0, 7}));
    EXPECT_EQ(stream.written, "payload");
    EXPECT_EQ(ptl_stat::instance().value(counter::bytes_from_user), bytes + 7);
}

TEST_F(stream_operations, operations_that_cannot_move_bytes_wait_for_the_engine_to_say_they_can) {
    asyn_io_operation& read = with_window("????");
    asyn_io_operation& write = with_window("data");
    operations.recv(read);
    operations.send(write);
    EXPECT_EQ(outcome(read), waiting);
    EXPECT_EQ(outcome(write), waiting);

    // Two bytes are enough to complete both operations, though each window holds four. The write
    // is not kept for its remainder: "ta" is left for the caller to send again.
    stream.unread = "xy";
    stream.room = 2;
    operations.on_readable();
    operations.on_writable();
    EXPECT_EQ(outcome(read), (io_result{0, 2}));
    EXPECT_EQ(outcome(write), (io_result{0, 2}));
    EXPECT_EQ(stream.written, "da");
}

TEST_F(stream_operations, bytes_that_wait_are_read_before_the_failure_is_reported) {
    asyn_io_operation& read = with_window("????????");
    operations.recv(read);
    ASSERT_EQ(outcome(read), waiting);

    // The engine delivered and failed in one go, before telling of the bytes.
    stream.unread = "last words";
    // The waiting read gets "last wor" and the next one "ds". Only a read that finds nothing left
    // reports the code, so a failure does not cut off data that had already arrived.
    operations.fail(reset);
    EXPECT_EQ(outcome(read), (io_result{0, 8}));
    asyn_io_operation& next = with_window("????????");
    operations.recv(next);
    EXPECT_EQ(outcome(next), (io_result{0, 2}));
    EXPECT_EQ(window_text(next), "ds");
    asyn_io_operation& after = with_window("????????");
    operations.recv(after);
    EXPECT_EQ(outcome(after), (io_result{reset, 0}));
}

TEST_F(stream_operations, after_a_failure_every_operation_completes_at_once_with_its_code) {
    asyn_io_operation& connect = carrying("");
    asyn_io_operation& write = with_window("data");
    operations.connect(connect);
    operations.send(write);
    operations.fail(reset);
    operations.fail(21370011); // the first code stays
    EXPECT_EQ(outcome(connect), (io_result{reset, 0}));
    EXPECT_EQ(outcome(write), (io_result{reset, 0}));

    stream.room = 100;
    // The stream has room again, yet nothing may be written. The empty window gets the code as
    // well, so the failure takes precedence over the immediate success that empty windows
    // otherwise get.
    for (asyn_io_operation* later : {&with_window("more"), &with_window("")}) {
        operations.send(*later);
        EXPECT_EQ(outcome(*later), (io_result{reset, 0}));
    }
    asyn_io_operation& read = with_window("??");
    operations.recv(read);
    EXPECT_EQ(outcome(read), (io_result{reset, 0}));
    asyn_io_operation& connect_again = carrying("");
    operations.connect(connect_again);
    EXPECT_EQ(outcome(connect_again), (io_result{reset, 0}));
    EXPECT_TRUE(stream.written.empty());
}

TEST_F(stream_operations, empty_windows_and_windows_outside_their_buffer_complete_at_once) {
    stream.unread = "abc";
    stream.room = 100;
    asyn_io_operation& empty_read = with_window("");
    asyn_io_operation& stray_read = carrying("abcd");
    // Bytes 3 to 7 run past the four bytes of content, and the write's window below starts behind
    // them. Both complete with success and zero bytes, without a call to the stream.
    stray_read.set_data_range(3, 5);
    asyn_io_operation& stray_write = carrying("abcd");
    stray_write.set_data_range(5, 1);
    operations.recv(empty_read);
    EXPECT_EQ(outcome(empty_read), (io_result{0, 0}));
    operations.recv(stray_read);
    EXPECT_EQ(outcome(stray_read), (io_result{0, 0}));
    operations.send(stray_write);
    EXPECT_EQ(outcome(stray_write), (io_result{0, 0}));
    EXPECT_EQ(stream.reads, 0);
    EXPECT_TRUE(stream.written.empty());
}

TEST_F(stream_operations, a_connect_failure_fails_the_operations_that_wait) {
    asyn_io_operation& connect = carrying("");
    asyn_io_operation& read = with_window("??");
    operations.connect(connect);
    operations.recv(read);
    EXPECT_EQ(outcome(connect), waiting);
    // A non-zero code ends the waiting read too, just as fail would.
    operations.on_connect(21370009);
    EXPECT_EQ(outcome(connect), (io_result{21370009, 0}));
    EXPECT_EQ(outcome(read), (io_result{21370009, 0}));
}

TEST_F(stream_operations, a_connect_retries_what_was_issued_before_it) {
    operations.set_stream(nullptr);
    asyn_io_operation& connect = carrying("");
    asyn_io_operation& write = with_window("early");
    operations.connect(connect);
    operations.send(write);
    EXPECT_EQ(outcome(write), waiting);

    stream.room = 100;
    operations.set_stream(&stream);
    // No on_writable follows, so the successful connect itself must retry the write that was
    // issued while there was no stream.
    operations.on_connect(0);
    EXPECT_EQ(outcome(connect), (io_result{0, 0}));
    EXPECT_EQ(outcome(write), (io_result{0, 5}));
}

TEST_F(stream_operations, a_second_read_while_one_waits_is_refused_and_the_first_stays) {
    asyn_io_operation& first = with_window("??");
    asyn_io_operation& second = with_window("??");
    operations.recv(first);
    operations.recv(second);
    // Only one read can wait at a time. The newcomer is turned away at once, and the first keeps
    // its place and gets the bytes.
    EXPECT_EQ(outcome(second), io_result::failure(result_code::aborted));
    stream.unread = "ok";
    operations.on_readable();
    EXPECT_EQ(outcome(first), (io_result{0, 2}));
}

} // namespace
} // namespace vantrel
