// The user's data, as a host prepares it before it loads the plug-in. A failure throws std::runtime_error.
#pragma once

#include "host/program/host_options.h"
#include "platform/shared_library.h"
#include "vantrel/host.h"

namespace vantrel::host {

/// Creates the user's root, the default one for an empty `directory`, and gives the library through which the plug-in
/// finds it while the library stays loaded. It changes the environment, so no other thread may run yet.
platform::shared_library publish_user_root(const std::string& directory);

/// Edits the file of the data store that the plug-in will load under this configuration.
void edit_data_store(IPropertyMap& configuration, const std::vector<assignment>& edits);

} // namespace vantrel::host
