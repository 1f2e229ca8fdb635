#include "transfer/connection/passive_connection_dispatcher.h"

#include <algorithm>

namespace vantrel {
namespace {

constexpr std::uint32_t first_bytes_count = 8;

} // namespace

passive_connection_dispatcher::passive_connection_dispatcher()
    : inbox_(std::bind_front(&passive_connection_dispatcher::route, this)) {}

std::uint32_t passive_connection_dispatcher::register_acceptor(p2p_connection_acceptor& acceptor) {
    const std::uint32_t priority = acceptor.priority();
    const auto place = std::ranges::upper_bound(registrations_, priority, std::greater(), &registration::priority);
    return registrations_.insert(place, {&acceptor, next_id_++, priority})->app_id;
}

void passive_connection_dispatcher::unregister_acceptor(const p2p_connection_acceptor& acceptor) {
    const auto place = std::ranges::find(registrations_, &acceptor, &registration::acceptor);
    if (place != registrations_.end()) registrations_.erase(place);
}

void passive_connection_dispatcher::dispatch(std::unique_ptr<p2p_connection> connection, std::uint32_t app_id) {
    inbox_.deliver(std::move(connection), app_id);
}

void passive_connection_dispatcher::deliver_packet(std::uint32_t app_id, std::string_view data) {
    if (p2p_connection_acceptor* acceptor = find_by_number(app_id)) acceptor->packet(data);
}

void passive_connection_dispatcher::route(std::unique_ptr<p2p_connection> connection, std::uint32_t app_id) {
    if (app_id == by_first_bytes) return await_first_bytes(std::move(connection));
    if (p2p_connection_acceptor* acceptor = find_by_number(app_id)) acceptor->accept(std::move(connection));
}

void passive_connection_dispatcher::await_first_bytes(std::unique_ptr<p2p_connection> connection) {
    asyn_io_operation* operation = create_operation(first_bytes_count);
    if (!operation) return;
    operation->set_data_range(0, first_bytes_count);
    deadline_.start(*operation); // first, since the peek may be over before it returns
    (waiting_[operation] = std::move(connection))->peek(*operation);
}

void passive_connection_dispatcher::on_complete(asyn_io_operation& operation) {
    deadline_.stop(operation);
    auto connection = std::move(waiting_.extract(&operation).mapped());
    p2p_connection_acceptor* acceptor = operation.get_result().ok() ? find_by_first_bytes(operation.window()) : nullptr;
    delete_operation(&operation);
    if (acceptor) acceptor->accept(std::move(connection));
}

void passive_connection_dispatcher::give_up(asyn_io_operation& operation) {
    auto connection = std::move(waiting_.extract(&operation).mapped());
    delete_operation(&operation); // first, so that closing cannot complete it
    connection.reset();
}

p2p_connection_acceptor* passive_connection_dispatcher::find_by_number(std::uint32_t app_id) const {
    const auto place = std::ranges::find(registrations_, app_id, &registration::app_id);
    return place == registrations_.end() ? nullptr : place->acceptor;
}

p2p_connection_acceptor* passive_connection_dispatcher::find_by_first_bytes(const_bytes first_bytes) const {
    for (const registration& entry : registrations_) {
        if (entry.acceptor->recognise(first_bytes)) return entry.acceptor;
    }
    return nullptr;
}

} // namespace vantrel
