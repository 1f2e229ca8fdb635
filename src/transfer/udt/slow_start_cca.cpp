#include "transfer/udt/slow_start_cca.h"

#include "platform/clock.h"

#include <algorithm>

namespace vantrel {
namespace {

constexpr std::uint32_t timeout_numerator = 3;
constexpr std::uint32_t timeout_denominator = 4;

std::uint32_t scaled(std::uint32_t value, std::uint32_t numerator, std::uint32_t denominator) {
    return static_cast<std::uint32_t>(std::uint64_t{value} * numerator / denominator);
}

} // namespace

slow_start_cca::slow_start_cca() : last_loss_tick_(platform::tick_count()) {}

void slow_start_cca::init(std::uint32_t unit) {
    unit_ = unit;
    timeout_floor_ = unit;
    loss_floor_ = loss_floor_units * unit;
    ceiling_ = ceiling_units * unit;
    threshold_ = ceiling_;
    window_ = unit;
    numerator_ = reduction_numerator;
    denominator_ = reduction_denominator;
}

void slow_start_cca::on_event(bool loss, bool timeout) {
    if (loss)
        on_loss(timeout);
    else
        on_ack();
}

std::uint32_t slow_start_cca::window() const {
    return unit_ == 0 ? window_ : window_ / unit_ * unit_;
}

void slow_start_cca::on_ack() {
    if (window_ < threshold_)
        window_ += unit_;
    else if (window_ > 0)
        window_ += scaled(unit_, unit_, window_);
    window_ = std::min(window_, ceiling_);
}

void slow_start_cca::on_loss(bool timeout) {
    const std::uint32_t now = platform::tick_count();
    if (now - last_loss_tick_ > loss_quiet_ms) {
        threshold_ = std::max(scaled(window_, numerator_, denominator_), loss_floor_);
        window_ =
            timeout ? std::max(scaled(window_, timeout_numerator, timeout_denominator), timeout_floor_) : threshold_;
    }
    last_loss_tick_ = now;
}

} // namespace vantrel
