// The super nodes this process has heard of, each dropped when nobody has mentioned it for 100 seconds. Lookups and
// the node's answers choose SNs from it, joins take their first addresses from it, and each flush turns it into the
// settings record's list of recently used SN addresses. It also holds the address and peer id of the overlay's
// super SN. Framework thread only.
#pragma once

#include "foundation/async/timeout_handler.h"
#include "overlay/wire/netid.h"

#include <map>
#include <set>
#include <vector>

namespace vantrel {

using overlay::intarray;
using overlay::ipport;
using overlay::netid;

class SnCache final : public timeout_handler {
public:
    enum timer : std::uint32_t { clear_outdated_timer = 0, flush_timer = 1 };

    static constexpr std::chrono::seconds entry_lifetime{100};
    static constexpr std::size_t flushed_addresses = 5;

    static constexpr int added = 0;
    static constexpr int not_added = -1;

    struct Entry {
        netid id;
        std::uint32_t time = 0; ///< seconds
        std::uint32_t key = 0;  ///< of its peer id
    };

    /// Made on first use; `destroy` flushes it once more.
    static SnCache& Instance();
    static void destroy();

    /// Arms both timers from the settings record and starts the address map with its recently used addresses.
    SnCache();
    ~SnCache() override;

    /// `added` for a new entry, `not_added` for a refreshed one or for a netid without exactly one address. Before a
    /// leaf has joined it keeps nothing, yet answers `added`.
    int Add(const netid& id);
    /// 0 when an entry went, -1 when none did. The local SSN never removes the SSN itself.
    int Remove(const netid& id);

    /// False when no entry has the node key and this process is no SN for it. Else `out` gets up to `n` of its entries
    /// that `excluded` lacks, in their order.
    bool Select(const intarray& key, std::set<netid>& out, const std::set<netid>& excluded, std::size_t n) const;
    /// The up to `n` entries of the SNs above `id` that are nearest to it on the ring, nearest first; false when this
    /// process is no SN for them.
    bool SelectNearest(const netid& id, std::vector<netid>& out, std::size_t n) const;
    /// Up to `n` SNs in other fields: first those that differ from `id` at position 1, then at 2, then at 3.
    void SelectRelated(const netid& id, std::vector<netid>& out, std::size_t n) const;
    /// Appends the remembered addresses that `addresses` lacks, other than the own one; only for a node with one.
    void RecentAddresses(std::vector<ipport>& addresses) const;
    /// Always on the local SSN; else when this process is an SN of that node key.
    bool IsSnFor(const intarray& key) const;

    const ipport& ssn_address() const { return ssn_address_; }
    void set_ssn_address(const ipport& address) { ssn_address_ = address; }
    const std::string& ssn_peer_id() const { return ssn_peer_id_; }
    void set_ssn_peer_id(std::string peer_id) { ssn_peer_id_ = std::move(peer_id); }

    const std::multimap<intarray, Entry>& entries() const { return entries_; }

private:
    struct RememberedAddress {
        std::uint32_t time = 0;
        ipport address;
    };

    void on_timeout(std::uint32_t fired) override;
    void clear_outdated();
    /// The SNs' first addresses, from the entries.
    void rebuild_addresses();
    /// Up to 5 addresses for the store: of the own field first, then of the nearest fields, then any but the SSN's.
    std::set<ipport> choose_addresses() const;
    void flush();

    std::multimap<intarray, Entry> entries_;
    ipport ssn_address_;
    std::string ssn_peer_id_;
    std::map<ipport, RememberedAddress> addresses_;
};

} // namespace vantrel
