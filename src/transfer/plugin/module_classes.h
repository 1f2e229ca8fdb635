#pragma once

#include "vantrel/com.h"

namespace vantrel {

/// The factory of one of the module's two classes.
HRESULT get_class_object(const GUID& class_id, const GUID& interface_id, void** factory) noexcept;

} // namespace vantrel
