#include "support/probes.h"

#include <cerrno>

namespace vantrel::test {
namespace {

/// A connection that takes one receive and one send at a time, and completes them as the test says.
class scripted_connection final : public com_object<IAsynTcpSocket> {
public:
    HRESULT Recv(IAsynIoOperation* operation) noexcept override { return keep(receive, operation); }
    HRESULT Send(IAsynIoOperation* operation) noexcept override { return keep(send, operation); }
    HRESULT RecvFrom(IAsynIoOperation*) noexcept override { return E_NOTIMPL; }
    HRESULT SendTo(IAsynIoOperation*) noexcept override { return E_NOTIMPL; }
    HRESULT Close() noexcept override {
        closed = true;
        return S_OK;
    }
    HRESULT Connect(IAsynIoOperation*, std::uint32_t, const char*, std::uint16_t, std::uint32_t) noexcept override {
        return E_NOTIMPL;
    }
    HRESULT GetLocalAddress(std::uint32_t*, std::uint16_t*) noexcept override { return E_NOTIMPL; }
    HRESULT GetRemoteAddress(std::uint32_t*, std::uint16_t*) noexcept override { return E_NOTIMPL; }
    HRESULT SetIntegerOptionA(std::int32_t) noexcept override { return S_OK; }
    HRESULT SetIntegerOptionB(std::int32_t) noexcept override { return S_OK; }

    operation_ptr receive, send;
    HRESULT answer = S_OK;
    bool closed = false;

private:
    HRESULT keep(operation_ptr& slot, IAsynIoOperation* operation) const {
        EXPECT_FALSE(slot);
        if (succeeded(answer)) slot = operation_ptr(operation);
        return answer;
    }
};

class connection_wrapper_test : public probe_fixture {
public:
    connection_wrapper_test() {
        framework->CreateReceiveLimiter(limiter.put());
        framework->WrapConnection(connection.get(), limiter.get(), 0, device.put());
    }

    operation_ptr start(decltype(&IAsynIoDevice::Recv) call, operation_ptr request) {
        EXPECT_EQ(std::invoke(call, *device, request.get()), S_OK);
        run_until_idle();
        return request;
    }
    operation_ptr receive_whole(std::size_t size) { return start(&IAsynIoDevice::RecvFrom, room_for(size)); }
    operation_ptr send_whole(std::string_view bytes) { return start(&IAsynIoDevice::SendTo, carrying(bytes)); }

    void arrive(std::string_view bytes, std::uint32_t error = 0) {
        const operation_ptr piece = std::move(connection->receive);
        ASSERT_TRUE(piece);
        std::uint8_t* buffer = nullptr;
        std::uint32_t offset = 0, length = 0;
        piece->GetBuffer(&buffer, nullptr);
        piece->GetDataRange(&offset, &length);
        ASSERT_LE(bytes.size(), length);
        std::ranges::copy(bytes, buffer + offset);
        complete(piece, error, static_cast<std::uint32_t>(bytes.size()));
    }

    /// Completes the pending send with so many of its bytes, and returns them.
    std::string depart(std::uint32_t count) {
        const operation_ptr piece = std::move(connection->send);
        if (!piece) return "no send is pending";
        piece->SetResult(0, count);
        std::string bytes = result_of(piece).bytes;
        complete(piece, 0, count);
        return bytes;
    }

    void complete(const operation_ptr& piece, std::uint32_t error, std::uint32_t bytes) {
        piece->SetResult(error, bytes);
        framework->CompleteOperation(piece.get());
        run_until_idle();
    }

