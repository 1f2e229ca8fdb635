// The data library.
#include "foundation/com/class_factory.h"
#include "host/libraries/plain_converter.h"

using namespace vantrel;

extern "C" VANTREL_EXPORT HRESULT DllGetClassObject(const GUID& class_id, const GUID& interface_id, void** object) {
    if (class_id != CLSID_DataStoreConverter) return CLASS_E_CLASSNOTAVAILABLE;
    return class_factory<host::plain_converter>::get(interface_id, object);
}
