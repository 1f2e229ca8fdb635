#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zr::component::format_stream {

/// The numbers are those of a field-format string.
enum class field_type : std::uint32_t { u8 = 1, i8, u16, i16, u32, i32, u64, i64, f32, f64, string, message };

struct field_entry {
    std::string name;
    field_type type{};
    bool repeated = false;

    bool operator==(const field_entry&) const = default;
};

/// What a message class consists of. The wire carries no names or types, so both ends must have the same fields.
class descriptor {
public:
    explicit descriptor(std::string_view class_name) : class_name_(class_name) {}

    /// Takes its fields from a string such as "ip:0:5#port:0:3": a name, a repeated flag and a type for each.
    /// A failure sets the last-error value and leaves the fields before the bad one.
    bool parse(std::string_view field_format);

    const std::string& class_name() const { return class_name_; }
    const std::string& field_format() const { return field_format_; }
    std::span<const field_entry> fields() const { return fields_; }

private:
    std::string class_name_;
    std::string field_format_;
    std::vector<field_entry> fields_;
};

/// The field-format string that `descriptor::parse` reads back as these fields.
std::string field_format_of(std::span<const field_entry> fields);

} // namespace zr::component::format_stream
