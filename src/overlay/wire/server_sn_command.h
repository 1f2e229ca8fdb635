// The commands between a node and a server SN, over a stream: a 14-byte header and a body. A whole command is 12 bytes
// and then `length` more, so a reader takes the first 12 bytes and knows how many follow.
#pragma once

#include "overlay/wire/command_framing.h"
#include "overlay/wire/netid.h"
#include "transfer/wire/wire_message.h"

#include <memory>
#include <optional>
#include <vector>

namespace vantrel {

enum class server_sn_command_id : std::uint16_t {
    session_packed = 100,
    get_config = 101,
    get_config_resp = 102,
    login = 103,
    logout = 105,
    config_update = 108,
    get_address_by_host_name_resp = 110,
    keepalive = 111,
};

/// Maps the big field ids from `low` to `high`, both included, to `domain`.
struct domain_record {
    std::uint32_t low{};
    std::uint32_t high{};
    std::uint32_t domain{};

    bool contains(std::uint32_t big_field_id) const { return low <= big_field_id && big_field_id <= high; }
    friend bool operator==(const domain_record&, const domain_record&) = default;
};

/// The header is written by `encode`, which sets `length` from the body, and read by `decode`.
class SsnBaseCmd : public wire_message {
public:
    static constexpr std::uint32_t current_version = 100;
    static constexpr std::uint32_t header_size = 14;
    /// The bytes in front of the length field's count: version, sequence and the length itself.
    static constexpr std::uint32_t prefix_size = overlay::command_prefix_size;
    /// `length` counts the id and the body.
    static constexpr std::uint32_t id_size = 2;

    std::uint32_t size() const { return header_size + body_size(); }
    /// The number of bytes written. Throws codec_error when the buffer is too short.
    std::uint32_t encode(mutable_bytes buffer);
    /// Throws codec_error when the bytes end early; the fields read so far keep their new values.
    void decode(const_bytes bytes);

    std::uint32_t version = current_version;
    std::uint32_t sequence = 0;
    std::uint32_t length = 0;
    server_sn_command_id id;
    /// Set by the factories when the bytes ended inside the body: the fields behind that point kept their defaults.
    bool ended_early = false;

protected:
    SsnBaseCmd(server_sn_command_id command, std::uint32_t command_sequence)
        : sequence(command_sequence), id(command) {}
};

// Every command takes its sequence from the caller, who draws the overlay's next unique id.

/// Carries a message of the transfer layer to or from a server SN, opaque to the stream.
struct commandsessionpacked final : listed_fields<commandsessionpacked, SsnBaseCmd> {
    std::string data;

    static void fields(auto& self, auto& visit) { visit("data", self.data); }

    explicit commandsessionpacked(std::uint32_t command_sequence = 0, std::string payload = {})
        : listed_fields(server_sn_command_id::session_packed, command_sequence), data(std::move(payload)) {}

    void dump(std::string& out) const override;
};

/// Asks the configuration host for lists newer than the versions given.
struct commandgetconfig final : listed_fields<commandgetconfig, SsnBaseCmd> {
    std::string peerid;
    std::uint16_t serversn_version{};
    std::uint16_t relaysn_version{};

    static void fields(auto& self, auto& visit) {
        visit("m_peerid", self.peerid);
        visit("m_serversn_version", self.serversn_version);
        visit("m_relaysn_version", self.relaysn_version);
    }

    explicit commandgetconfig(std::uint32_t command_sequence = 0, std::string own_peerid = {},
                              std::uint16_t serversn = 0, std::uint16_t relaysn = 0)
        : listed_fields(server_sn_command_id::get_config, command_sequence),
          peerid(std::move(own_peerid)),
          serversn_version(serversn),
          relaysn_version(relaysn) {}
};

/// The lists of server SNs and relay SNs with their domain tables. Nothing follows a result other than 0.
struct commandgetconfigresp final : listed_fields<commandgetconfigresp, SsnBaseCmd> {
    std::uint8_t result{};
    std::uint16_t serversn_version{};
    std::vector<overlay::netid> serversn_list;
    std::vector<domain_record> serversn_domain;
    std::uint16_t relaysn_version{};
    std::vector<overlay::relaysninfo> relaysn_list;
    std::vector<domain_record> relaysn_domain;

    static void fields(auto& self, auto& visit) {
        visit("m_result", self.result);
        if (self.result != 0) return;
        visit("m_serversn_version", self.serversn_version);
        visit("m_serversn_list", self.serversn_list);
        visit("m_serversn_domain", self.serversn_domain);
        visit("m_relaysn_version", self.relaysn_version);
        visit("m_relaysn_list", self.relaysn_list);
        visit("m_relaysn_domain", self.relaysn_domain);
    }

    explicit commandgetconfigresp(std::uint32_t command_sequence = 0)
        : listed_fields(server_sn_command_id::get_config_resp, command_sequence) {}

    void dump(std::string& out) const override;
};

/// Announces the node to a server SN. The trailing text is sent empty.
struct commandlogin final : listed_fields<commandlogin, SsnBaseCmd> {
    overlay::netid netid;
    std::uint16_t serversn_version{};
    std::uint16_t relaysn_version{};
    std::string reserved;

    static void fields(auto& self, auto& visit) {
        visit("m_netid", self.netid);
        visit("m_serversn_version", self.serversn_version);
        visit("m_relaysn_version", self.relaysn_version);
        visit(not_dumped, self.reserved);
    }

    explicit commandlogin(std::uint32_t command_sequence = 0, overlay::netid own = {}, std::uint16_t serversn = 0,
                          std::uint16_t relaysn = 0)
        : listed_fields(server_sn_command_id::login, command_sequence),
          netid(std::move(own)),
          serversn_version(serversn),
          relaysn_version(relaysn) {}

