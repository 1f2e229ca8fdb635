#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <utility>

namespace zrp2p {

/// The values of the component's store, by section and key, for any thread. A getter that misses its key stores the
/// default, so that the next save shows the user every setting there is. Nothing here saves.
class setting {
public:
    setting() = delete;

    static std::string get_string(const std::string& section, const std::string& key, std::string default_value);
    static std::int32_t get_int(const std::string& section, const std::string& key, std::int32_t default_value);
    static std::int64_t get_int64(const std::string& section, const std::string& key, std::int64_t default_value);

    static void set_string(const std::string& section, const std::string& key, const std::string& value);
    static void set_int(const std::string& section, const std::string& key, std::int32_t value);
    static void set_int64(const std::string& section, const std::string& key, std::int64_t value);
};

} // namespace zrp2p

namespace vantrel {

using zrp2p::setting;

/// The setting "forced_peer_id" where it exists, even empty; else the id that the peer-id library gives.
std::string get_local_peer_id();

/// The most entries that a stored list may claim. No save of ours writes more; a count above it is damage, and the
/// entries beyond it are not read.
inline constexpr std::int32_t most_stored_entries = 4096;

/// The count of a stored list, kept as a number like any other: a negative one reads as none, a larger one than
/// `most_stored_entries` as that many.
std::int32_t get_stored_count(const std::string& section, const std::string& key);

/// A stored number of the type that its reader keeps. One that the type cannot hold, as -1 for a port or a time,
/// reads as the default rather than wrapping round; the store keeps what it holds.
template <std::integral Number>
Number get_stored_number(const std::string& section, const std::string& key, Number default_value) {
    const std::int64_t stored = setting::get_int64(section, key, static_cast<std::int64_t>(default_value));
    return std::in_range<Number>(stored) ? static_cast<Number>(stored) : default_value;
}

} // namespace vantrel
