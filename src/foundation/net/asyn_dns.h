#pragma once

#include "foundation/async/asyn_io_operation.h"

#include <optional>
#include <string>
#include <vector>

namespace vantrel {

/// Resolves host names through the framework, on its thread.
class asyn_dns {
public:
    struct resolution {
        static constexpr std::uint32_t not_reported = 0xFFFFFFFF;

        std::string host_name;
        std::uint32_t time_to_live = not_reported;
        std::vector<std::string> addresses; ///< dotted
    };

    asyn_dns();

    /// False when the host refuses the call; the operation then never completes.
    bool resolve(asyn_io_operation& operation, std::string_view host_name);
    /// What a completed operation found; nothing when the name was not resolved.
    static std::optional<resolution> get_result(const asyn_io_operation& operation);

private:
    com_ptr<IAsynResolver> resolver_;
};

} // namespace vantrel
