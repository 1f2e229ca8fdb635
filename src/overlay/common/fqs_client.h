// Asks the field-query server, over TCP, which field this node belongs to, or for every field (the local SSN).
#pragma once

#include "foundation/async/timeout_handler.h"
#include "overlay/common/asyn_object.h"
#include "overlay/common/tcp_socket.h"
#include "overlay/wire/overlay_commands.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace vantrel {

enum class field_query_kind : std::uint32_t { own_field = 0, all_fields = 2 };

class IFqsRespCallBack {
public:
    /// `answer` is null when the query failed.
    virtual void OnFqsResp(field_query_kind kind, const overlay::commandqueryfieldresp* answer) = 0;

protected:
    ~IFqsRespCallBack() = default;
};

/// Process-wide, made on first use. Framework thread only. Each query opens a connection of its own, which the answer
/// or a failure closes; a query made while one is open takes over its answer.
class FqsClient final : public AsynObject, timeout_handler {
public:
    /// A server that takes the connection and never answers would hold the node before its start for good.
    static constexpr std::chrono::seconds answer_time_limit{30};

    /// The server's host and port are those of the settings record when it is made. `make_device` serves the one that
    /// this call makes; otherwise the host's TCP sockets are used.
    static FqsClient& Instance(TcpSocket::device_maker make_device = {});
    /// Null while there is none.
    static FqsClient* existing();
    static void Destroy();

    void query_field(IFqsRespCallBack* callback);
    void query_all_field(IFqsRespCallBack* callback);

private:
    explicit FqsClient(TcpSocket::device_maker make_device);
    ~FqsClient() override;
    void connect();
    void handle_note(Notification& note) override;
    void on_note(std::unique_ptr<Notification> note) override;
    void on_timeout(std::uint32_t timer_id) override;
    void send_query();
    void on_answer(const zr::component::format_stream::message* command);
    /// Closes the connection, logs and tells the callback, last.
    void fail();

    std::unique_ptr<TcpSocket> socket_;
    std::string host_;
    std::uint16_t port_ = 0;
    field_query_kind kind_ = field_query_kind::own_field;
    IFqsRespCallBack* callback_ = nullptr;
};

} // namespace vantrel
