#pragma once

#include "transfer/wire/byte_stream.h"

namespace vantrel {

/// How a field of type T is measured, written, read and dumped. A new kind of field is one more specialisation. T may
/// be a view that refers to several members, made on the spot in the list of fields.
template <class T>
struct field_kind;

template <class Field>
using kind_of = field_kind<std::remove_cvref_t<Field>>;

inline void dump_line(std::string& out, std::string_view name, std::string_view value) {
    out.append(name).append(" = ").append(value).push_back('\n');
}

template <wire_scalar T>
struct field_kind<T> {
    static std::uint32_t size(T /*value*/) { return sizeof(T); }
    static void write(byte_writer& out, T value) { out.write(value); }
    static void read(byte_reader& in, T& value) { value = in.read<T>(); }
    static void dump(std::string& out, std::string_view name, T value) {
        if constexpr (std::is_enum_v<T>)
            dump_line(out, name, std::to_string(static_cast<std::underlying_type_t<T>>(value)));
        else
            dump_line(out, name, std::to_string(value));
    }
};

/// The count in front of a string or a bit map.
inline constexpr std::uint32_t count_prefix_size = sizeof(std::uint32_t);

template <>
struct field_kind<std::string> {
    static std::uint32_t size(const std::string& text) { return count_prefix_size + size32(text); }
    static void write(byte_writer& out, const std::string& text) { out.write_string(text); }
    static void read(byte_reader& in, std::string& text) { text = in.read_string(); }
    static void dump(std::string& out, std::string_view name, const std::string& text) { dump_line(out, name, text); }
};

template <>
struct field_kind<xbitmap> {
    static std::uint32_t size(const xbitmap& map) { return count_prefix_size + size32(map.bytes()); }
    static void write(byte_writer& out, const xbitmap& map) { out.write_bitmap(map); }
    static void read(byte_reader& in, xbitmap& map) { map = in.read_bitmap(); }
    static void dump(std::string& out, std::string_view name, const xbitmap& map) {
        dump_line(out, name, map.to_string());
    }
};

} // namespace vantrel
