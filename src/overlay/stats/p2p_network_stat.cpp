/*
 * Keeps a dozen counters for one run, saves them in the store when the run stops, and exports the
 * saved run to the host at the next start. `Start` opens a run and exports what the store holds,
 * the event methods change the counters in memory, and `Stop` writes them out with the online
 * time. The export works from the store and not from the counters: it fills `data`, notifies the
 * host and clears `data` again. The host's `reset` either repeats that export or marks the stored
 * run unset.
 */
#include "overlay/stats/p2p_network_stat.h"

#include "foundation/store/setting.h"
#include "foundation/store/stat_data.h"
#include "overlay/common/local_node_info.h"
#include "overlay/session/session_manager.h"
#include "platform/clock.h"
#include "transfer/runtime/host_services.h"

#include <array>
#include <utility>

namespace vantrel {
namespace {

/// What a counter holds while nothing has been counted in it, in memory, in the store and for the host.
constexpr std::uint64_t unset = 0xFFFFFFFF;

/// The reset by the host exports the previous run again only this many times.
constexpr std::uint32_t exports_on_reset = 3;

// The value of a slot is its position in `counters` and `keys`. Each slot must stand in
// `stored_order` too: `Stop` saves only what is listed there, and an export would see an unlisted
// slot as 0, not as unset.
enum class slot : std::size_t {
    join_net_time,
    get_sn_try_times,
    get_sn_fail,
    lv3_max_children,
    lv2_max_children,
    lv1_max_children,
    lv0_max_children,
    total_network_flow,
    get_sn_count,
    get_sn_total_time,
    relay_get_sn_count,
    relay_get_sn_total_times,
};
// Follows the last enumerator, so a slot added behind it has to be named here. With an entry too
// few, `keys` still compiles and holds a null pointer for the last slot.
constexpr std::size_t slot_count = static_cast<std::size_t>(slot::relay_get_sn_total_times) + 1;

const std::string section = "last_session_stat";
const std::string online_time_key = "sn_online_time";

// In the order of the enumeration.
constexpr std::array<const char*, slot_count> keys{
    "join_net_time",           "get_sn_try_times",        "get_sn_fail",
    "lv3_max_children_number", "lv2_max_children_number", "lv1_max_children_number",
    "lv0_max_children_number", "total_network_flow",      "get_sn_count",
    "get_sn_total_time",       "relay_get_sn_count",      "relay_get_sn_total_times",
};

// The order in which the store's section lists them.
constexpr std::array stored_order{
    slot::get_sn_fail,      slot::get_sn_try_times,  slot::join_net_time,      slot::lv3_max_children,
    slot::lv2_max_children, slot::lv1_max_children,  slot::lv0_max_children,   slot::total_network_flow,
    slot::get_sn_count,     slot::get_sn_total_time, slot::relay_get_sn_count, slot::relay_get_sn_total_times,
};

// Exported to the host as they were stored, when set.
constexpr std::array exported_as_stored{
    slot::get_sn_try_times, slot::get_sn_fail,      slot::join_net_time,    slot::lv3_max_children,
    slot::lv2_max_children, slot::lv1_max_children, slot::lv0_max_children,
};

// These describe a single attempt to join, so `begin_join` clears them; the other counters run on
// from `Start` to `Stop`.
constexpr std::array join_measurements{slot::join_net_time, slot::get_sn_try_times, slot::get_sn_fail};

P2pNetworkStat* the_stat = nullptr;

std::uint64_t now_seconds() {
    return static_cast<std::uint64_t>(platform::calendar_time().time_since_epoch().count());
}

// A key that was never written reads as `unset`. That value, 4294967295, is positive in a signed
// 64-bit integer, so it comes through the store unchanged.
std::uint64_t read_stored(const std::string& key) {
    return static_cast<std::uint64_t>(setting::get_int64(section, key, static_cast<std::int64_t>(unset)));
}

void write_stored(const std::string& key, std::uint64_t value) {
    setting::set_int64(section, key, static_cast<std::int64_t>(value));
}

void mark_stored_unset() {
    write_stored(online_time_key, unset);
    for (const slot which : stored_order) write_stored(keys[static_cast<std::size_t>(which)], unset);
}

bool joined_already() {
    return GetLocalNodeInfo().state == node_state::joined;
}

} // namespace

struct P2pNetworkStat::state {
    bool host_switch = false;
    bool started = false;
    std::uint64_t session_start = 0;
    std::uint64_t join_start = 0;
    /// The session manager's count when this run began.
    std::uint64_t traffic_at_start = 0;
    // Zeroed here, but 0 means "counted, none": the constructor and `Start` fill it with `unset`
    // before anything is counted.
    std::array<std::uint64_t, slot_count> counters{};
    // Holds values only while `export_previous_run` is at work; `export_values` returns a
    // reference to it.
    statistics_data data;
    bool registered = false;
    // Resets with a non-zero reason over the life of the object; `Start` does not set it back.
    std::uint32_t export_count = 0;

