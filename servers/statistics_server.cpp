#include "servers/statistics_server.h"

#include "overlay/wire/command_factory.h"
#include "servers/field_text.h"
#include "servers/output.h"

#include <algorithm>
#include <limits>

namespace vantrel::servers {
namespace {

using namespace overlay;

/// "KIND PEERID level=2 fields=1.2.3", the start of every report's line.
std::string report_line(std::string_view kind, const netid& reporter) {
    return std::string(kind) + ' ' + printable_word(reporter.peerid) + " level=" + std::to_string(reporter.level) +
           " fields=" + field_list_text(reporter.field);
}

std::string joined(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items) text += (text.empty() ? "" : ",") + item;
    return text.empty() ? "-" : text;
}

template <class Item>
std::string joined(const repeated_ptr_field<Item>& items, auto describe) {
    std::vector<std::string> texts;
    for (const Item& item : items) texts.push_back(describe(item));
    return joined(texts);
}

std::string pair_text(std::uint64_t count, std::uint64_t bytes) {
    return std::to_string(count) + '/' + std::to_string(bytes);
}

} // namespace

statistics_server::statistics_server(asio::io_context& context, const asio::ip::tcp::endpoint& where,
                                     std::chrono::seconds idle_limit)
    : server_(
          context, where, "statistics", [this](connection_id, const_bytes command) { return answer(command); },
          idle_limit) {}

template <class Report>
reply statistics_server::answer_report(const_bytes bytes) {
    const auto report = decode_command<Report>(bytes);
    if (!report) return refusal{"a report " + std::string(Report::class_name) + " breaks off inside a field"};
    take(*report);
    return control_answer(report->mynetid);
}

reply statistics_server::answer(const_bytes command) {
    const auto id = peek_command_id(command).value_or(0);
    switch (static_cast<overlay_command_id>(id)) {
    case overlay_command_id::peer_cmd_statistic: return answer_report<commandpeercmdstatistic>(command);
    case overlay_command_id::sn_statistic: return answer_report<commandsnstatistic>(command);
    case overlay_command_id::sn_state: return answer_report<commandsnstate>(command);
    default:
        return refusal{"command " + std::to_string(id) + " (" + std::string(command_name(id)) + ") is not a report"};
    }
}

void statistics_server::take(const commandpeercmdstatistic& report) {
    reporter_of(report.mynetid).commands = report;
    const auto counters = [](const cmdstatistic& of) {
        return std::to_string(of.commandid) + ':' + pair_text(of.sendnum, of.sendbyte) + '/' +
               pair_text(of.recvnum, of.recvbyte) + '/' + std::to_string(of.respmicrosecond);
    };
    print_line(report_line("cmd_statistic", report.mynetid) + " commands=" + joined(report.cmdstatistic, counters));
}

void statistics_server::take(const commandsnstatistic& report) {
    reporter_of(report.mynetid).statistic = report;
    print_line(report_line("sn_statistic", report.mynetid) +
               " received=" + pair_text(report.recvcmdnum, report.recvcmdbyte) +
               " sent=" + pair_text(report.sendcmdnum, report.sendcmdbyte) +
               " relayed=" + pair_text(report.relaycmdnum, report.relaycmdbyte) +
               " relay_answers=" + std::to_string(report.relayrespcmdnum) +
               " period=" + std::to_string(report.starttime) + '-' + std::to_string(report.endtime));
}

void statistics_server::take(const commandsnstate& report) {
    reporter_of(report.mynetid).state = report;
    for (const netid& parent : report.parentnetid) see(parent);
    const auto peer_id = [](const netid& of) { return printable_word(of.peerid); };
    print_line(report_line("sn_state", report.mynetid) + " children=" + std::to_string(report.childrennum) +
               " parents=" + joined(report.parentnetid, peer_id));
}

statistics_server::reporter& statistics_server::reporter_of(const netid& id) {
    see(id);
    reporter& found = reporters_[id.peerid];
    found.netid = id;
    return found;
}

