/*
 * Puts a plug-in's socket behind two pumps, one for each direction, while connecting, addresses
 * and options are passed straight to that socket. Wrapper and pumps share one wrapped_connection,
 * the slot that holds the socket, and the slot is read or emptied here under the scheduler's lock.
 */
#include "host/framework/connection_wrapper.h"

#include "host/framework/errors.h"

namespace vantrel::host {

// The pumps are built from the members because the parameters have been moved from by then. The
// class must therefore declare scheduler_ and connection_ ahead of them.
connection_wrapper::connection_wrapper(std::shared_ptr<scheduler> owner, operation_table& operations,
                                       std::shared_ptr<wrapped_connection> connection, com_ptr<receive_limiter> limiter)
    : scheduler_(std::move(owner)),
      connection_(std::move(connection)),
      limiter_(std::move(limiter)),
      receiver_(make_com<window_pump>(scheduler_, operations, connection_, window_pump::direction::receive)),
      sender_(make_com<window_pump>(scheduler_, operations, connection_, window_pump::direction::send)) {}

HRESULT connection_wrapper::receive(IAsynIoOperation* offered, extent wanted) {
    return operation::begin(offered, *scheduler_, [&](operation& request) {
        std::uint32_t offset = 0, length = 0;
        request.GetDataRange(&offset, &length);
        // A request too long for the limiter finishes with EMSGSIZE and never reaches the pump.
        // Without a limiter any length goes through.
        if (limiter_ && !limiter_->allows(length)) return request.finish({EMSGSIZE});
        request.wants_whole_window = wanted == extent::whole;
        receiver_->add(request);
    });
}

HRESULT connection_wrapper::send(IAsynIoOperation* offered, extent wanted) {
    return operation::begin(offered, *scheduler_, [&](operation& request) {
        request.wants_whole_window = wanted == extent::whole;
        sender_->add(request);
    });
}

HRESULT connection_wrapper::Close() noexcept {
    auto lock = scheduler_->lock();
    // Taking the socket and aborting both pumps happen under one lock, so no other holder of it
    // sees the socket gone with the pumps still running.
    const com_ptr connection = connection_->take();
    receiver_->abort();
    sender_->abort();
    lock.unlock();

    // These calls wait until the lock is free, as does the socket's own Close, which may run
    // plug-in code. With no socket left to close, the result is S_OK.
    receiver_->cancel_piece();
    sender_->cancel_piece();
    return connection ? connection->Close() : S_OK;
}

HRESULT connection_wrapper::pass_on(auto method, auto... arguments) {
    auto lock = scheduler_->lock();
    // The copy keeps the socket alive through the unlocked call below, even if Close takes it from
    // the slot meanwhile.
    const com_ptr connection = connection_->socket;
    lock.unlock();
    return connection ? std::invoke(method, *connection, arguments...) : to_hresult(ENOTCONN);
}

HRESULT connection_wrapper::Connect(IAsynIoOperation* offered, std::uint32_t host_length, const char* host,
                                    std::uint16_t port, std::uint32_t flag) noexcept {
    return pass_on(&IAsynTcpSocket::Connect, offered, host_length, host, port, flag);
}

HRESULT connection_wrapper::GetLocalAddress(std::uint32_t* ip, std::uint16_t* port) noexcept {
    return pass_on(&IAsynTcpSocket::GetLocalAddress, ip, port);
}

HRESULT connection_wrapper::GetRemoteAddress(std::uint32_t* ip, std::uint16_t* port) noexcept {
    return pass_on(&IAsynTcpSocket::GetRemoteAddress, ip, port);
}

HRESULT connection_wrapper::SetIntegerOptionA(std::int32_t value) noexcept {
    return pass_on(&IAsynTcpSocket::SetIntegerOptionA, value);
}

HRESULT connection_wrapper::SetIntegerOptionB(std::int32_t value) noexcept {
    return pass_on(&IAsynTcpSocket::SetIntegerOptionB, value);
}

} // namespace vantrel::host
