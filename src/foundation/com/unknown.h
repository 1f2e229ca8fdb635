#pragma once

#include "foundation/com/module_lock.h"
#include "vantrel/com_object.h"

namespace vantrel {

/// The base of every COM object of the component.
template <class... Interfaces>
class CUnknownMultiThread : private module_lock, public com_object<Interfaces...> {};

/// For objects that only one thread touches. They are too rarely counted to deserve a cheaper count.
template <class... Interfaces>
using CUnknownSingleThread = CUnknownMultiThread<Interfaces...>;

} // namespace vantrel
