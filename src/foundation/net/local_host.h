#pragma once

#include <string>
#include <vector>

namespace zr::win32::net {

/// The machine's network adapters as they were when this was made.
class local_host_t {
public:
    struct adapter {
        std::string hardware_address; ///< such as "02-42-AC-11-00-02"
        std::string name;
        std::string description;
        std::string ip;
        std::string mask;
        std::string gateway;
    };

    local_host_t();

    const std::vector<adapter>& adapters() const { return adapters_; }

private:
    std::vector<adapter> adapters_;
};

} // namespace zr::win32::net
