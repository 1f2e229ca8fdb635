// The last lines of what the overlay did, each stamped with the time of day, for the host's `status` and the console.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel {

/// Process-wide, made on first use. Framework thread only. Records nothing on the local SSN.
class NetworkEventRecorder {
public:
    static constexpr std::size_t max_lines = 100;

    static NetworkEventRecorder& Instance();
    static void Destroy();

    /// Empties the list first when it holds `max_lines`.
    void record(std::string_view text);
    const std::vector<std::string>& lines() const { return lines_; }

private:
    std::vector<std::string> lines_;
};

} // namespace vantrel