    std::uint64_t& at(slot which) { return counters[static_cast<std::size_t>(which)]; }

    /// An unset counter counts from 0.
    std::uint64_t& counted(slot which) {
        std::uint64_t& counter = at(which);
        if (counter == unset) counter = 0;
        return counter;
    }

    // A second join in the same run discards the measurements of the first, so what `Stop` saves
    // belongs to the latest one.
    void begin_join() {
        join_start = now_seconds();
        for (const slot which : join_measurements) at(which) = unset;
    }

    /// Hands the stored run to the host, which reads it from `shown` while it is told.
    void export_previous_run(const statistics_object& shown);
};

P2pNetworkStat& P2pNetworkStat::Instance() {
    if (!the_stat) the_stat = new P2pNetworkStat;
    return *the_stat;
}

P2pNetworkStat* P2pNetworkStat::existing() {
    return the_stat;
}

void P2pNetworkStat::Destroy() {
    // The pointer is null before the destructor runs, so `existing` already returns null
    // meanwhile.
    delete std::exchange(the_stat, nullptr);
}

P2pNetworkStat::P2pNetworkStat() : state_(std::make_unique<state>()) {
    state_->counters.fill(unset);
    state_->session_start = now_seconds();
}

P2pNetworkStat::~P2pNetworkStat() {
    // The host must not keep a way to an object that is gone.
    if (zr_statistics* statistics = host_services::instance().statistics(); statistics && state_->registered)
        statistics->unregister_object2(*this);
}

void P2pNetworkStat::Start() {
    state& run = *state_;
    host_services& host = host_services::instance();
    // Off unless configured. With the switch off nothing is registered or exported here, yet
    // `Stop` still saves the run.
    run.host_switch = host.configuration().get_bool("vantrel_com_stat", "switch", false);
    // Each start begins a run of its own, so that a restart in one process neither exports nor saves a run twice.
    run.counters.fill(unset);
    run.session_start = now_seconds();
    // The session manager's count is not set back for a run, so `Stop` needs this mark to
    // subtract: 5000 here and 12000 at the end make a run of 7000.
    run.traffic_at_start = SessionManager::traffic_bytes();
    run.started = true;
    if (run.host_switch && host.statistics()) {
        // A second `Start` without a `Stop` between finds the object registered and only exports.
        if (!run.registered) {
            host.statistics()->register_object2(*this);
            run.registered = true;
        }
        // Has to follow the registration, because the export notifies the host only while
        // `registered` is set.
        run.export_previous_run(*this);
    }
    run.begin_join();
}

void P2pNetworkStat::Stop() {
    state& run = *state_;
    // A `Stop` without a `Start`, or a second one, must not write over the saved run.
    if (!std::exchange(run.started, false)) return;
    if (run.registered) {
        if (zr_statistics* statistics = host_services::instance().statistics()) statistics->unregister_object2(*this);
        run.registered = false;
    }
    run.at(slot::total_network_flow) = SessionManager::traffic_bytes() - run.traffic_at_start;
    write_stored(online_time_key, now_seconds() - run.session_start);
    // Unset counters are written as well, which replaces whatever an earlier run left under the
    // same key.
    for (const slot which : stored_order) write_stored(keys[static_cast<std::size_t>(which)], run.at(which));
    zrp2p::stat_data::instance().save();
}

void P2pNetworkStat::state::export_previous_run(const statistics_object& shown) {
    // Leaves the stored run as it is: it is neither sent nor marked unset.
    if (GetLocalNodeInfo().is_local_ssn) return;
    const std::uint64_t online_time = read_stored(online_time_key);
    // `Stop` writes the online time with each run, so unset means that no run is stored. A run of
    // 0 seconds is dropped too; beyond this line the online time can be a divisor.
    if (online_time == unset || online_time == 0) return mark_stored_unset();

    std::array<std::uint64_t, slot_count> stored{};
    for (const slot which : stored_order)
        stored[static_cast<std::size_t>(which)] = read_stored(keys[static_cast<std::size_t>(which)]);
    const auto value = [&stored](slot which) { return stored[static_cast<std::size_t>(which)]; };

    zr_statistics* statistics = host_services::instance().statistics();
    if (!statistics) return;
    data = statistics->create_data();
    data.set_section("p2p_network2_stat");
    data.set_u64(online_time_key, online_time);
    for (const slot which : exported_as_stored)
        if (value(which) != unset) data.set_u64(keys[static_cast<std::size_t>(which)], value(which));
    // Integer division, and an average of 0 is not sent: 1000 over 60 gives 16, while 50 over 60
    // gives 0 and leaves the key out. Only `count` is checked for `unset`, which is enough where
    // total and count are raised together.
    const auto set_average = [this](const char* key, std::uint64_t total, std::uint64_t count) {
        if (count == unset || count == 0) return;
        if (const std::uint64_t average = total / count; average != 0) data.set_u64(key, average);
    };
    // The divisor here is the online time, which says nothing about whether the flow was counted,
    // so the flow needs its own check.
    if (value(slot::total_network_flow) != unset)
        set_average("average_network_flow", value(slot::total_network_flow), online_time);
    set_average("average_get_sn_time", value(slot::get_sn_total_time), value(slot::get_sn_count));
    set_average("average_relay_get_sn_times", value(slot::relay_get_sn_total_times), value(slot::relay_get_sn_count));
    if (registered) statistics->notify_object(shown);
    // Emptied after the notification, so a later `export_values` does not show the old run.
    data = {};
}

void P2pNetworkStat::join_started() {
    state_->begin_join();
}

void P2pNetworkStat::get_sn_attempt() {
    if (!joined_already()) ++state_->counted(slot::get_sn_try_times);
}

// A mark and not a count: several failures during one join still leave 1.
void P2pNetworkStat::get_sn_failure() {
    if (!joined_already()) state_->counted(slot::get_sn_fail) = 1;
}

// Only the first call after `begin_join` measures; later ones find the slot set and change
// nothing. Joining within the same second gives 0, which is a measured value and is exported.
void P2pNetworkStat::joined() {
    if (state_->at(slot::join_net_time) == unset) state_->at(slot::join_net_time) = now_seconds() - state_->join_start;
}

void P2pNetworkStat::children_count(std::uint32_t level, std::uint32_t children) {
    static constexpr std::array by_level{slot::lv0_max_children, slot::lv1_max_children, slot::lv2_max_children,
                                         slot::lv3_max_children};
    // Levels 0 to 3 have a slot; a higher one is ignored.
    if (level >= by_level.size()) return;
    std::uint64_t& most = state_->at(by_level[level]);
    // `unset` is larger than ordinary counts, so without the first test no number of children
    // would ever replace it.
    if (most == unset || most < children) most = children;
}

// Raises count and total together, so that the pair is either set or unset as a whole when the
// export divides them.
void P2pNetworkStat::get_sn_done(std::uint32_t seconds) {
    ++state_->counted(slot::get_sn_count);
    state_->counted(slot::get_sn_total_time) += seconds;
}

void P2pNetworkStat::relayed_get_sn_done(std::uint32_t relay_times) {
    ++state_->counted(slot::relay_get_sn_count);
    state_->counted(slot::relay_get_sn_total_times) += relay_times;
}

std::string_view P2pNetworkStat::name() const {
    return "p2p_network2";
}

const statistics_data& P2pNetworkStat::export_values() {
    return state_->data;
}

void P2pNetworkStat::reset(std::uint32_t reason) {
    state& run = *state_;
    // Reasons other than 0 export on the first three calls and mark the stored run unset from the
    // fourth on. Reason 0 marks it at once and, as the test stops there, does not use up one of
    // the three.
    if (reason != 0 && ++run.export_count <= exports_on_reset)
        run.export_previous_run(*this);
    else
        mark_stored_unset();
}

} // namespace vantrel