    void dump(std::string& out) const override;
};

struct commandlogout final : listed_fields<commandlogout, SsnBaseCmd> {
    overlay::netid netid;

    static void fields(auto& self, auto& visit) { visit("m_netid", self.netid); }

    explicit commandlogout(std::uint32_t command_sequence = 0, overlay::netid own = {})
        : listed_fields(server_sn_command_id::logout, command_sequence), netid(std::move(own)) {}

    void dump(std::string& out) const override;
};

/// Tells a node the current versions of the lists, so that it asks for them when its own are older.
struct commandconfigupdate final : listed_fields<commandconfigupdate, SsnBaseCmd> {
    std::uint16_t ssn_version{};
    std::uint16_t rsn_version{};

    static void fields(auto& self, auto& visit) {
        visit("m_ssnVersion", self.ssn_version);
        visit("m_rsnVersion", self.rsn_version);
    }

    explicit commandconfigupdate(std::uint32_t command_sequence = 0, std::uint16_t serversn = 0,
                                 std::uint16_t relaysn = 0)
        : listed_fields(server_sn_command_id::config_update, command_sequence),
          ssn_version(serversn),
          rsn_version(relaysn) {}
};

struct commandgetaddressbyhostnameresp final : listed_fields<commandgetaddressbyhostnameresp, SsnBaseCmd> {
    std::uint8_t result{};
    std::vector<overlay::netid> netid_list;

    static void fields(auto& self, auto& visit) {
        visit("m_result", self.result);
        if (self.result == 0) visit("m_netidList", self.netid_list);
    }

    explicit commandgetaddressbyhostnameresp(std::uint32_t command_sequence = 0)
        : listed_fields(server_sn_command_id::get_address_by_host_name_resp, command_sequence) {}

    void dump(std::string& out) const override;
};

struct commandkeepalive final : listed_fields<commandkeepalive, SsnBaseCmd> {
    static void fields(auto& /*self*/, auto& /*visit*/) {}

    explicit commandkeepalive(std::uint32_t command_sequence = 0)
        : listed_fields(server_sn_command_id::keepalive, command_sequence) {}
};

/// The u16 at offset 12, or nothing for fewer than 14 bytes.
std::optional<server_sn_command_id> peek_server_sn_command_id(const_bytes bytes);

/// The command that a node receives (100, 102, 108 or 110), decoded from the whole buffer. Null for fewer than 14 bytes
/// or another id. A body that ends early still gives its command, with `ended_early` set.
std::unique_ptr<SsnBaseCmd> make_server_sn_command(const_bytes bytes);

/// The same for the commands that a server SN receives (100, 101, 103, 105 and 111).
std::unique_ptr<SsnBaseCmd> make_command_from_node(const_bytes bytes);

/// The bytes of a whole command as it goes on the stream.
std::vector<std::uint8_t> encode_server_sn_command(SsnBaseCmd& command);

/// "[low-high], domain"
std::string dump(const domain_record& record);

/// A netid nested in a command body: the size of what follows, then the fields of the netid.
template <>
struct field_kind<overlay::netid> {
    /// Size prefix, field count, level, peer id length, address count.
    static constexpr std::uint32_t least_size = 4 + 4 + 1 + 4 + 4;

    static std::uint32_t size(const overlay::netid& id) { return 4 + static_cast<std::uint32_t>(id.encoded_size()); }
    static void write(byte_writer& out, const overlay::netid& id);
    static void read(byte_reader& in, overlay::netid& id);
    static std::string text(const overlay::netid& id) { return overlay::dump(id); }
    static void dump(std::string& out, std::string_view name, const overlay::netid& id) {
        dump_line(out, name, text(id));
    }
};

template <>
struct field_kind<domain_record> {
    static constexpr std::uint32_t least_size = 16;

    static std::uint32_t size(const domain_record& /*record*/) { return least_size; }
    static void write(byte_writer& out, const domain_record& record);
    static void read(byte_reader& in, domain_record& record);
    static std::string text(const domain_record& record) { return dump(record); }
};

template <>
struct field_kind<overlay::relaysninfo> {
    static constexpr std::uint32_t least_size = 4 + field_kind<overlay::netid>::least_size + 8;

    static std::uint32_t size(const overlay::relaysninfo& info) {
        return 4 + field_kind<overlay::netid>::size(info.relay_sn) + 8;
    }
    static void write(byte_writer& out, const overlay::relaysninfo& info);
    static void read(byte_reader& in, overlay::relaysninfo& info);
    static std::string text(const overlay::relaysninfo& info) { return overlay::dump(info); }
};

/// A u32 count and that many items. A count that the bytes left cannot hold fails at once, before anything is kept.
template <class Item>
struct field_kind<std::vector<Item>> {
    static std::uint32_t size(const std::vector<Item>& items) {
        std::uint32_t total = count_prefix_size;
        for (const Item& item : items) total += field_kind<Item>::size(item);
        return total;
    }
    static void write(byte_writer& out, const std::vector<Item>& items) {
        out.write_u32(size32(items));
        for (const Item& item : items) field_kind<Item>::write(out, item);
    }
    static void read(byte_reader& in, std::vector<Item>& items) {
        const std::uint32_t count = in.read_u32();
        if (count > in.current().size() / field_kind<Item>::least_size)
            throw codec_error("buffer is insufficient to read!");
        std::vector<Item> read_items(count);
        for (Item& item : read_items) field_kind<Item>::read(in, item);
        items = std::move(read_items);
    }
    /// "name:" and then one item a line.
    static void dump(std::string& out, std::string_view name, const std::vector<Item>& items) {
        out.append(name).append(":\n");
        for (const Item& item : items) out.append(field_kind<Item>::text(item)).push_back('\n');
    }
};

} // namespace vantrel
