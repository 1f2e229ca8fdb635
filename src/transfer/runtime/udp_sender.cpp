#include "transfer/runtime/udp_sender.h"

#include "transfer/runtime/local_node.h"
#include "transfer/runtime/ptl_stat.h"
#include "transfer/runtime/transfer_layer_lock.h"

#include <array>
#include <atomic>
#include <mutex>

namespace vantrel {
namespace {

// Channel 8080, and the handler of what arrives on it.
struct udp_sender {
    udp_socket socket;
    std::unique_ptr<iudp_data_handler> handler;
};

// Created and destroyed on the framework's thread; read by the senders on any thread.
constinit std::atomic<udp_sender*> current_sender = nullptr;

int sent_or_failed(int result) {
    return result >= 1 ? 1 : -1;
}

int send_encoded(const auto& encode, ip_endpoint destination, cipher_type cipher) {
    std::array<std::uint8_t, udt_cmd::max_encoded_size> buffer;
    try {
        const std::uint32_t size = encode(mutable_bytes(buffer));
        return sent_or_failed(send_udp_packet(destination, const_bytes(buffer).first(size), cipher));
    } catch (const codec_error&) {
        return -1;
    }
}

} // namespace

void create_udp_sender(std::unique_ptr<iudp_data_handler> handler) {
    if (current_sender.load()) return;
    auto sender = std::make_unique<udp_sender>();
    sender->handler = std::move(handler);
    sender->socket.set_handler(sender->handler.get());
    sender->socket.bind(udp_channel::transfer);
    current_sender = sender.release();
}

void destroy_udp_sender() {
    const std::unique_ptr<udp_sender> sender(current_sender.exchange(nullptr));
    if (!sender) return;
    // Every send of channel 8080 happens under the transfer-layer lock (a datagram, a tick or a device's call), so
    // once the lock has been free the sender is used no more; what it posted is framed already. It is not held while
    // unbinding, which takes the channel table's lock first.
    {
        const std::scoped_lock barrier(transfer_layer_lock());
    }
    // Unbinding waits for a datagram that is being handled, so the handler is idle when it is deleted.
    sender->socket.unbind();
}

int send_udp_packet(ip_endpoint destination, const_bytes datagram, cipher_type cipher) {
    const udp_sender* sender = current_sender;
    if (!sender) return -1;
    // Under the transfer-layer lock the datagram leaves once the lock is free, with those posted beside it.
    sender->socket.post_to(datagram, destination, udp_channel::transfer, cipher);
    if (!transfer_layer_lock().held_by_this_thread()) send_posted_datagrams();
    ptl_stat& counters = ptl_stat::instance();
    counters.add(counter::packets_send);
    counters.add(counter::bytes_send, datagram.size());
    return static_cast<int>(datagram.size());
}

int send_extra_cmd(const extra_cmd& command, ip_endpoint destination, cipher_type cipher) {
    return send_encoded([&command](mutable_bytes buffer) { return command.encode(buffer); }, destination, cipher);
}

int send_plain_extra_cmd(const extra_cmd& command, ip_endpoint destination) {
    if (destination.ip == invalid_ip || destination.port == 0) return -1;
    return send_extra_cmd(command, destination, cipher_type::plain);
}

int send_udt_cmd(const udt_cmd& command, ip_endpoint destination, cipher_type cipher) {
    const std::uint32_t tag = local_sender_tag();
    return send_encoded([&command, tag](mutable_bytes buffer) { return command.encode(buffer, tag); }, destination,
                        cipher);
}

std::uint32_t local_sender_tag() {
    // The peer id is set at the transfer layer's start, so the hash is computed again only after a new one.
    static std::mutex guard;
    static std::string hashed_id;
    static std::uint32_t tag = peer_id_hash({});
    const std::scoped_lock hold(guard);
    if (const std::string& id = local_peer_id(); id != hashed_id) {
        hashed_id = id;
        tag = peer_id_hash(id);
    }
    return tag;
}

} // namespace vantrel
