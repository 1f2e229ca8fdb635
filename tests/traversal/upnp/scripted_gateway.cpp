/*
 * Plays a gateway on loopback with a single thread that polls one UDP socket and one TCP listener.
 * What arrives is recorded, and replies are taken from the front of queues that the test fills;
 * records, queues and the last searcher's address are shared under one mutex. A connection is
 * served to its end on that same thread, so searches wait while one is open. The free functions at
 * the end build the HTTP and SOAP texts that tests put into the queues.
 */
#include "traversal/upnp/scripted_gateway.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace vantrel::test {
namespace {

using namespace std::chrono_literals;

// Port 0 asks the system for any free port, so several gateways can exist without a clash.
sockaddr_in loopback_address(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// After a bind to port 0, this is how the port that the system picked becomes known.
std::uint16_t bound_port(int socket) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// Throws when the socket or its binding fails, so a test stops there instead of waiting for
// answers that cannot come.
int bound_socket(int type) {
    const int socket = ::socket(AF_INET, type, 0);
    const sockaddr_in address = loopback_address(0);
    if (socket < 0 || ::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("the scripted gateway has no socket");
    return socket;
}

/// The length of a whole request at the front of `text`, or 0 while it is incomplete.
std::size_t request_length(const std::string& text) {
    const std::size_t end = text.find("\r\n\r\n");
    if (end == std::string::npos) return 0;
    std::size_t body = 0;
    // The field counts only in front of the blank line, so the same words in a body are ignored.
    // The 15 is the length of "Content-Length:"; stoul skips the blank after it and stops at the
    // first character that is no digit.
    if (const std::size_t field = text.find("Content-Length:"); field != std::string::npos && field < end)
        body = std::stoul(text.substr(field + 15));
    // The 4 is the blank line's CR LF CR LF. "GET / HTTP/1.1" with its blank line has end at 14
    // and no body, so the whole is 18. The result is at least 4, which keeps 0 free to mean
    // incomplete.
    const std::size_t whole = end + 4 + body;
    return text.size() >= whole ? whole : 0;
}

} // namespace

// The thread starts last, when sockets and ports are set. The ports do not change afterwards, so
// their getters need no lock.
scripted_gateway::scripted_gateway() : udp_(bound_socket(SOCK_DGRAM)), listener_(bound_socket(SOCK_STREAM)) {
    udp_port_ = bound_port(udp_);
    tcp_port_ = bound_port(listener_);
    ::listen(listener_, 8);
    thread_ = std::thread([this] { serve(); });
}

// The thread must be joined before the sockets close, as it still polls them. Its loops wait 10 ms
// at a time, so it soon sees the flag.
scripted_gateway::~scripted_gateway() {
    stopping_ = true;
    thread_.join();
    ::close(udp_);
    ::close(listener_);
}

std::string scripted_gateway::http_base() const {
    return "http://127.0.0.1:" + std::to_string(tcp_port_);
}

void scripted_gateway::answer_searches(std::vector<std::string> answers) {
    const std::scoped_lock held(mutex_);
    // Adds to the script; answers still waiting from an earlier call go out first.
    search_answers_.insert(search_answers_.end(), answers.begin(), answers.end());
}

// Sends from the socket that received the search, so the datagram comes from the address the
// client searched. It needs a recorded search and throws without one.
void scripted_gateway::send_to_searcher(const std::string& datagram) {
    const std::scoped_lock held(mutex_);
    if (!searcher_) throw std::logic_error("nobody has searched yet");
    ::sendto(udp_, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(searcher_->first.data()),
             searcher_->second);
}

void scripted_gateway::respond(response answer) {
    const std::scoped_lock held(mutex_);
    responses_.push_back(std::move(answer));
}

std::vector<std::string> scripted_gateway::searches() const {
    // Returns a copy made under the lock, since the thread may append while the caller reads.
    const std::scoped_lock held(mutex_);
    return searches_;
}

std::vector<std::string> scripted_gateway::requests() const {
    const std::scoped_lock held(mutex_);
    return requests_;
}

void scripted_gateway::serve() {
    while (!stopping_) {
        std::array<pollfd, 2> waiting{{{udp_, POLLIN, 0}, {listener_, POLLIN, 0}}};
        // A timeout and a failed poll both lead back to the check of the stop flag.
        if (::poll(waiting.data(), waiting.size(), 10) <= 0) continue;
        if (waiting[0].revents & POLLIN) {
            std::array<char, 4096> datagram{};
            sockaddr_in from{};
            socklen_t length = sizeof from;
            const ssize_t size =
                ::recvfrom(udp_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
            if (size < 0) continue;
            // Held to the end of this block, including the reply. It must be released before
            // serve_connection, which locks the same mutex, and that one is not recursive.
            const std::scoped_lock held(mutex_);
            searches_.emplace_back(datagram.data(), static_cast<std::size_t>(size));
            const auto* raw = reinterpret_cast<const std::uint8_t*>(&from);
            // Kept as plain bytes and a length, so the header gets by without the socket types.
            searcher_.emplace(std::vector<std::uint8_t>(raw, raw + length), length);
            if (!search_answers_.empty()) {
                const std::string answer = std::move(search_answers_.front());
                search_answers_.pop_front();
                ::sendto(udp_, answer.data(), answer.size(), 0, reinterpret_cast<const sockaddr*>(&from), length);
            }
        }
        if (waiting[1].revents & POLLIN) {
            const int connection = ::accept(listener_, nullptr, nullptr);
            if (connection >= 0) serve_connection(connection);
        }
    }
}

// Reads one request, records it, then plays the next response segment by segment. Turning off the
// delay of small packets and pausing between segments lets the client receive them as separate
// pieces.
void scripted_gateway::serve_connection(int connection) {
    const int on = 1;
    ::setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    std::string request;
    std::array<char, 4096> chunk{};
    while (!stopping_ && request_length(request) == 0) {
        pollfd readable{connection, POLLIN, 0};
        if (::poll(&readable, 1, 10) <= 0) continue;
        const ssize_t size = ::recv(connection, chunk.data(), chunk.size(), 0);
        // A client that closes early leaves a partial request, which is still recorded below.
        if (size <= 0) break;
        request.append(chunk.data(), static_cast<std::size_t>(size));
    }
    std::optional<response> answer;
    {
        const std::scoped_lock held(mutex_);
        // Recorded before any answer goes out, so a test that sees the effect of an answer also
        // finds its request. The lock ends with this block, so the pauses while sending do not
        // hold up the test.
        requests_.push_back(request);
        if (!responses_.empty()) {
            answer = std::move(responses_.front());
            responses_.pop_front();
        }
    }
    if (answer) {
        for (const std::string& segment : answer->segments) {
            ::send(connection, segment.data(), segment.size(), MSG_NOSIGNAL);
            std::this_thread::sleep_for(5ms);
        }
        // Held open, the connection ends when the client closes it.
        while (!answer->close && !stopping_) {
            // Further bytes from the client are read and dropped; only its close, an error or the
            // stop flag ends the wait.
            pollfd readable{connection, POLLIN, 0};
            if (::poll(&readable, 1, 10) > 0 && ::recv(connection, chunk.data(), chunk.size(), 0) <= 0) break;
        }
    }
    ::close(connection);
}

std::string http_ok(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
           body;
}

// The action names the response element: "AddPortMapping" gives u:AddPortMappingResponse. The
// length is computed by http_ok, so content can be of any size.
std::string soap_ok(const std::string& action, const std::string& content) {
    return http_ok("<?xml version=\"1.0\"?>\r\n<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\">"
                   "<s:Body><u:" +
                   action + "Response xmlns:u=\"urn:schemas-upnp-org:service:WANIPConnection:1\">" + content +
                   "</u:" + action + "Response></s:Body></s:Envelope>\r\n");
}

// The HTTP status is 500 for each code; the code itself stands only in the errorCode element of
// the fault.
std::string soap_error(std::uint32_t code) {
    const std::string body =
        "<?xml version=\"1.0\"?>\r\n<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\">"
        "<s:Body><s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring>"
        "<detail><UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\"><errorCode>" +
        std::to_string(code) +
        "</errorCode><errorDescription>refused</errorDescription></UPnPError></detail>"
        "</s:Fault></s:Body></s:Envelope>\r\n";
    return "HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/xml\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

} // namespace vantrel::test
