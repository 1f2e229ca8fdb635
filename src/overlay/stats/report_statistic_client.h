// Sends a super node's statistics to the statistics server over TCP, and carries out the orders of its answers.
#pragma once

#include "foundation/async/timeout_handler.h"
#include "overlay/common/asyn_object.h"
#include "overlay/common/tcp_socket.h"
#include "overlay/wire/overlay_commands.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <set>
#include <string>

namespace vantrel {

/// Process-wide, made by a super node's first report and deleted at the overlay's stop. Framework thread only.
/// Connects when a report is due and the server's wait has passed; stays connected while the server asks it to or
/// while reports wait.
class ReportStatisticClient final : public AsynObject, timeout_handler {
public:
    /// The reports, in the order in which waiting ones go out; each has a timer of the same id.
    enum class report : std::uint32_t { cmd_statistic = 0, sn_state = 1, sn_statistic = 2 };

    /// The server's wait before the next connection is cut to this.
    static constexpr std::chrono::seconds longest_wait{3600};

    /// The server's host and port and the intervals are those of the settings record when it is made. `make_device`
    /// serves the one that this call makes; otherwise the host's TCP sockets are used.
    static ReportStatisticClient& Instance(TcpSocket::device_maker make_device = {});
    /// Null while there is none.
    static ReportStatisticClient* existing();
    static void Destroy();

private:
    struct report_slot {
        std::uint32_t last_report = 0; ///< calendar seconds
        std::chrono::seconds interval{};
    };
    static constexpr std::size_t report_count = 3;

    explicit ReportStatisticClient(TcpSocket::device_maker make_device);
    ~ReportStatisticClient() override;

    void on_timeout(std::uint32_t timer_id) override;
    void on_note(std::unique_ptr<Notification> note) override;
    void handle_note(Notification& note) override;

    bool is_due(report which, std::uint32_t now) const;
    /// The first waiting report that is due; false when there is none.
    bool send_next_due(std::uint32_t now);
    void send_report(report which, std::uint32_t now);
    void on_control(const overlay::commandservercontrol& control);
    void disconnect();

    std::unique_ptr<TcpSocket> socket_;
    std::string host_;
    std::uint16_t port_ = 0;
    std::array<report_slot, report_count> slots_{};
    std::uint32_t next_connect_ = 0; ///< calendar seconds; the server's wait
    std::set<report> waiting_;
    bool sending_ = false;
};

} // namespace vantrel
