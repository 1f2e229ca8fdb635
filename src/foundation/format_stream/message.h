#pragma once

#include "foundation/base/bytes.h"
#include "foundation/format_stream/reflection.h"

#include <memory>

namespace zr::component::format_stream {

inline constexpr std::size_t max_repeated_count = 100'000;
inline constexpr std::size_t max_string_length = 204'800'000;

/// The base of every message, with the operations that work on any of them. Classes are declared through
/// typed_message.h. An operation that answers false has set the thread's last-error value.
///
/// On the wire the fields follow one another, numbers little-endian. A string comes after its length, a repeated field
/// after its count and an embedded message after the length of its body, each of 32 bits. A reader accepts a message
/// that ends early or goes on, so a class can gain fields at its end.
class message {
public:
    virtual ~message() = default;

    virtual std::unique_ptr<message> New() const = 0;
    virtual const format_stream::descriptor& descriptor() const = 0;
    virtual const format_stream::reflection& reflection() const = 0;

    /// The room that `serialize` needs. Brings a top-level message's length field up to date, so call it first.
    std::size_t byte_size();

    /// A failure leaves what was written before it.
    bool serialize(vantrel::mutable_bytes buffer) const;

    /// Clears the message first. A failure leaves what was read before it.
    bool parse(vantrel::const_bytes buffer);

    /// Every field becomes zero or empty, even one that the constructor sets.
    void clear();

    /// Assignment for callers that know only the base. Fails for a message of another class.
    bool copy_from(const message& other);

    /// Such as "ipport={ip=1,port=2,tcpport=3}".
    std::string to_string() const;

    /// Null past the last field. An embedded message is given as its `message` and a repeated field as its
    /// `generic_repeated_field`.
    const void* field_address(std::size_t index) const { return reflection().field_address(*this, index); }
    void* field_address(std::size_t index) { return const_cast<void*>(reflection().field_address(*this, index)); }

    bool is_top_level() const { return top_level_; }

    /// How many fields, counted from the first, the last `parse` filled.
    std::size_t present_count() const { return present_count_; }

protected:
    explicit message(bool top_level) : top_level_(top_level) {}
    message(const message&) = default;
    message& operator=(const message&) = default;

private:
    friend class message_reader;

    /// `other` is of this object's class.
    virtual void assign(const message& other) = 0;

    bool top_level_;
    std::uint32_t present_count_ = 0;
};

} // namespace zr::component::format_stream
