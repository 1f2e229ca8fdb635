#include "host/framework/name_service.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace vantrel::host {
namespace {

constexpr int max_workers = 8;
constexpr std::size_t max_name_length = 255;

std::optional<name_answer> answer_without_query(const std::string& name) {
    if (name.empty() || name.size() > max_name_length || name.find('\0') != std::string::npos)
        return name_answer{EINVAL};
    if (in_addr address{}; ::inet_pton(AF_INET, name.c_str(), &address) == 1) return name_answer{0, {address.s_addr}};
    return std::nullopt;
}

name_answer query(const std::string& name) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* first = nullptr;
    if (const int status = ::getaddrinfo(name.c_str(), nullptr, &hints, &first))
        return {status == EAI_AGAIN ? EAGAIN : EHOSTUNREACH};
    const std::unique_ptr<addrinfo, void (*)(addrinfo*)> list(first, ::freeaddrinfo);

    name_answer answer;
    for (const addrinfo* entry = first; entry; entry = entry->ai_next) {
        const std::uint32_t ip = reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr.s_addr;
        if (std::ranges::count(answer.addresses, ip) == 0) answer.addresses.push_back(ip);
    }
    return answer;
}

} // namespace

void name_service::look_up(std::string name, answer_handler on_answer) {
    if (auto answer = answer_without_query(name)) return on_answer(std::move(*answer));
    if (workers_ < max_workers) add_worker();
    if (workers_ == 0) return on_answer({EAGAIN});
    questions_.push_back({std::move(name), std::move(on_answer)});
}

void name_service::add_worker() {
    try {
        std::thread([self = shared_from_this()] {
            while (self->answer_next()) {
            }
        }).detach();
        ++workers_;
    } catch (const std::system_error&) { // NOLINT(bugprone-empty-catch): the caller makes do with the workers it has
    }
}

bool name_service::answer_next() {
    question next; // outlives the lock, since its handler may hold references
    auto lock = scheduler_->lock();
    if (questions_.empty() || scheduler_->closed()) {
        --workers_;
        return false;
    }
    next = std::move(questions_.front());
    questions_.pop_front();

    lock.unlock();
    name_answer answer = query(next.name);
    lock.lock();
    next.on_answer(std::move(answer));
    return true;
}

} // namespace vantrel::host
