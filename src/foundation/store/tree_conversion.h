// A tree of nodes as a dictionary of integers, strings and further dictionaries.
#pragma once

#include "foundation/bencoding/var.h"
#include "vantrel/structured_data.h"

#include <optional>

namespace vantrel {

/// Nothing for an attached node. Under one name a child wins over a string, and a string over an integer. A child is
/// left out when it is null or attached, contains itself, or lies deeper than the bencoding reader goes.
/// Other threads may write meanwhile: each node is read under its own lock, and no two locks are held together.
std::optional<bencoding::var> structured_data_to_var(const zrp2p::structured_data& node);

/// Merges a dictionary into the node; false for any other value. An inner dictionary replaces the child of its name,
/// and lists are skipped.
bool structured_data_from_var(zrp2p::structured_data& node, const bencoding::var& value);

} // namespace vantrel