    const com_ptr<scripted_connection> connection = make_com<scripted_connection>();
    com_ptr<IAsynReceiveLimiter> limiter;
    com_ptr<IAsynTcpSocket> device;
};

TEST_F(connection_wrapper_test, moves_whole_windows_in_order_and_in_both_directions_at_once) {
    const operation_ptr inset = carrying("[.....]");
    inset->SetDataRange(1, 5);
    start(&IAsynIoDevice::RecvFrom, inset);
    const operation_ptr partial = start(&IAsynIoDevice::Recv, room_for(9)), last = receive_whole(9);
    const operation_ptr first_send = send_whole("hello"), second_send = send_whole("!");

    arrive("ab");
    EXPECT_EQ(depart(1), "h");
    arrive("c");
    EXPECT_EQ(depart(3), "ell");
    EXPECT_TRUE(sink->completed.empty());
    EXPECT_EQ(depart(1), "o");
    EXPECT_EQ(depart(1), "!");
    for (const char* bytes : {"de", "f", "gh", ""}) arrive(bytes);

    EXPECT_EQ(await(inset), (result{0, "abcde"}));
    EXPECT_EQ(await(partial), (result{0, "f"}));
    EXPECT_EQ(await(last), (result{0, "gh"}));
    EXPECT_EQ(await(first_send), (result{0, "hello"}));
    EXPECT_EQ(await(second_send), (result{0, "!"}));
}

TEST_F(connection_wrapper_test, every_failure_comes_back_as_the_completion) {
    const operation_ptr broken = receive_whole(4);
    arrive("ab");
    arrive("", 10054);
    EXPECT_EQ(await(broken), (result{10054, "ab"}));

    const operation_ptr stuck = send_whole("ab");
    depart(0);
    EXPECT_EQ(await(stuck).error, EPIPE);

    const operation_ptr outside = room_for(2);
    outside->SetDataRange(1, 2);
    EXPECT_EQ(await(start(&IAsynIoDevice::SendTo, outside)).error, EINVAL);

    limiter->SetLimit(4);
    EXPECT_EQ(await(receive_whole(5)).error, EMSGSIZE);
    connection->answer = hresult_from_error(ENOTSOCK);
    EXPECT_EQ(await(receive_whole(4)).error, ENOTSOCK);
}

TEST_F(connection_wrapper_test, the_bytes_of_a_cancelled_receive_go_to_the_next_ones) {
    operation_ptr cancelled = receive_whole(9);
    arrive("ab");
    cancelled->Cancel();
    cancelled->FreeBuffer();
    cancelled.reset();
    EXPECT_FALSE(sink->held_by_others());

    const operation_ptr first = receive_whole(3), second = receive_whole(3);
    arrive("cd");
    arrive("ef");
    EXPECT_EQ(await(first).bytes, "abc");
    EXPECT_EQ(await(second).bytes, "def");
    EXPECT_TRUE(sink->completed.empty());
}

TEST_F(connection_wrapper_test, close_fails_what_is_pending_and_lets_go_of_the_connection) {
    const std::vector pending{receive_whole(4), receive_whole(4), send_whole("data")};
    device->Close();
    EXPECT_TRUE(connection->closed);
    EXPECT_EQ(references(connection.get()), 1U);

    arrive("late");
    for (const operation_ptr& each : pending) EXPECT_EQ(await(each), result{ECANCELED});
    EXPECT_EQ(await(receive_whole(1)).error, ENOTCONN);
    EXPECT_TRUE(failed(device->SetIntegerOptionA(-1)));
}

TEST_F(connection_wrapper_test, a_completion_may_release_the_wrapper) {
    const operation_ptr first = receive_whole(1), second = receive_whole(1);
    sink->reaction = [&] { device.reset(); };
    arrive("a");
    EXPECT_EQ(await(first), (result{0, "a"}));
    EXPECT_EQ(await(second), result{ECANCELED});
    EXPECT_EQ(references(connection.get()), 1U);
}

TEST_F(connection_wrapper_test, the_end_of_its_loop_takes_the_connection_from_a_wrapper_that_lives_on) {
    const auto other = make_com<scripted_connection>();
    host::event_loop().framework()->WrapConnection(other.get(), nullptr, 0, device.put());
    ASSERT_TRUE(device);
    EXPECT_EQ(references(other.get()), 1U);
    EXPECT_TRUE(failed(device->SetIntegerOptionA(-1)));
}

} // namespace
} // namespace vantrel::test
