// The commands that nodes, SNs and the overlay's servers exchange. Each travels alone, with no length in front of it;
// its header is a version and a sequence number that nobody sets, the length of what follows the first 12 bytes, and
// the command id, which a receiver reads as the u16 at byte 12.
#pragma once

#include "overlay/wire/command_framing.h"
#include "overlay/wire/netid.h"

namespace vantrel::overlay {

using zr::component::format_stream::top_level_message;

enum class overlay_command_id : std::uint16_t {
    query_field = 256,
    query_all_field = 257,
    query_new_field = 258,
    query_field_resp = 259,
    get_sn = 260,
    get_sn_resp = 261,
    relay_get_sn = 262,
    relay_get_sn_resp = 263,
    handshake = 264,
    handshake_resp = 265,
    is_msg_need = 266,
    ping = 267,
    ping_resp = 268,
    promote = 269,
    promote_resp = 270,
    sn_join = 271,
    sn_quit = 272,
    is_msg_need_resp = 273,
    msg = 274,
    peer_cmd_statistic = 275,
    sn_statistic = 276,
    sn_state = 277,
    server_control = 278,
    quit = 279,
    change_sn = 280,
};

inline constexpr std::size_t command_id_offset = command_prefix_size;
inline constexpr std::size_t command_header_size = 14;

/// The header of every command. `IdField` is the type that the command declares for its id on the wire.
template <class Derived, overlay_command_id Id, class IdField = overlay_command_id>
struct overlay_command : top_level_message<Derived> {
    static constexpr overlay_command_id id = Id;

    std::uint32_t version{}, sequence{}, length{};
    IdField commandid = static_cast<IdField>(Id);

    static void fields(auto& self, auto& visit) {
        visit("version", self.version);
        visit("sequence", self.sequence);
        visit("length", self.length);
        visit("commandid", self.commandid);
    }

protected:
    overlay_command() = default;
};

/// From a node to the field-query server: which field do I belong to?
template <class Derived, overlay_command_id Id>
struct field_query : overlay_command<Derived, Id> {
    std::string peerid;
    ipport address;

    static void fields(auto& self, auto& visit) {
        overlay_command<Derived, Id>::fields(self, visit);
        visit("peerid", self.peerid);
        visit("ipport", self.address);
    }

protected:
    field_query() = default;
};

struct commandqueryfield final : field_query<commandqueryfield, overlay_command_id::query_field> {
    static constexpr std::string_view class_name = "commandqueryfield";
};

struct commandqueryallfield final : field_query<commandqueryallfield, overlay_command_id::query_all_field> {
    static constexpr std::string_view class_name = "commandqueryallfield";
};

struct commandquerynewfield final : overlay_command<commandquerynewfield, overlay_command_id::query_new_field> {
    static constexpr std::string_view class_name = "commandquerynewfield";

    repeated_ptr_field<intarray> myoldfield;

    static void fields(auto& self, auto& visit) {
        overlay_command::fields(self, visit);
        visit("myoldfield", self.myoldfield);
    }
};

struct commandqueryfieldresp final : overlay_command<commandqueryfieldresp, overlay_command_id::query_field_resp> {
    static constexpr std::string_view class_name = "commandqueryfieldresp";

    repeated_ptr_field<intarray> yourfieldinfo;

    static void fields(auto& self, auto& visit) {
        overlay_command::fields(self, visit);
        visit("yourfieldinfo", self.yourfieldinfo);
    }
};

struct commandgetsn final : overlay_command<commandgetsn, overlay_command_id::get_sn> {
    static constexpr std::string_view class_name = "commandgetsn";

    netid requestnetid;
    repeated_ptr_field<netid> unusablesn;

    static void fields(auto& self, auto& visit) {
        overlay_command::fields(self, visit);
        visit("requestnetid", self.requestnetid);
        visit("unusablesn", self.unusablesn);
    }
};

struct commandgetsnresp final : overlay_command<commandgetsnresp, overlay_command_id::get_sn_resp> {
    static constexpr std::string_view class_name = "commandgetsnresp";

    std::uint8_t result{};
    netid requestnetid;
    repeated_ptr_field<netid> requestsn;

    static void fields(auto& self, auto& visit) {
        overlay_command::fields(self, visit);
        visit("result", self.result);
        visit("requestnetid", self.requestnetid);
        visit("requestsn", self.requestsn);
    }
};

struct commandrelaygetsn final : overlay_command<commandrelaygetsn, overlay_command_id::relay_get_sn> {
    static constexpr std::string_view class_name = "commandrelaygetsn";

