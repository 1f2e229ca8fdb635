// Every tunable of the overlay, read once from section "P2pNetWork" of the data store, with the SN addresses that
// survive a restart. A key that is missing is written back with its default. Framework thread only.
#pragma once

#include "overlay/wire/netid.h"

#include <chrono>
#include <set>
#include <vector>

namespace vantrel {

using overlay::intarray;
using overlay::ipport;

class P2pNetWorkSetting {
public:
    static constexpr std::string_view section = "P2pNetWork";
    /// The store names no host of ours, so every server defaults to this machine. In numbers: a name would have the
    /// resolver load the system's name-service modules for nothing.
    static constexpr std::string_view default_host = "127.0.0.1";
    static constexpr std::size_t ever_known_kept = 5;
    static constexpr std::uint32_t new_ever_known_score = 2;

    struct EverKnownSn {
        ipport address;
        std::uint32_t score = 0;

        bool operator==(const EverKnownSn&) const = default;
    };

    /// Made and loaded on first use; `destroy` ends it, and the next use loads the store again.
    static P2pNetWorkSetting& Instance();
    static void destroy();

    /// Reads every key, in the order in which missing ones are to appear in the store.
    P2pNetWorkSetting();
    P2pNetWorkSetting(const P2pNetWorkSetting&) = delete;
    P2pNetWorkSetting& operator=(const P2pNetWorkSetting&) = delete;

    std::string fq_server_host;
    std::uint16_t fq_server_port = 0;
    std::chrono::seconds get_sn_timeout{};
    std::chrono::seconds refresh_ssn_node_data_interval{};
    bool ssn_promote_immediately = false;
    bool use_local_field_list = false;
    bool is_local_ssn = false;
    std::uint32_t to_promote_child_size = 0;
    std::uint32_t need_to_judge_inner_net = 0;
    std::chrono::seconds to_promote_child_interval{};
    std::chrono::seconds report_cmd_statistic_interval{};
    std::chrono::seconds report_sn_state_interval{};
    std::chrono::seconds report_sn_statistic_interval{};
    std::chrono::seconds flush_sn_interval{};
    std::chrono::seconds clear_outdate_sn_interval{};
    std::chrono::seconds ping_interval{};
    std::string statistic_server_host;
    std::uint16_t statistic_server_port = 0;
    std::string ssn_host;
    std::uint16_t ssn_port = 0;
    std::string server_sn_host;
    std::uint16_t server_sn_port = 0;
    std::string ssn_peer_id;
    std::chrono::seconds syn_sibling_interval{};
    std::uint32_t max_get_sn_times = 0;
    std::uint32_t connection_limit_1 = 0;
    std::uint32_t connection_limit_2 = 0;
    std::uint16_t tcp_listener_port = 0;
    std::uint16_t udp_port = 0;

    const intarray& field_info() const { return field_info_; }
    /// The answer of the field-query server. With `save` it goes to the store as "FieldInfo".
    void SetFieldInfo(const intarray& fields, bool save);

    const std::set<ipport>& recently_used() const { return recently_used_; }
    const std::vector<EverKnownSn>& ever_known() const { return ever_known_; }

    /// The SN cache's flush: `addresses` become the recently used set, and, with `save`, are stored. Those other than
    /// the SSN's that are new to the ever-known list join it; that list is stored and the store written to its file.
    void SaveRecentlyUsed(const std::set<ipport>& addresses, bool save, const ipport& ssn_address);

    /// One more point for an SN that answered, one less for one that failed; an SN left with none is forgotten.
    void ChangeScore(const ipport& address, bool success);

    /// Appends the best-scored SNs that `addresses` lacks, until it holds 5.
    void PickEverKnown(std::vector<ipport>& addresses) const;

private:
    void load_recently_used();
    void load_ever_known();
    void save_ever_known();

    intarray field_info_;
    std::set<ipport> recently_used_;
    std::vector<EverKnownSn> ever_known_;
};

inline P2pNetWorkSetting& GetP2pNetWorkSetting() {
    return P2pNetWorkSetting::Instance();
}

/// The field lists of the file `path`, one a line, for the local SSN. A line of 30 characters or more ends the
/// reading; a blank line is skipped; a missing file gives none.
std::vector<intarray> ReadFieldListFile(const std::string& path = "field_list.txt");

struct host_and_port {
    std::string host;
    std::uint16_t port = 0;
};

/// The host before the first ":" and the port after it, read as the C runtime reads a number. An empty host, and a
/// port that is none (no ":", no digits, 0 or past 65535), read as those of `fallback`.
std::pair<std::string, std::uint16_t> split_host_port(std::string_view text, const host_and_port& fallback);

} // namespace vantrel
