// The records that the overlay's commands share: a node's identity, its addresses, field lists, and the statistics and
// signature records. Field lists and addresses come from peers, so every index operation is for indexes that the
// caller has checked against the size.
#pragma once

#include "foundation/format_stream/typed_message.h"

#include <string>

namespace vantrel::overlay {

using zr::component::format_stream::embedded_message;
using zr::component::format_stream::repeated_field;
using zr::component::format_stream::repeated_ptr_field;

/// One address of a node. The ip is in network order: its bytes in memory are those of the dotted form.
struct ipport final : embedded_message<ipport> {
    static constexpr std::string_view class_name = "ipport";

    std::uint32_t ip{};
    std::uint16_t port{}; ///< UDP
    std::uint16_t tcpport{};

    ipport() = default;
    ipport(std::uint32_t address, std::uint16_t udp_port, std::uint16_t tcp_port)
        : ip(address), port(udp_port), tcpport(tcp_port) {}

    static void fields(auto& self, auto& visit) {
        visit("ip", self.ip);
        visit("port", self.port);
        visit("tcpport", self.tcpport);
    }

    friend bool operator==(const ipport& a, const ipport& b) {
        return a.ip == b.ip && a.port == b.port && a.tcpport == b.tcpport;
    }
    /// By the stored ip value as a number, then the UDP port, then the TCP port.
    friend bool operator<(const ipport& a, const ipport& b);
};

/// A list of numbers, mostly a field list: the path of fields from the top of the overlay.
struct intarray final : embedded_message<intarray> {
    static constexpr std::string_view class_name = "intarray";

    repeated_field<std::uint32_t> entries;

    intarray() = default;
    intarray(std::initializer_list<std::uint32_t> values) : entries(values) {}

    static void fields(auto& self, auto& visit) { visit("aint", self.entries); }

    void add_aint(std::uint32_t value) { entries.push_back(value); }
    std::size_t aint_size() const { return entries.size(); }
    std::uint32_t aint(std::size_t index) const { return entries[index]; }
    void clear_aint() { entries.clear(); }

    /// Not longer than `other` and equal to it on its own length. An empty list is a prefix of every list.
    bool is_prefix_of(const intarray& other) const;
    bool starts_with(const intarray& other) const { return other.is_prefix_of(*this); }

    friend bool operator==(const intarray& a, const intarray& b);
    /// The shorter list first; lists of one length by their first differing entry.
    friend bool operator<(const intarray& a, const intarray& b);
};

/// A node's identity in the overlay. A leaf has as many fields as its level, an SN has more.
struct netid final : embedded_message<netid> {
    static constexpr std::string_view class_name = "netid";

    repeated_field<std::uint32_t> field;
    std::uint8_t level{};
    std::string peerid;
    repeated_ptr_field<overlay::ipport> addresses;

    static void fields(auto& self, auto& visit) {
        visit("field", self.field);
        visit("level", self.level);
        visit("peerid", self.peerid);
        visit("ipport", self.addresses);
    }

    std::size_t ipport_size() const { return addresses.size(); }
    const overlay::ipport& ipport(std::size_t index) const { return addresses[index]; }
    void clear_ipports() { addresses.clear(); }
    void add_ipport(const overlay::ipport& address) { addresses.push_back(address); }
    bool has_single_ipport() const { return addresses.size() == 1; }

    /// The node key: the first level + 1 fields, or all of them when there are fewer.
    intarray fields_to_level() const;
    intarray all_fields() const;
    /// The parent's field list: the whole list when its length equals the level, else the first
    /// min(length - 1, level) entries.
    intarray parent_fields() const;
    /// The size of the encoded body, without the length in front of it.
    std::size_t encoded_size() const;

    /// Compares a single address by ip and UDP port only, and several addresses not at all.
    friend bool operator==(const netid& a, const netid& b);
    /// For ordered maps and sets: by peer id, the number of addresses, a single differing address, then the node key.
    friend bool operator<(const netid& a, const netid& b);
};

/// A relay SN and the range of big field ids that it serves.
struct relaysninfo final : embedded_message<relaysninfo> {
    static constexpr std::string_view class_name = "relaysninfo";

    netid relay_sn;
    std::uint32_t first_bigfieldid{};
    std::uint32_t second_bigfieldid{};

    static void fields(auto& self, auto& visit) {
        visit("relay_sn", self.relay_sn);
        visit("first_bigfieldid", self.first_bigfieldid);
        visit("second_bigfieldid", self.second_bigfieldid);
    }
};

/// The counters of one command id over a period.
struct cmdstatistic final : embedded_message<cmdstatistic> {
    static constexpr std::string_view class_name = "cmdstatistic";

    std::uint16_t commandid{};
    std::uint32_t sendnum{}, sendbyte{}, recvnum{}, recvbyte{}, respmicrosecond{}, starttime{}, endtime{};

    static void fields(auto& self, auto& visit) {
        visit("commandid", self.commandid);
        visit("sendnum", self.sendnum);
        visit("sendbyte", self.sendbyte);
        visit("recvnum", self.recvnum);
        visit("recvbyte", self.recvbyte);
        visit("respmicrosecond", self.respmicrosecond);
        visit("starttime", self.starttime);
        visit("endtime", self.endtime);
    }
};

/// A signer and its signature. The wire's field name is spelt "singer".
struct signinfo final : embedded_message<signinfo> {
    static constexpr std::string_view class_name = "signinfo";

    netid singer;
    std::string signstr;

    static void fields(auto& self, auto& visit) {
        visit("singer", self.singer);
        visit("signstr", self.signstr);
    }
};

/// The dotted form of an address in network order.
std::string dotted_ip(std::uint32_t address);

// The log's dumps of the records.
std::string dump(const ipport& address);  ///< "1.2.3.4:15555,5688"
std::string dump(const intarray& values); ///< "[ 7 3 ]"
std::string dump(const netid& id);        ///< "netid={[1.2],1,ABC,[1.2.3.4,15555,5688 ]}"
std::string dump(const relaysninfo& info);

} // namespace vantrel::overlay