    netid requestnetid;
    repeated_ptr_field<netid> unusablesn;
    std::uint8_t relaytimes{};

    static void fields(auto& self, auto& visit) {
        overlay_command::fields(self, visit);
        visit("requestnetid", self.requestnetid);
        visit("unusablesn", self.unusablesn);
        visit("relaytimes", self.relaytimes);
    }
};

/// The only command whose id is a u32 on the wire, so its body starts at byte 16.
struct commandrelaygetsnresp final
    : overlay_command<commandrelaygetsnresp, overlay_command_id::relay_get_sn_resp, std::uint32_t> {
    static constexpr std::string_view class_name = "commandrelaygetsnresp";

    std::uint8_t result{};
    netid requestnetid;
    repeated_ptr_field<netid> requestsn;
    std::uint8_t relaytimes{};

    static void fields(auto& self, auto& visit) {
        overlay_command::fields(self, visit);
        visit("result", self.result);
        visit("requestnetid", self.requestnetid);
        visit("requestsn", self.requestsn);
        visit("relaytimes", self.relaytimes);
    }
};

struct commandhandshake final : overlay_command<commandhandshake, overlay_command_id::handshake> {
    static constexpr std::string_view class_name = "commandhandshake";

    std::uint8_t capability{};
    std::uint16_t bandwidth{};
    netid mynetid;
    repeated_ptr_field<signinfo> neighborsnsign;
    std::uint32_t myhashtype{};
    std::string mypublickey;
    std::string mymodulus;
    std::uint16_t tcpport{};

    static void fields(auto& self, auto& visit) {
        overlay_command::fields(self, visit);
        visit("capability", self.capability);
        visit("bandwidth", self.bandwidth);
        visit("mynetid", self.mynetid);
        visit("neighborsnsign", self.neighborsnsign);
        visit("myhashtype", self.myhashtype);
        visit("mypublickey", self.mypublickey);
        visit("mymodulus", self.mymodulus);
        visit("tcpport", self.tcpport);
    }
};

struct commandhandshakeresp final : overlay_command<commandhandshakeresp, overlay_command_id::handshake_resp> {
    static constexpr std::string_view class_name = "commandhandshakeresp";

    std::uint8_t result{};
    std::uint8_t capability{};
    std::uint8_t bandwidth{};
    netid mynetid;
    netid yournetid;
    repeated_ptr_field<netid> yoursn;
    repeated_ptr_field<netid> yoursibling;
    std::uint32_t myhashtype{};
    std::string mymodulus;

    static void fields(auto& self, auto& visit) {
        overlay_command::fields(self, visit);
        visit("result", self.result);
        visit("capability", self.capability);
        visit("bandwidth", self.bandwidth);
        visit("mynetid", self.mynetid);
        visit("yournetid", self.yournetid);
        visit("yoursn", self.yoursn);
        visit("yoursibling", self.yoursibling);
        visit("myhashtype", self.myhashtype);
        visit("mymodulus", self.mymodulus);
    }
};

/// An offer (266) or a request (273) of overlay messages by id.
template <class Derived, overlay_command_id Id>
struct message_ids_command : overlay_command<Derived, Id> {
    repeated_field<std::uint32_t> msgid;

    static void fields(auto& self, auto& visit) {
        overlay_command<Derived, Id>::fields(self, visit);
        visit("msgid", self.msgid);
    }

protected:
    message_ids_command() = default;
};

struct commandismsgneed final : message_ids_command<commandismsgneed, overlay_command_id::is_msg_need> {
    static constexpr std::string_view class_name = "commandismsgneed";
};

struct commandismsgneedresp final : message_ids_command<commandismsgneedresp, overlay_command_id::is_msg_need_resp> {
    static constexpr std::string_view class_name = "commandismsgneedresp";
};

struct commandping final : overlay_command<commandping, overlay_command_id::ping> {
    static constexpr std::string_view class_name = "commandping";

    std::uint8_t capability{};
    std::uint16_t bandwidthvalue{};
    overlay::netid netid;
    std::uint8_t needsnlist{};
    std::uint8_t needsibilinglist{};
    overlay::netid beginnetid;
    std::uint8_t needsncache{};

