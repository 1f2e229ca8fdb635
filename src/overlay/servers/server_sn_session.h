// Keeps the node connected to the one or two server SNs that serve its field, keeps the lists of server SNs and relay
// SNs with their domain tables, fetches newer lists from the configuration host, and carries the transfer layer's
// messages to and from the server SNs. Everything but the list questions runs on the framework's thread.
#pragma once

#include "foundation/async/asyn_io_handler.h"
#include "foundation/async/timeout_handler.h"
#include "foundation/net/asyn_dns.h"
#include "foundation/threading/critical_section.h"
#include "overlay/servers/server_sn_callback.h"
#include "overlay/servers/server_sn_connection.h"
#include "traversal/direct/udp_detector.h"

#include <atomic>
#include <list>
#include <memory>
#include <set>
#include <vector>

namespace vantrel {

/// Process-wide: made by the first `Instance`, deleted by `Destroy` after `Stop`.
class ServerSnSession final : private timeout_handler,
                              private asyn_io_handler,
                              private udp_detector_listener,
                              private server_sn_link_owner {
public:
    static constexpr std::chrono::milliseconds retry_delay{10000};

    /// Loads the lists when it makes the session. `make_device` serves the session that this call makes.
    static ServerSnSession& Instance(ServerSnConnection::device_maker make_device = {});
    /// Null while there is none.
    static ServerSnSession* existing();
    static void Destroy();

    /// Once; a second call returns at once.
    void Start();
    /// Logs out of the server SNs and closes every connection; a later `Start` begins anew.
    void Stop();

    /// Kept for the process, so that it outlives a restart of the overlay; null takes it back. Any thread.
    static void set_receiver(IServerSnCallBack* receiver);
    /// Sends the bytes on the connection to `server`: 0, or -1 when there is none.
    std::int32_t send_to_server_sn(const_bytes data, const overlay::ipport& server);

    /// The server SNs that serve the peer. Any thread.
    std::set<overlay::netid> get_server_sn_list(const overlay::netid& peer) const;
    /// The relay SNs between the domains of both field lists. Any thread.
    std::vector<overlay::netid> get_relay_sn_list(const overlay::intarray& a, const overlay::intarray& b) const;
    /// Both field lists fall in one server domain, 0 when no record holds them. Any thread.
    bool is_same_server_sn_domain(const overlay::intarray& a, const overlay::intarray& b) const;
    list_versions versions() const override;

    /// Writes both lists to the store and the store to its file.
    void Save() const;

    // What the session holds, for the debug console and for tests.
    bool started() const { return started_; }
    bool udp_usable() const override { return udp_usable_.load(); }
    const std::set<overlay::netid>& chosen() const { return chosen_; }
    std::vector<const ServerSnConnection*> connections() const;
    const ServerSnConnection* host_connection() const { return host_.get(); }
    std::vector<overlay::netid> server_sn_list() const;
    std::vector<overlay::relaysninfo> relay_sn_list() const;

private:
    enum timer_id : std::uint32_t { resolve_timer = 0, host_timer = 1 };

    explicit ServerSnSession(ServerSnConnection::device_maker make_device);
    ~ServerSnSession() override;

    void Load();
    void resolve_host();
    void on_complete(asyn_io_operation& operation) override;
    void on_timeout(std::uint32_t timer_id) override;
    void on_udp_detect_result(std::int32_t result, std::int32_t round_trip_ms, std::uint32_t timeouts) override;
    void start_probe(const overlay::ipport& server);
    void open_host_connection();
    std::unique_ptr<ServerSnConnection> open_connection(const overlay::netid& server);
    /// Chooses the own server SNs anew, opens what is missing and lets go of the rest in 120 s.
    void follow_chosen();

    server_sn_link_owner& as_owner() { return *this; }
    void on_link_connected(ServerSnConnection& link) override;
    void on_link_command(ServerSnConnection& link, std::unique_ptr<SsnBaseCmd> command) override;
    void on_link_failed(ServerSnConnection& link) override;
    void on_link_removal_due(ServerSnConnection& link) override;
    void on_link_left(ServerSnConnection& link) override;
    void on_config(ServerSnConnection& link, const commandgetconfigresp& answer);
    void on_config_update(ServerSnConnection& link, const commandconfigupdate& update) const;

    ServerSnConnection::device_maker make_device_;
    overlay::ipport host_address_;
    std::string host_name_;
    std::uint16_t host_udp_port_ = 0;
    asyn_io_operation* resolving_ = nullptr;
    asyn_dns resolver_;

    std::list<std::unique_ptr<ServerSnConnection>> connections_;
    std::unique_ptr<ServerSnConnection> host_;
    /// Out of use, sending their logout.
    std::list<std::unique_ptr<ServerSnConnection>> leaving_;
    std::atomic<bool> udp_usable_{true};
    std::set<overlay::netid> chosen_;

    mutable critical_section lock_; ///< guards the lists, the tables and the versions
    std::vector<overlay::netid> server_sns_;
    std::vector<overlay::relaysninfo> relay_sns_;
    std::vector<domain_record> server_domains_;
    std::vector<domain_record> relay_domains_;
    std::uint16_t server_sn_version_ = 0;
    std::uint16_t relay_sn_version_ = 0;

    bool started_ = false;
};

} // namespace vantrel