void statistics_server::see(const netid& id) {
    if (!id.peerid.empty()) seen_.insert_or_assign(id.peerid, id);
}

reply statistics_server::control_answer(const netid& reporter_id) {
    commandservercontrol answer;
    answer.yoursnlevel = reporter_id.level;
    answer.keepalive = keepalive_.keep ? 1 : 0;
    answer.nextconnectinterval = keepalive_.keep ? 0 : keepalive_.next_connect_seconds;

    if (const auto waiting = orders_.find(reporter_id.peerid); waiting != orders_.end()) {
        const waiting_orders orders = std::move(waiting->second);
        orders_.erase(waiting);
        for (const netid& child : orders.promote) answer.promoteother.push_back(child);
        answer.degradeyourself = orders.degrade ? 1 : 0;
        if (orders.change_netid) {
            netid changed = *orders.change_netid;
            // The place changes, the addresses stay: without them the SN would take itself for one behind a NAT.
            for (const ipport& address : reporter_id.addresses) changed.add_ipport(address);
            answer.changeyournetid.push_back(changed);
        }
        for (const std::string& target : orders.blacklist) answer.blacklistnetid.push_back(seen_.at(target));
        for (const netid& named : orders.blacklist_named) answer.blacklistnetid.push_back(named);

        const auto child = [](const netid& of) { return printable_word(of.peerid) + '@' + field_list_text(of.field); };
        const auto peer_id = [](const netid& of) { return printable_word(of.peerid); };
        const auto place = [](const netid& of) { return field_list_text(of.field) + '@' + std::to_string(of.level); };
        print_line("control " + printable_word(reporter_id.peerid) + " promote=" + joined(answer.promoteother, child) +
                   " blacklist=" + joined(answer.blacklistnetid, peer_id) + " degrade=" +
                   std::to_string(answer.degradeyourself) + " changenetid=" + joined(answer.changeyournetid, place));
    }

    auto bytes = encode_command(answer);
    if (bytes.empty()) return refusal{"the control answer cannot be encoded"};
    return bytes;
}

void statistics_server::take_order(std::string_view line) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.find_first_not_of(" \t") == std::string_view::npos) return;

    const auto parsed = parse_order(line);
    if (const auto* error = std::get_if<order_error>(&parsed)) return print_line("error: " + error->text);
    const auto& order = std::get<control_order>(parsed);
    if (const auto refused = queue(order)) return print_line("error: " + *refused);
    print_line((std::holds_alternative<keepalive_order>(order) ? "set " : "queued ") + order_text(order));
}

std::optional<std::string> statistics_server::queue(const control_order& order) {
    if (const auto* promote = std::get_if<promote_order>(&order)) {
        if (promote->fields.aint_size() > std::numeric_limits<std::uint8_t>::max())
            return "a field list of more than 255 entries has no level";
        netid child;
        child.field = promote->fields.entries;
        child.level = static_cast<std::uint8_t>(promote->fields.aint_size());
        child.peerid = promote->child;
        orders_[promote->sn].promote.push_back(child);
    } else if (const auto* blacklist = std::get_if<blacklist_order>(&order)) {
        if (blacklist->named) {
            orders_[blacklist->sn].blacklist_named.push_back(*blacklist->named);
            return std::nullopt;
        }
        if (!seen_.contains(blacklist->target)) return "no report has named " + printable_word(blacklist->target);
        auto& targets = orders_[blacklist->sn].blacklist;
        if (std::ranges::find(targets, blacklist->target) == targets.end()) targets.push_back(blacklist->target);
    } else if (const auto* degrade = std::get_if<degrade_order>(&order)) {
        orders_[degrade->sn].degrade = true;
    } else if (const auto* change = std::get_if<change_netid_order>(&order)) {
        netid place;
        place.field = change->fields.entries;
        place.level = change->level;
        place.peerid = change->sn;
        orders_[change->sn].change_netid = place;
    } else {
        keepalive_ = std::get<keepalive_order>(order);
    }
    return std::nullopt;
}

} // namespace vantrel::servers
