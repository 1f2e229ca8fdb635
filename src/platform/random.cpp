#include "platform/random.h"

#include <atomic>
#include <random>

namespace vantrel::platform {
namespace {

std::uint64_t system_seed() {
    std::random_device entropy;
    return std::uniform_int_distribution<std::uint64_t>{}(entropy);
}

} // namespace

// SplitMix64. Its state is a plain counter, so threads share it without a lock.
std::uint32_t random_draw() {
    constexpr std::uint64_t step = 0x9E3779B97F4A7C15;
    constexpr std::uint64_t first_multiplier = 0xBF58476D1CE4E5B9;
    constexpr std::uint64_t second_multiplier = 0x94D049BB133111EB;
    static std::atomic<std::uint64_t> state{system_seed()};

    std::uint64_t bits = state.fetch_add(step, std::memory_order_relaxed);
    bits = (bits ^ (bits >> 30)) * first_multiplier;
    bits = (bits ^ (bits >> 27)) * second_multiplier;
    return static_cast<std::uint32_t>(bits ^ (bits >> 31)) & max_random_draw;
}

} // namespace vantrel::platform
