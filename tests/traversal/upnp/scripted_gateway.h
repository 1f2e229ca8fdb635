// A gateway on loopback that answers as a script says: to searches over UDP, and to one HTTP request per
// connection over TCP, in segments of its choosing. It runs on a thread of its own.
#pragma once

#include "foundation/net/ip_address.h"

#include <atomic>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vantrel::test {

class scripted_gateway {
public:
    struct response {
        std::vector<std::string> segments; ///< each sent on its own, a little apart
        bool close = true;                 ///< else the connection stays open until the client closes it
    };

    scripted_gateway();
    ~scripted_gateway();

    ip_endpoint search_address() const { return {{{127, 0, 0, 1}}, udp_port_}; }
    /// The base of the gateway's URLs, such as "http://127.0.0.1:4711".
    std::string http_base() const;
    std::uint16_t http_port() const { return tcp_port_; }

    /// Answers the next search, and each after it while the script lasts. Without one, searches go unanswered.
    void answer_searches(std::vector<std::string> answers);
    /// Sends a datagram to where the last search came from.
    void send_to_searcher(const std::string& datagram);
    /// Each connection gets the next one; with none left, it is closed as soon as its request is in.
    void respond(response answer);
    void respond(std::string whole) { respond(response{{std::move(whole)}}); }

    std::vector<std::string> searches() const;
    std::vector<std::string> requests() const;

private:
    void serve();
    void serve_connection(int connection);

    int udp_ = -1, listener_ = -1;
    std::uint16_t udp_port_ = 0, tcp_port_ = 0;
    mutable std::mutex mutex_;
    std::deque<std::string> search_answers_;
    std::deque<response> responses_;
    std::vector<std::string> searches_, requests_;
    std::optional<std::pair<std::vector<std::uint8_t>, unsigned>> searcher_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

/// The SOAP answers of a gateway.
std::string http_ok(const std::string& body);
std::string soap_ok(const std::string& action, const std::string& content = "");
std::string soap_error(std::uint32_t code);

} // namespace vantrel::test
