#include "overlay/servers/server_sn_frame_reader.h"

#include "foundation/base/little_endian.h"

#include <algorithm>
#include <utility>

namespace vantrel {
namespace {

constexpr std::size_t length_offset = 8;

} // namespace

server_sn_frame_reader::outcome server_sn_frame_reader::take(const_bytes bytes) {
    if (broken_) return outcome::too_long;
    if (std::exchange(completed_, false)) buffer_.clear();
    const std::size_t count = std::min<std::size_t>(bytes.size(), expected_);
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count));
    expected_ -= static_cast<std::uint32_t>(count);
    if (expected_ != 0) return outcome::incomplete;

    if (buffer_.size() == prefix_size) {
        const auto length = load_little_endian<std::uint32_t>(const_bytes(buffer_).subspan(length_offset));
        if (length > max_expected) {
            broken_ = true;
            return outcome::too_long;
        }
        expected_ = length;
        if (expected_ != 0) return outcome::incomplete;
    }
    completed_ = true;
    expected_ = prefix_size;
    return outcome::command;
}

void server_sn_frame_reader::reset() {
    buffer_.clear();
    expected_ = prefix_size;
    completed_ = false;
    broken_ = false;
}

} // namespace vantrel
