#include "overlay/common/p2p_network_setting.h"

#include "foundation/base/singleton.h"
#include "foundation/base/stable_sort.h"
#include "foundation/store/setting.h"
#include "foundation/store/stat_data.h"
#include "foundation/text/ascii.h"
#include "overlay/wire/dotted_text.h"
#include "platform/files.h"

#include <algorithm>

namespace vantrel {
namespace {

const std::string section_name{P2pNetWorkSetting::section};
const std::string recently_used_count_key = "RecentlyCommunicateSnNum";
const std::string recently_used_key = "RecentlyCommunicateSnInfo_";
const std::string ever_known_count_key = "EverKnownSnNum";
const std::string ever_known_key = "EverKnownSn_";
const std::string no_ever_known = "0.0,0";

std::uint32_t get_u32(const std::string& key, std::uint32_t default_value) {
    return get_stored_number(section_name, key, default_value);
}

std::uint16_t get_u16(const std::string& key, std::uint16_t default_value) {
    return get_stored_number(section_name, key, default_value);
}

std::chrono::seconds get_seconds(const std::string& key, std::uint32_t default_value) {
    return std::chrono::seconds{get_u32(key, default_value)};
}

bool get_flag(const std::string& key, bool default_value) {
    return get_stored_number<std::int32_t>(section_name, key, default_value ? 1 : 0) != 0;
}

/// "ip.port", the ip as the number whose bytes in memory are the address. Nothing unless it holds two numbers.
std::optional<ipport> address_of(std::string_view text) {
    const intarray numbers = overlay::parse_dotted_list(text);
    if (numbers.aint_size() != 2 || numbers.aint(1) > 0xFFFF) return std::nullopt;
    return ipport{numbers.aint(0), static_cast<std::uint16_t>(numbers.aint(1)), 0};
}

/// "ip.port,score". An entry without the comma or the score is no entry of ours, and is skipped.
std::optional<P2pNetWorkSetting::EverKnownSn> ever_known_of(std::string_view text) {
    const std::size_t comma = text.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    const auto address = address_of(text.substr(0, comma));
    const auto score = exact_number<std::uint32_t>(text.substr(comma + 1));
    if (!address || !score) return std::nullopt;
    return P2pNetWorkSetting::EverKnownSn{*address, *score};
}

std::string address_text(const ipport& address) {
    return std::to_string(address.ip) + '.' + std::to_string(address.port);
}

std::string indexed(const std::string& key, std::integral auto index) {
    return key + std::to_string(index);
}

std::pair<std::string, std::uint16_t> get_host_and_port(const std::string& key, const host_and_port& fallback) {
    return split_host_port(setting::get_string(section_name, key, fallback.host + ':' + std::to_string(fallback.port)),
                           fallback);
}

} // namespace

std::pair<std::string, std::uint16_t> split_host_port(std::string_view text, const host_and_port& fallback) {
    const std::size_t colon = text.find(':');
    std::string host(text.substr(0, colon));
    const std::int64_t port = colon == std::string_view::npos ? 0 : decimal_prefix(text.substr(colon + 1));
    if (host.empty()) host = fallback.host;
    // No host listens on port 0, and a larger number would wrap round to a port that nobody named.
    return {std::move(host), port >= 1 && port <= 0xFFFF ? static_cast<std::uint16_t>(port) : fallback.port};
}

P2pNetWorkSetting& P2pNetWorkSetting::Instance() {
    return singleton<P2pNetWorkSetting>::create();
}

void P2pNetWorkSetting::destroy() {
    singleton<P2pNetWorkSetting>::destroy();
}

P2pNetWorkSetting::P2pNetWorkSetting() {
    fq_server_host = setting::get_string(section_name, "FqServerHost", std::string(default_host));
    fq_server_port = get_u16("FqServerPort", 9081);
    field_info_ = overlay::parse_dotted_list(setting::get_string(section_name, "FieldInfo", "0.0.0.0"));
    get_sn_timeout = get_seconds("GetSnTimeOut", 90);
    refresh_ssn_node_data_interval = get_seconds("RefrshSsnNodeDataInterval", 300);
    ssn_promote_immediately = get_flag("SsnPromoteImmediately", true);
    use_local_field_list = get_flag("UseLocalFieldList", false);
    is_local_ssn = get_flag("IsLocalSsn", false);
    to_promote_child_size = get_u32("ToPromoteChildSize", 300);
    need_to_judge_inner_net = get_u32("NeedToJudgeInnerNet", 1);
    to_promote_child_interval = get_seconds("ToPromoteChildInterval", 600);
    report_cmd_statistic_interval = get_seconds("ReportCmdStatisticInterval", 30);
    report_sn_state_interval = get_seconds("ReportSnStateInterval", 30);
    report_sn_statistic_interval = get_seconds("ReportSnStatisticInterval", 30);
    flush_sn_interval = get_seconds("FlushSnInterval", 120);
    clear_outdate_sn_interval = get_seconds("ClearOutdateSnInterval", 60);
    ping_interval = get_seconds("PingInterval", 45);
    statistic_server_host = setting::get_string(section_name, "StatisticServerHost", std::string(default_host));
    statistic_server_port = get_u16("StatisticerverPort", 8080);
    load_recently_used();
    std::tie(ssn_host, ssn_port) = get_host_and_port("SsnInfo", {std::string(default_host), 7890});
    std::tie(server_sn_host, server_sn_port) = get_host_and_port("ServersnInfo", {std::string(default_host), 8888});
    ssn_peer_id = setting::get_string(section_name, "SsnPeerId", "0000000000000ssn");
    syn_sibling_interval = get_seconds("SynSibilingInterval", 600);
    max_get_sn_times = get_u32("MaxGetsnTimes", 8);
    connection_limit_1 = get_u32("P2pnetworkConnectionLimit1", 800);
    connection_limit_2 = get_u32("P2pnetworkConnectionLimit2", 1500);
    tcp_listener_port = get_u16("TcpListenerPort", 5688);
    udp_port = static_cast<std::uint16_t>(setting::get_int("p2p_transfer_layer", "port_udp", 15555));
    load_ever_known();
}

void P2pNetWorkSetting::load_recently_used() {
    const std::int32_t count = get_stored_count(section_name, recently_used_count_key);
    for (std::int32_t index = 0; index < count; ++index)
        if (const auto address =
                address_of(setting::get_string(section_name, indexed(recently_used_key, index), "0.0")))
            recently_used_.insert(*address);
}

void P2pNetWorkSetting::load_ever_known() {
    const std::int32_t count = get_stored_count(section_name, ever_known_count_key);
    for (std::int32_t index = 0; index < count; ++index) {
        const std::string text = setting::get_string(section_name, indexed(ever_known_key, index), no_ever_known);
        if (text == no_ever_known) return; // the end of what was saved, and the list is as it was saved
        if (auto sn = ever_known_of(text)) ever_known_.push_back(*sn);
    }
    stable_sort_short(std::span(ever_known_), &EverKnownSn::score, std::greater{});
}

void P2pNetWorkSetting::save_ever_known() {
    stable_sort_short(std::span(ever_known_), &EverKnownSn::score, std::greater{});
    const std::size_t kept = std::min(ever_known_.size(), ever_known_kept);
    setting::set_int(section_name, ever_known_count_key, static_cast<std::int32_t>(kept));
    for (std::size_t index = 0; index < kept; ++index)
        setting::set_string(section_name, indexed(ever_known_key, index),
                            address_text(ever_known_[index].address) + ',' + std::to_string(ever_known_[index].score));
}

void P2pNetWorkSetting::SetFieldInfo(const intarray& fields, bool save) {
    field_info_ = fields;
    if (!save) return;
    // An empty list is stored as such, so that the next start asks the field-query server again.
    setting::set_string(section_name, "FieldInfo", overlay::dotted_list_text(fields).value_or(""));
}

void P2pNetWorkSetting::SaveRecentlyUsed(const std::set<ipport>& addresses, bool save, const ipport& ssn_address) {
    recently_used_ = addresses;
    if (save) {
        setting::set_int(section_name, recently_used_count_key, static_cast<std::int32_t>(recently_used_.size()));
        for (std::size_t index = 0; const ipport& address : recently_used_)
            setting::set_string(section_name, indexed(recently_used_key, index++), address_text(address));
    }
    for (const ipport& address : recently_used_) {
        const bool known =
            std::ranges::any_of(ever_known_, [&](const EverKnownSn& sn) { return sn.address == address; });
        // The SSN is known by ip and port: its TCP port differs between sources.
        const bool is_ssn = address.ip == ssn_address.ip && address.port == ssn_address.port;
        if (!is_ssn && !known) ever_known_.push_back({address, new_ever_known_score});
    }
    save_ever_known();
    zrp2p::stat_data::instance().save();
}

void P2pNetWorkSetting::ChangeScore(const ipport& address, bool success) {
    const auto sn = std::ranges::find(ever_known_, address, &EverKnownSn::address);
    if (sn == ever_known_.end()) return;
    if (success)
        ++sn->score;
    else if (sn->score <= 1) // a score of 0 read from the store would otherwise wrap round
        ever_known_.erase(sn);
    else
        --sn->score;
}

void P2pNetWorkSetting::PickEverKnown(std::vector<ipport>& addresses) const {
    for (const EverKnownSn& sn : ever_known_) {
        if (addresses.size() >= ever_known_kept) return;
        if (std::ranges::find(addresses, sn.address) == addresses.end()) addresses.push_back(sn.address);
    }
}

std::vector<intarray> ReadFieldListFile(const std::string& path) {
    constexpr std::size_t longest_line = 29;
    std::vector<intarray> lists;
    const auto content = platform::read_file(path);
    if (!content) return lists;
    std::string_view rest = *content;
    while (!rest.empty()) {
        const std::size_t end = std::min(rest.find('\n'), rest.size());
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(std::min(end + 1, rest.size()));
        // A file saved with Windows line ends: the carriage return is no character of the line.
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.size() > longest_line) break;
        if (line.find_first_not_of(" \t\r") == std::string_view::npos) continue;
        lists.push_back(overlay::parse_dotted_list(line));
    }
    return lists;
}

} // namespace vantrel
