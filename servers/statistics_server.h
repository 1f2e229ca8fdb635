// The statistics server: hears the reports of SNs (275, 276, 277), keeps the last of each kind from every reporter,
// prints a line for each, and answers each with a `commandservercontrol` (278). The answer's "yoursnlevel" is the
// level that the reporter gave, "keepalive" and "nextconnectinterval" are 1 and 0 unless an order says otherwise, and
// the other fields carry the orders that wait for that reporter, each sent once.
#pragma once

#include "overlay/wire/overlay_commands.h"
#include "servers/command_server.h"
#include "servers/control_order.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::servers {

class statistics_server {
public:
    statistics_server(asio::io_context& context, const asio::ip::tcp::endpoint& where, std::chrono::seconds idle_limit);

    std::uint16_t port() const { return server_.port(); }

    /// A line of standard input. Prints "queued ORDER" or "set keepalive ..." when it is taken, else "error: WHY".
    void take_order(std::string_view line);

private:
    struct reporter {
        overlay::netid netid;
        std::optional<overlay::commandpeercmdstatistic> commands;
        std::optional<overlay::commandsnstatistic> statistic;
        std::optional<overlay::commandsnstate> state;
    };

    /// For one SN, until its next report.
    struct waiting_orders {
        std::vector<overlay::netid> promote;
        std::vector<std::string> blacklist; ///< peer ids, whose netids are those last seen when the answer goes
        std::vector<overlay::netid> blacklist_named; ///< given with the order
        bool degrade = false;
        std::optional<overlay::netid> change_netid;
    };

    reply answer(const_bytes command);
    template <class Report>
    reply answer_report(const_bytes bytes);
    void take(const overlay::commandpeercmdstatistic& report);
    void take(const overlay::commandsnstatistic& report);
    void take(const overlay::commandsnstate& report);
    reporter& reporter_of(const overlay::netid& id);
    void see(const overlay::netid& id);
    reply control_answer(const overlay::netid& reporter_id);

    std::optional<std::string> queue(const control_order& order);

    std::map<std::string, reporter> reporters_;
    std::map<std::string, overlay::netid> seen_; ///< the last netid of every peer id in a report
    std::map<std::string, waiting_orders> orders_;
    keepalive_order keepalive_;
    command_server server_;
};

} // namespace vantrel::servers
