#include "foundation/device/asyn_tcp_normal_device.h"
#include "overlay/common/tcp_listener.h"
#include "support/adapter_fixture.h"

#include <gtest/gtest.h>

#include <set>

namespace vantrel {
namespace {

constexpr std::uint32_t address_in_use = 10048;
constexpr std::uint32_t accept_failed = 10053;

/// A listening socket whose listens and accepts end as the test says.
struct scripted_server final : asyn_server_device {
    void listen(asyn_io_operation& operation, std::uint16_t port) override {
        tried.push_back(port);
        operation.set_type(operation_kind::listen);
        const bool refused = refuse_all || taken.contains(port);
        if (!refused) bound = port;
        operation.request().complete({.error = refused ? address_in_use : 0});
    }
    void accept(asyn_io_operation& operation) override {
        ++accepts;
        operation.set_type(operation_kind::accept);
        if (accept_error != 0) operation.request().complete({.error = accept_error});
    }
    std::optional<ip_endpoint> get_local_address() const override { return ip_endpoint{{{127, 0, 0, 1}}, bound}; }
    void close() override {}

    std::set<std::uint16_t> taken;
    bool refuse_all = false;
    std::uint32_t accept_error = 0;
    std::vector<std::uint16_t> tried;
    std::uint16_t bound = 0;
    int accepts = 0;
};

class tcp_listener_test : public test::adapter_fixture {
public:
    /// A listener on `server`, which the test sets up before starting it.
    std::unique_ptr<TcpListener> scripted() {
        return std::make_unique<TcpListener>(
            [this]() -> std::unique_ptr<asyn_server_device> { return std::move(prepared); });
    }
    std::unique_ptr<scripted_server> prepared = std::make_unique<scripted_server>();
    scripted_server* server = prepared.get();
};

TEST_F(tcp_listener_test, TriesEveryNinthPortUntilOneIsFree) {
    auto listener = scripted();
    server->taken = {5688, 5697};
    listener->Start(5688);
    run_until_idle();
    EXPECT_EQ(server->tried, (std::vector<std::uint16_t>{5688, 5697, 5706}));
    EXPECT_EQ(listener->local_port(), 5706);
    EXPECT_TRUE(listener->listening());
    EXPECT_EQ(server->accepts, 1);
}

TEST_F(tcp_listener_test, PortSearchEnds) {
    auto listener = scripted();
    server->refuse_all = true;
    listener->Start(65530);
    run_until_idle();
    ASSERT_EQ(server->tried.size(), TcpListener::max_listens);
    EXPECT_EQ(server->tried[1], 3) << "the port wraps past 65535";
    EXPECT_EQ(listener->local_port(), 0);
    EXPECT_FALSE(listener->listening());
}

TEST_F(tcp_listener_test, AcceptsAgainAfterAnErrorButNotForever) {
    auto listener = scripted();
    server->accept_error = accept_failed;
    listener->Start(5688);
    run_until_idle();
    EXPECT_EQ(server->accepts, static_cast<int>(TcpListener::max_accept_errors));
    EXPECT_FALSE(listener->listening());
}

/// Connects to the listener and waits for the end of the stream.
class prober final : asyn_io_handler {
public:
    void probe(std::uint16_t port) {
        operation_ = create_operation(16);
        device_.connect(*operation_, "127.0.0.1", port, 0);
    }
    std::optional<io_result> ended;

private:
    void on_complete(asyn_io_operation& operation) override {
        if (operation.type() == operation_kind::connect) {
            if (!operation.get_result().ok()) {
                ended = operation.get_result();
                return;
            }
            operation.set_data_range(0, 16);
            return device_.recv(operation);
        }
        ended = operation.get_result();
    }
    asyn_tcp_normal_device device_;
    asyn_io_operation* operation_ = nullptr;
};

TEST_F(tcp_listener_test, ClosesEveryConnectionAtOnce) {
    TcpListener listener;
    listener.Start(5688);
    ASSERT_TRUE(run_until([&] { return listener.listening() || listener.local_port() == 0; }));
    ASSERT_TRUE(listener.listening());
    for (int i = 0; i < 2; ++i) {
        prober client;
        client.probe(listener.local_port());
        ASSERT_TRUE(run_until([&] { return client.ended.has_value(); }));
        EXPECT_EQ(client.ended->bytes, 0u);
    }
}

} // namespace
} // namespace vantrel
