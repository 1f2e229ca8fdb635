#pragma once

#include "vantrel/com_ptr.h"
#include "vantrel/host.h"

#include <optional>
#include <string>
#include <string_view>

namespace vantrel {

/// Values on their way to the host's statistics service, in an object of the host's. Without one, every call fails.
class statistics_data {
public:
    statistics_data() = default;
    explicit statistics_data(com_ptr<IStatisticsData> object) : object_(std::move(object)) {}

    bool set_section(std::string_view name);
    std::optional<std::string> section() const;
    bool set_u64(std::string_view key, std::uint64_t value);
    bool set_i32(std::string_view key, std::int32_t value);
    bool set_string(std::string_view key, std::string_view value);
    std::optional<std::string> get_string(std::string_view key) const;
    bool set_child(std::string_view key, const statistics_data& child);
    statistics_data get_child(std::string_view key) const;

    IStatisticsData* host_object() const { return object_.get(); }

private:
    /// Calls a method whose arguments begin with a text.
    HRESULT call(auto method, std::string_view text, auto... arguments) const;

    com_ptr<IStatisticsData> object_;
};

} // namespace vantrel
