#include "transfer/connection/host_connection.h"

#include "foundation/base/exception_barrier.h"

#include <unordered_set>

namespace vantrel {
namespace {

constexpr std::uint32_t least_buffer_size = 16384;

std::unordered_set<CP2pConnection*>& open_connections() {
    static std::unordered_set<CP2pConnection*> connections;
    return connections;
}

HRESULT deliver_address(const std::optional<ip_endpoint>& address, std::uint32_t* ip, std::uint16_t* port) {
    if (!ip || !port) return E_POINTER;
    if (!address) return E_FAIL;
    *ip = address->ip.network_order();
    *port = address->port;
    return S_OK;
}

} // namespace

CP2pConnection::CP2pConnection(std::unique_ptr<p2p_connection> connection, state initial)
    : connection_(std::move(connection)), state_(initial) {
    open_connections().insert(this);
}

CP2pConnection::~CP2pConnection() {
    if (connection_) close();
}

void CP2pConnection::close_all() {
    while (!open_connections().empty()) com_ptr(*open_connections().begin())->close();
}

void CP2pConnection::close() {
    open_connections().erase(this);
    connection_.reset();
    delete_all_operations();
    for (lane* each : {&connect_, &read_, &write_}) {
        each->own = nullptr;
        complete_pending(each->host, io_result::failure(result_code::aborted));
    }
}

HRESULT CP2pConnection::while_open(auto body) noexcept {
    return connection_ ? exception_barrier(body) : E_UNEXPECTED;
}

HRESULT CP2pConnection::Connect(IAsynIoOperation* operation, std::uint32_t host_length, const char* host,
                                std::uint16_t port, std::uint32_t flag) noexcept {
    if (!operation || (!host && host_length != 0)) return E_POINTER;
    return while_open([&] {
        if (state_ != state::unconnected) return E_FAIL;
        connect_.own = create_operation();
        if (!connect_.own) return E_OUTOFMEMORY;
        connection_->connect(*connect_.own, {host, host_length}, port, flag);
        connect_.host = io_request(com_ptr(operation));
        state_ = state::connecting;
        return S_OK;
    });
}

HRESULT CP2pConnection::Recv(IAsynIoOperation* operation) noexcept {
    return start_transfer(read_, operation, &p2p_connection::recv);
}

HRESULT CP2pConnection::Peek(IAsynIoOperation* operation) noexcept {
    return start_transfer(read_, operation, &p2p_connection::peek);
}

HRESULT CP2pConnection::Send(IAsynIoOperation* operation) noexcept {
    return start_transfer(write_, operation, &p2p_connection::send);
}

HRESULT CP2pConnection::start_transfer(lane& used, IAsynIoOperation* operation, start_function start) noexcept {
    if (!operation) return E_POINTER;
    return while_open([&] {
        if (state_ != state::connected || used.host) return E_UNEXPECTED;
        io_request request{com_ptr(operation)};
        if (!request.window_fits_buffer()) return E_INVALIDARG;

        const const_bytes window = request.window();
        if (!used.own) used.own = create_operation(least_buffer_size);
        if (!used.own || !used.own->ensure_buffer(size32(window))) return E_OUTOFMEMORY;
        used.own->set_data_range(0, size32(window));
        if (&used == &write_) copy_bytes(used.own->buffer(), window);

        (*connection_.*start)(*used.own);
        used.host = std::move(request);
        return S_OK;
    });
}

void CP2pConnection::on_complete(asyn_io_operation& operation) {
    if (&operation == read_.own) return on_received();
    const io_result result = operation.get_result();
    if (&operation == write_.own) return complete_pending(write_.host, result);
    state_ = result.ok() ? state::connected : state::failed;
    delete_operation(std::exchange(connect_.own, nullptr));
    complete_pending(connect_.host, result);
}

void CP2pConnection::on_received() {
    io_request request = std::exchange(read_.host, {});
    request.set_result({read_.own->get_result().error, copy_bytes(request.window(), read_.own->transferred())});
    // The host has cancelled, and the stream has a hole that no later receive may hide.
    if (!request.post_completion()) state_ = state::failed;
}

HRESULT CP2pConnection::RecvFrom(IAsynIoOperation* /*operation*/) noexcept {
    return while_open([] {});
}

HRESULT CP2pConnection::SendTo(IAsynIoOperation* /*operation*/) noexcept {
    return while_open([] {});
}

HRESULT CP2pConnection::Close() noexcept {
    return while_open([&] { close(); });
}

HRESULT CP2pConnection::GetLocalAddress(std::uint32_t* ip, std::uint16_t* port) noexcept {
    return while_open([&] { return deliver_address(connection_->get_local_address(), ip, port); });
}

HRESULT CP2pConnection::GetRemoteAddress(std::uint32_t* ip, std::uint16_t* port) noexcept {
    return while_open([&] { return deliver_address(connection_->get_remote_address(), ip, port); });
}

HRESULT CP2pConnection::SetIntegerOptionA(std::int32_t value) noexcept {
    return while_open([&] { connection_->set_option_a(value); });
}

HRESULT CP2pConnection::SetIntegerOptionB(std::int32_t value) noexcept {
    return while_open([&] { connection_->set_option_b(value); });
}

HRESULT CP2pConnection::GetTransportKind(stream_transport* kind) noexcept {
    if (!kind) return E_POINTER;
    return while_open([&] { *kind = connection_->transport_kind(); });
}

} // namespace vantrel
