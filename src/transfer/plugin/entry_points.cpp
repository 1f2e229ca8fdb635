// The COM entry points of vantrel_com.so.

#include "foundation/com/module_lock.h"
#include "transfer/plugin/module_classes.h"

using vantrel::GUID;
using vantrel::HRESULT;

extern "C" {

VANTREL_EXPORT HRESULT DllGetClassObject(const GUID& class_id, const GUID& interface_id, void** factory) {
    return vantrel::get_class_object(class_id, interface_id, factory);
}

VANTREL_EXPORT HRESULT DllCanUnloadNow() {
    return vantrel::module_lock::is_held() ? vantrel::S_FALSE : vantrel::S_OK;
}

// A host finds the module by its file name, so there is nothing to register.
VANTREL_EXPORT HRESULT DllRegisterServer() {
    return vantrel::S_OK;
}

VANTREL_EXPORT HRESULT DllUnregisterServer() {
    return vantrel::S_OK;
}
}
