#pragma once

#include "host/program/plugin_host.h"

namespace vantrel::host {

/// The node's ports, its neighbours in the overlay and its counters: one line "name = value" for each.
std::string status_text(const plugin_host& host);

} // namespace vantrel::host
