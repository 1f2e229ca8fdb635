#pragma once

#include "platform/file_descriptor.h"

#include <chrono>
#include <cstddef>
#include <initializer_list>
#include <optional>

namespace vantrel::platform {

/// The position of the first of `descriptors` that is readable, waiting for one at most `timeout`, or without limit
/// when there is none. Nothing when the time ran out, a signal came or the wait failed.
std::optional<std::size_t> wait_for_readable(std::initializer_list<const file_descriptor*> descriptors,
                                             std::optional<std::chrono::milliseconds> timeout = std::nullopt);

} // namespace vantrel::platform
