#pragma once

#include <concepts>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zr::encoding::bencoding {

enum class value_kind : std::uint32_t { none = 0, integer = 1, string = 2, list = 3, dict = 4 };

/// Nothing, an integer, a byte string, a list or a dictionary. Copies are deep.
class var {
public:
    using list = std::vector<var>;
    using dict = std::map<std::string, var, std::less<>>;

    var() = default;
    var(std::integral auto integer) : value_(static_cast<std::int64_t>(integer)) {}
    var(std::string bytes) : value_(std::move(bytes)) {}
    var(std::string_view bytes) : var(std::string(bytes)) {}
    var(const char* text) : var(std::string(text)) {}
    var(list elements) : value_(std::move(elements)) {}
    var(dict entries) : value_(std::move(entries)) {}
    var(const var&) = default;
    var(var&&) = default;

    /// By value, since the source may be a part of the target.
    var& operator=(var other) noexcept {
        value_ = std::move(other.value_);
        return *this;
    }

    value_kind kind() const { return static_cast<value_kind>(value_.index()); }
    void reset() { value_ = std::monostate{}; }

    /// A value of another kind first becomes 0 or empty, so `record["PI"].as_string()` is safe whatever a peer sent.
    std::int64_t& as_int() { return become<std::int64_t>(); }
    std::string& as_string() { return become<std::string>(); }
    list& as_list() { return become<list>(); }
    dict& as_dict() { return become<dict>(); }

    /// Turns the value into a dictionary, and adds the key with nothing under it when it is absent.
    var& operator[](std::string key) { return as_dict()[std::move(key)]; }

    /// Looks without converting: null unless the value is a T.
    template <class T>
    const T* get_if() const {
        return std::get_if<T>(&value_);
    }

    bool operator==(const var& other) const { return value_ == other.value_; }

private:
    template <class T>
    T& become() {
        T* held = std::get_if<T>(&value_);
        return held ? *held : value_.emplace<T>();
    }

    std::variant<std::monostate, std::int64_t, std::string, list, dict> value_; // in the order of value_kind
};

} // namespace zr::encoding::bencoding

namespace vantrel {

namespace bencoding = zr::encoding::bencoding;

} // namespace vantrel
