// The overlay's process-wide counter of socket ids and request sequence numbers.
#pragma once

#include <cstdint>

namespace vantrel {

/// Hands out increasing numbers that are never below 100, so that 0 and the small values can mean "none". The count
/// starts at a random value, so that a restarted process does not reuse the ids its peers still remember.
class UniqIDGenerator {
public:
    static constexpr std::uint32_t lowest = 100;

    /// Made on first use; lives until `destroy`. Framework thread only.
    static UniqIDGenerator& Instance();
    static void destroy();

    explicit UniqIDGenerator(std::uint32_t start);
    UniqIDGenerator(const UniqIDGenerator&) = delete;
    UniqIDGenerator& operator=(const UniqIDGenerator&) = delete;
    virtual ~UniqIDGenerator() = default;

    std::uint32_t next();

private:
    std::uint32_t counter_;
};

} // namespace vantrel
