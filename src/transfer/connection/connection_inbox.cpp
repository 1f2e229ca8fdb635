#include "transfer/connection/connection_inbox.h"

#include "foundation/async/framework_holder.h"

namespace vantrel {
namespace {

constexpr std::uint32_t connection_message = 0;

std::unique_ptr<p2p_connection> adopt(std::uintptr_t connection) {
    return std::unique_ptr<p2p_connection>(reinterpret_cast<p2p_connection*>(connection));
}

} // namespace

void connection_inbox::deliver(std::unique_ptr<p2p_connection> connection, std::uint32_t number) {
    if (asyn_framework_in_own_thread()) return on_arrival_(std::move(connection), number);

    const auto parameter = reinterpret_cast<std::uintptr_t>(connection.release());
    if (!post_message(connection_message, parameter, number)) free_message(connection_message, parameter, number);
}

void connection_inbox::on_message(std::uint32_t /*id*/, std::uintptr_t connection, std::uintptr_t number) {
    on_arrival_(adopt(connection), static_cast<std::uint32_t>(number));
}

void connection_inbox::free_message(std::uint32_t /*id*/, std::uintptr_t connection, std::uintptr_t /*number*/) {
    adopt(connection).reset();
}

} // namespace vantrel
