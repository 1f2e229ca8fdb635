// Where a broker socket waits, under its sequence, for the connection that the peer opens back to this node.
#pragma once

#include "foundation/threading/critical_section.h"

#include <cstdint>
#include <map>

namespace vantrel {

class asyn_tcp_broker_socket;

/// Process-wide, from its first use to the module's unload. It has a lock of its own, taken after the transfer-layer
/// lock and never before it, and does not own the sockets: each withdraws itself, through its receipt, before it goes.
class tcp_broker_socket_table {
public:
    static tcp_broker_socket_table& instance();

    /// False, and nothing changes, when the sequence is taken.
    bool add(std::uint32_t sequence, asyn_tcp_broker_socket& socket);
    /// Leaves an entry of another socket alone.
    void remove(std::uint32_t sequence, const asyn_tcp_broker_socket& socket);
    /// Null when none waits under the sequence. The socket may only be used on the framework's thread, where its
    /// owner deletes it.
    asyn_tcp_broker_socket* find(std::uint32_t sequence) const;
    std::size_t size() const;

    /// A socket's place in the table, given up when the receipt is.
    class receipt {
    public:
        receipt() = default;
        receipt(const receipt&) = delete;
        receipt& operator=(const receipt&) = delete;
        ~receipt() { withdraw(); }

        /// False when another socket waits under the sequence.
        bool file(std::uint32_t sequence, asyn_tcp_broker_socket& socket);
        void withdraw();
        bool filed() const { return socket_ != nullptr; }

    private:
        std::uint32_t sequence_ = 0;
        const asyn_tcp_broker_socket* socket_ = nullptr;
    };

private:
    tcp_broker_socket_table() = default;

    mutable critical_section lock_;
    std::map<std::uint32_t, asyn_tcp_broker_socket*> sockets_;
};

} // namespace vantrel
