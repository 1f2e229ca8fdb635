/*
 * Hands out ids from one process-wide counter, which wraps around to 100 instead of 0.
 */
#include "overlay/common/uniq_id_generator.h"

#include "platform/random.h"

#include <utility>

namespace vantrel {
namespace {

UniqIDGenerator* the_generator = nullptr;

} // namespace

UniqIDGenerator& UniqIDGenerator::Instance() {
    if (!the_generator) the_generator = new UniqIDGenerator(platform::random_draw());
    return *the_generator;
}

void UniqIDGenerator::destroy() {
    delete std::exchange(the_generator, nullptr);
}

UniqIDGenerator::UniqIDGenerator(std::uint32_t start) : counter_(start) {}

std::uint32_t UniqIDGenerator::next() {
    // After 4294967295 the increment gives 0, which becomes 100; a start of 7 also yields 100.
    if (++counter_ < lowest) counter_ = lowest;
    return counter_;
}

} // namespace vantrel
