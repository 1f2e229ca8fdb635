/*
 * Loads the plug-in's library, finds its two COM entry points and creates the plug-in through the
 * class factory.
 */
#include "host/services/plugin_module.h"

#include <dlfcn.h>

#include <stdexcept>

namespace vantrel::host {
namespace {

constexpr std::string_view module_file = "vantrel_com.so";

} // namespace

plugin_module::plugin_module()
    : library_(platform::shared_library::load(module_file)),
      get_class_object_(library_.find_function<get_class_object_function>("DllGetClassObject")),
      can_unload_now_(library_.find_function<can_unload_now_function>("DllCanUnloadNow")) {
    if (get_class_object_ && can_unload_now_) return;
    // dlerror gives null when no error is pending, and a null pointer must not be appended to a
    // string.
    const char* reason = ::dlerror();
    throw std::runtime_error(std::string("cannot load the plug-in: ") + (reason ? reason : "it is no COM module"));
}

plugin_module::~plugin_module() {
    // Asked before library_ is destroyed: unloading would remove the code that living objects
    // still run. The pointer is set, since a constructor that threw gets no destructor call.
    if (!can_unload_now()) library_.keep_loaded();
}

com_ptr<IDownloadLibPlugin> plugin_module::create_plugin() const {
    return create_instance<IDownloadLibPlugin>(get_class_object_, CLSID_DownloadLibPlugin);
}

bool plugin_module::can_unload_now() const {
    return can_unload_now_() == S_OK;
}

bool plugin_module::is_in_process() {
    return static_cast<bool>(platform::shared_library::find_loaded(module_file));
}

} // namespace vantrel::host
