#pragma once

#include "vantrel/com_ptr.h"
#include "vantrel/host.h"

#include <string>
#include <string_view>

namespace vantrel {

/// The host's configuration. A read gives its fallback when the host refuses it or has no configuration at all.
class zr_pmap {
public:
    zr_pmap() = default;
    explicit zr_pmap(com_ptr<IPropertyMap> service) : service_(std::move(service)) {}

    bool get_bool(std::string_view section, std::string_view key, bool fallback) const;
    std::uint64_t get_u64(std::string_view section, std::string_view key, std::uint64_t fallback) const;
    std::string get_string(std::string_view section, std::string_view key, std::string_view fallback) const;

    /// The gate of the plug-in and of the overlay: a host that has a configuration must name, under "enable_version"
    /// of `section`, a version that this component is fit for.
    bool is_enabled(std::string_view section) const;

private:
    com_ptr<IPropertyMap> service_;
};

} // namespace vantrel
