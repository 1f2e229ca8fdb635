// How a message class is declared:
//
//     struct route final : embedded_message<route> {
//         static constexpr std::string_view class_name = "route";
//
//         std::uint16_t port{};
//         repeated_field<std::uint32_t> hops;
//
//         static void fields(auto& self, auto& visit) {
//             visit("port", self.port);
//             visit("hops", self.hops);
//         }
//     };
//
// Its field-format string, "port:0:3#hops:1:5", follows from that list and from the types of the members.
#pragma once

#include "foundation/format_stream/repeated_field.h"

namespace zr::component::format_stream {

/// Gives `Derived` the virtual operations of a message. Its reflection is built on first use, on any thread.
template <class Derived, bool TopLevel>
class typed_message : public message {
public:
    static constexpr bool top_level = TopLevel;

    std::unique_ptr<message> New() const final { return std::make_unique<Derived>(); }

    const format_stream::descriptor& descriptor() const final { return reflection().descriptor(); }

    const format_stream::reflection& reflection() const final {
        static const format_stream::reflection of_class{Derived::class_name, list_fields(), &locate};
        return of_class;
    }

protected:
    typed_message() : message(TopLevel) {}

private:
    template <field_value T>
    static field_entry entry_of(const char* name, const T&) {
        return {name, field_type_of<T>, false};
    }

    template <class T>
    static field_entry entry_of(const char* name, const repeated_field<T>&) {
        return {name, field_type_of<T>, true};
    }

    static const void* address_of(const field_value auto& member) { return value_address(member); }
    static const void* address_of(const generic_repeated_field& member) { return &member; }

    std::vector<field_entry> list_fields() const {
        std::vector<field_entry> entries;
        auto visit = [&](const char* name, auto& member) { entries.push_back(entry_of(name, member)); };
        Derived::fields(static_cast<const Derived&>(*this), visit);
        return entries;
    }

    static const void* locate(const message& owner, std::size_t wanted) {
        const void* address = nullptr;
        std::size_t index = 0;
        auto visit = [&](const char*, auto& member) {
            if (index++ == wanted) address = address_of(member);
        };
        Derived::fields(static_cast<const Derived&>(owner), visit);
        return address;
    }

    void assign(const message& other) final { static_cast<Derived&>(*this) = static_cast<const Derived&>(other); }
};

/// Travels on its own. Its first three fields are its header: a version, a sequence number and the length of the rest,
/// each an unsigned 32-bit number.
template <class Derived>
using top_level_message = typed_message<Derived, true>;

/// Can be a field of another message. It comes after the length of its body even when serialised alone.
template <class Derived>
using embedded_message = typed_message<Derived, false>;

} // namespace zr::component::format_stream