    static void fields(auto& self, auto& visit) {
        overlay_command::fields(self, visit);
        visit("capability", self.capability);
        visit("bandwidthvalue", self.bandwidthvalue);
        visit("netid", self.netid);
        visit("needsnlist", self.needsnlist);
        visit("needsibilinglist", self.needsibilinglist);
        visit("beginnetid", self.beginnetid);
        visit("needsncache", self.needsncache);
    }
};

struct commandpingresp final : overlay_command<commandpingresp, overlay_command_id::ping_resp> {
    static constexpr std::string_view class_name = "commandpingresp";

    std::uint8_t capability{};
    std::uint8_t bandwidth{};
    netid mynetid;
    repeated_ptr_field<netid> yoursnlist;
    repeated_ptr_field<netid> yoursibilinglist;
    std::uint8_t sibilingfinish{};
    repeated_ptr_field<netid> sncache;

    static void fields(auto& self, auto& visit) {
        overlay_command::fields(self, visit);
        visit("capability", self.capability);
        visit("bandwidth", self.bandwidth);
        visit("mynetid", self.mynetid);
        visit("yoursnlist", self.yoursnlist);
        visit("yoursibilinglist", self.yoursibilinglist);
        visit("sibilingfinish", self.sibilingfinish);
        visit("sncache", self.sncache);
    }
};

struct commandpromote final : overlay_command<commandpromote, overlay_command_id::promote> {
    static constexpr std::string_view class_name = "commandpromote";

    std::uint8_t yournewlevel{};
    repeated_ptr_field<netid> yourparentsn;
    repeated_ptr_field<signinfo> sign;

    static void fields(auto& self, auto& visit) {
        overlay_command::fields(self, visit);
        visit("yournewlevel", self.yournewlevel);
        visit("yourparentsn", self.yourparentsn);
        visit("sign", self.sign);
    }
};

struct commandpromoteresp final : overlay_command<commandpromoteresp, overlay_command_id::promote_resp> {
    static constexpr std::string_view class_name = "commandpromoteresp";

    std::uint8_t result{};

    static void fields(auto& self, auto& visit) {
        overlay_command::fields(self, visit);
        visit("result", self.result);
    }
};

/// An SN that joins (271) or leaves (272) the level-0 siblings.
template <class Derived, overlay_command_id Id>
struct sn_membership_command : overlay_command<Derived, Id> {
    overlay::netid netid;

    static void fields(auto& self, auto& visit) {
        overlay_command<Derived, Id>::fields(self, visit);
        visit("netid", self.netid);
    }

protected:
    sn_membership_command() = default;
};

struct commandsnjoin final : sn_membership_command<commandsnjoin, overlay_command_id::sn_join> {
    static constexpr std::string_view class_name = "commandsnjoin";
};

struct commandsnquit final : sn_membership_command<commandsnquit, overlay_command_id::sn_quit> {
    static constexpr std::string_view class_name = "commandsnquit";
};

struct commandmsg final : overlay_command<commandmsg, overlay_command_id::msg> {
    static constexpr std::string_view class_name = "commandmsg";

    repeated_ptr_field<intarray> receiver;
    std::uint32_t msgid{};
    std::uint16_t msgtype{};
    std::uint32_t expiretime{};
    std::string msg;
    std::string sign;

    static void fields(auto& self, auto& visit) {
        overlay_command::fields(self, visit);
        visit("receiver", self.receiver);
        visit("msgid", self.msgid);
        visit("msgtype", self.msgtype);
        visit("expiretime", self.expiretime);
        visit("msg", self.msg);
        visit("sign", self.sign);
    }
};

struct commandpeercmdstatistic final
    : overlay_command<commandpeercmdstatistic, overlay_command_id::peer_cmd_statistic> {
    static constexpr std::string_view class_name = "commandpeercmdstatistic";

    netid mynetid;
    repeated_ptr_field<overlay::cmdstatistic> cmdstatistic;

    static void fields(auto& self, auto& visit) {
        overlay_command::fields(self, visit);
        visit("mynetid", self.mynetid);
        visit("cmdstatistic", self.cmdstatistic);
    }
};

struct commandsnstatistic final : overlay_command<commandsnstatistic, overlay_command_id::sn_statistic> {
    static constexpr std::string_view class_name = "commandsnstatistic";

