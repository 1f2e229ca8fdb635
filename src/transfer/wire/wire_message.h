// A message lists its fields once, in wire order. Its size, encoding, decoding and dump all come from that list:
//
//     static void fields(auto& self, auto& visit) {
//         visit("sequence", self.sequence);
//         visit(not_dumped, self.reserved);
//         visit("data", self.data, to_hex);        // the dump shows to_hex(data)
//         if (self.result == 0) visit(...);        // when decoding, the fields above have been read by now
//     }
#pragma once

#include "transfer/wire/field_kind.h"

namespace vantrel {

/// The body of a binary message. Each family of messages puts its own header in front.
class wire_message {
public:
    virtual ~wire_message() = default;

    /// Exactly what `encode_body` writes.
    virtual std::uint32_t body_size() const { return 0; }
    virtual void encode_body(byte_writer& /*out*/) const {}
    /// Bytes behind the last field are left unread.
    virtual void decode_body(byte_reader& /*in*/) {}
    /// Appends a line "name = value" for each field of the body.
    virtual void dump(std::string& /*out*/) const {}

    std::string to_string() const {
        std::string text;
        dump(text);
        return text;
    }

protected:
    wire_message() = default;
    wire_message(const wire_message&) = default;
    wire_message& operator=(const wire_message&) = default;
};

/// In place of a field's name.
inline constexpr std::string_view not_dumped;

/// Gives `Message`, a member of `Family`, the body that `Message::fields` lists.
template <class Message, std::derived_from<wire_message> Family>
class listed_fields : public Family {
public:
    std::uint32_t body_size() const override {
        std::uint32_t total = 0;
        for_each(self(), [&](const auto& field) { total += kind_of<decltype(field)>::size(field); });
        return total;
    }

    void encode_body(byte_writer& out) const override {
        for_each(self(), [&](const auto& field) { kind_of<decltype(field)>::write(out, field); });
    }

    void decode_body(byte_reader& in) override {
        for_each(static_cast<Message&>(*this), [&](auto& field) { kind_of<decltype(field)>::read(in, field); });
    }

    void dump(std::string& out) const override {
        auto visit = [&](std::string_view name, const auto& field, const auto&... show) {
            if constexpr (sizeof...(show) != 0)
                dump_line(out, name, show(field)...);
            else if (name != not_dumped)
                kind_of<decltype(field)>::dump(out, name, field);
        };
        Message::fields(self(), visit);
    }

protected:
    using Family::Family;

private:
    const Message& self() const { return static_cast<const Message&>(*this); }

    static void for_each(auto& message, auto action) {
        auto visit = [&](std::string_view /*name*/, auto&& field, const auto&... /*show*/) { action(field); };
        Message::fields(message, visit);
    }
};

} // namespace vantrel
