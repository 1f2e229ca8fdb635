// A field whose string holds one bencoded dictionary, as signalling commands describe peers:
//
//     visit("requestor", bencoded_dict{dict_entry{peer_key::peer_id, "requestor_peer_id", self.requestor_peer_id},
//                                      dict_entry{peer_key::ip, "requestor_ip", self.requestor_ip, dict_form::ipv4}});
//
// The dump shows each entry on a line of its own, under its own name.
#pragma once

#include "foundation/bencoding/codec.h"
#include "transfer/wire/field_kind.h"

#include <tuple>

namespace vantrel {

/// How a member stands in the dictionary.
enum class dict_form : std::uint8_t {
    plain, ///< a string as a string, a number as an integer
    /// An IPv4 address held in network order: the integer is its four bytes in memory read as a little-endian
    /// number, so that the first octet is the least significant byte (10.0.0.1 is 16777226).
    ipv4,
};

/// A string or an unsigned number, kept in a member of the command.
template <class Member>
concept dict_member =
    std::is_same_v<std::remove_const_t<Member>, std::string> || std::is_unsigned_v<std::remove_const_t<Member>>;

template <dict_member Member>
struct dict_entry {
    std::string_view key;
    std::string_view name; ///< in the dump
    Member& member;
    dict_form form = dict_form::plain;
};

template <class Member>
dict_entry(std::string_view, std::string_view, Member&) -> dict_entry<Member>;
template <class Member>
dict_entry(std::string_view, std::string_view, Member&, dict_form) -> dict_entry<Member>;

/// Refers to the members that one dictionary holds, for as long as one statement of `fields` runs.
template <dict_member... Member>
struct bencoded_dict {
    std::tuple<dict_entry<Member>...> entries;

    explicit bencoded_dict(dict_entry<Member>... each) : entries(each...) {}
};

namespace dict_detail {

std::uint32_t ipv4_to_integer(std::uint32_t network_order);
std::uint32_t ipv4_from_integer(std::int64_t integer);

/// The dictionary that `text` holds, or an empty one when it is no bencoding or holds something else.
bencoding::var::dict parse(std::string_view text);

template <class Member>
bencoding::var value_of(const dict_entry<Member>& entry) {
    if constexpr (std::is_unsigned_v<std::remove_const_t<Member>>)
        if (entry.form == dict_form::ipv4) return ipv4_to_integer(entry.member);
    return entry.member;
}

/// A missing key, or a value of the other kind, reads as empty or 0. A number keeps the low bits that fit.
template <class Member>
void assign(const dict_entry<Member>& entry, const bencoding::var::dict& dict) {
    const auto found = dict.find(entry.key);
    const bencoding::var* value = found == dict.end() ? nullptr : &found->second;
    if constexpr (std::is_same_v<Member, std::string>) {
        const auto* text = value ? value->get_if<std::string>() : nullptr;
        entry.member = text ? *text : std::string();
    } else {
        const auto* integer = value ? value->get_if<std::int64_t>() : nullptr;
        const std::int64_t number = integer ? *integer : 0;
        entry.member = static_cast<Member>(entry.form == dict_form::ipv4 ? ipv4_from_integer(number) : number);
    }
}

} // namespace dict_detail

/// Written with its keys in sorted order, whatever the order of the entries. Reading never fails on the text itself:
/// only a count that runs past the bytes is an error.
template <class... Member>
struct field_kind<bencoded_dict<Member...>> {
    using dict = bencoded_dict<Member...>;

    static std::string text(const dict& fields) {
        bencoding::var::dict entries;
        std::apply([&](const auto&... entry) { (entries.emplace(entry.key, dict_detail::value_of(entry)), ...); },
                   fields.entries);
        return bencoding::encode(entries);
    }

    static std::uint32_t size(const dict& fields) { return count_prefix_size + size32(text(fields)); }
    static void write(byte_writer& out, const dict& fields) { out.write_string(text(fields)); }

    static void read(byte_reader& in, const dict& fields) {
        const bencoding::var::dict entries = dict_detail::parse(in.read_string());
        std::apply([&](const auto&... entry) { (dict_detail::assign(entry, entries), ...); }, fields.entries);
    }

    static void dump(std::string& out, std::string_view /*name*/, const dict& fields) {
        std::apply([&](const auto&... entry) { (dump_entry(out, entry), ...); }, fields.entries);
    }

private:
    template <class Entry>
    static void dump_entry(std::string& out, const dict_entry<Entry>& entry) {
        if constexpr (std::is_same_v<std::remove_const_t<Entry>, std::string>)
            dump_line(out, entry.name, entry.member);
        else if (entry.form == dict_form::ipv4)
            dump_line(out, entry.name, std::to_string(dict_detail::ipv4_to_integer(entry.member)));
        else
            dump_line(out, entry.name, std::to_string(entry.member));
    }
};

} // namespace vantrel
