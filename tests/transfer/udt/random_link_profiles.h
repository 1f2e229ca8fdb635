// The loss profiles and seeds of the seeded runs over a lossy link, shared by the engine's runs and the multi-path
// channel's.
#pragma once

#include <cstdint>

namespace vantrel::test {

struct loss_profile {
    const char* name;
    double loss, duplication, reordering;
    std::uint64_t bytes_each_way;
    std::uint64_t first_seed;
    std::uint64_t seeds;
};

// The runs, kept as they are so that a failure can be repeated: each profile runs seeds first_seed and on.
inline constexpr loss_profile profiles[] = {
    {"clean", 0.00, 0.00, 0.00, 1 << 20, 1, 10},
    {"light", 0.01, 0.01, 0.01, 1 << 20, 101, 25},
    {"moderate", 0.05, 0.02, 0.05, 512 << 10, 201, 25},
    {"heavy", 0.10, 0.05, 0.10, 512 << 10, 301, 25},
    {"severe", 0.20, 0.10, 0.20, 256 << 10, 401, 25},
    {"worst", 0.30, 0.30, 0.30, 128 << 10, 501, 25},
    {"loss_only", 0.30, 0.00, 0.00, 128 << 10, 601, 25},
    {"duplicates_only", 0.00, 0.30, 0.00, 512 << 10, 701, 25},
    {"reordering_only", 0.00, 0.00, 0.30, 512 << 10, 801, 25},
};

} // namespace vantrel::test
