#pragma once

#include "transfer/runtime/zr_pmap.h"

namespace vantrel {

/// The folder of the data store's file, with its closing separator. Empty, for the working directory, when the host
/// has switched "uac" off.
std::string find_data_root(const zr_pmap& configuration);

} // namespace vantrel