    netid mynetid;
    std::uint32_t starttime{}, endtime{};
    std::uint32_t recvcmdnum{};
    std::uint64_t recvcmdbyte{};
    std::uint32_t sendcmdnum{};
    std::uint64_t sendcmdbyte{};
    std::uint32_t getpeersncmdnum{}, sncachehitnum{}, successgetsnnum{}, queryservicecmdnum{}, queryservicesucnum{};
    std::uint32_t relaycmdnum{};
    std::uint64_t relaycmdbyte{};
    std::uint32_t relayrespcmdnum{};

    static void fields(auto& self, auto& visit) {
        overlay_command::fields(self, visit);
        visit("mynetid", self.mynetid);
        visit("starttime", self.starttime);
        visit("endtime", self.endtime);
        visit("recvcmdnum", self.recvcmdnum);
        visit("recvcmdbyte", self.recvcmdbyte);
        visit("sendcmdnum", self.sendcmdnum);
        visit("sendcmdbyte", self.sendcmdbyte);
        visit("getpeersncmdnum", self.getpeersncmdnum);
        visit("sncachehitnum", self.sncachehitnum);
        visit("successgetsnnum", self.successgetsnnum);
        visit("queryservicecmdnum", self.queryservicecmdnum);
        visit("queryservicesucnum", self.queryservicesucnum);
        visit("relaycmdnum", self.relaycmdnum);
        visit("relaycmdbyte", self.relaycmdbyte);
        visit("relayrespcmdnum", self.relayrespcmdnum);
    }
};

struct commandsnstate final : overlay_command<commandsnstate, overlay_command_id::sn_state> {
    static constexpr std::string_view class_name = "commandsnstate";

    netid mynetid;
    repeated_ptr_field<netid> parentnetid;
    std::uint32_t childrennum{};

    static void fields(auto& self, auto& visit) {
        overlay_command::fields(self, visit);
        visit("mynetid", self.mynetid);
        visit("parentnetid", self.parentnetid);
        visit("childrennum", self.childrennum);
    }
};

struct commandservercontrol final : overlay_command<commandservercontrol, overlay_command_id::server_control> {
    static constexpr std::string_view class_name = "commandservercontrol";

    std::uint8_t yoursnlevel{};
    repeated_ptr_field<netid> promoteother;
    std::uint8_t degradeyourself{};
    repeated_ptr_field<netid> changeyournetid;
    repeated_ptr_field<netid> blacklistnetid;
    std::uint8_t keepalive{};
    std::uint32_t nextconnectinterval{};

    static void fields(auto& self, auto& visit) {
        overlay_command::fields(self, visit);
        visit("yoursnlevel", self.yoursnlevel);
        visit("promoteother", self.promoteother);
        visit("degradeyourself", self.degradeyourself);
        visit("changeyournetid", self.changeyournetid);
        visit("blacklistnetid", self.blacklistnetid);
        visit("keepalive", self.keepalive);
        visit("nextconnectinterval", self.nextconnectinterval);
    }
};

struct commandquit final : overlay_command<commandquit, overlay_command_id::quit> {
    static constexpr std::string_view class_name = "commandquit";

    repeated_ptr_field<netid> yoursn;

    static void fields(auto& self, auto& visit) {
        overlay_command::fields(self, visit);
        visit("yoursn", self.yoursn);
    }
};

struct commandchangesn final : overlay_command<commandchangesn, overlay_command_id::change_sn> {
    static constexpr std::string_view class_name = "commandchangesn";

    repeated_ptr_field<netid> yoursnlist;

    static void fields(auto& self, auto& visit) {
        overlay_command::fields(self, visit);
        visit("yoursnlist", self.yoursnlist);
    }
};

// The hand-written dumps for the log: the class name and "=", then one item on each line.
std::string dump(const commandgetsn& command);
std::string dump(const commandgetsnresp& command);
std::string dump(const commandrelaygetsn& command);
std::string dump(const commandrelaygetsnresp& command);
std::string dump(const commandhandshake& command);
std::string dump(const commandhandshakeresp& command);
std::string dump(const commandping& command);
std::string dump(const commandpingresp& command);
std::string dump(const commandpromote& command);
std::string dump(const commandquit& command);
std::string dump(const commandchangesn& command);
std::string dump(const commandsnjoin& command);
std::string dump(const commandsnquit& command);

/// Builds every message class's descriptor and reflection, so that none is built later on another thread's first use.
void register_overlay_messages();

} // namespace vantrel::overlay
