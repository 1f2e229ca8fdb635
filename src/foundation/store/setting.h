#pragma once

#include <cstdint>
#include <string>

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

} // namespace vantrel
