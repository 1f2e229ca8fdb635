#pragma once

#include "platform/shared_library.h"
#include "vantrel/com_ptr.h"
#include "vantrel/plugin.h"

namespace vantrel::host {

/// Keeps "vantrel_com.so", from beside the program, loaded.
class plugin_module {
public:
    /// Throws std::runtime_error when the file cannot be loaded or is no COM module.
    plugin_module();
    plugin_module(const plugin_module&) = delete;
    plugin_module& operator=(const plugin_module&) = delete;
    /// Leaves the module in the process if one of its objects is still alive.
    ~plugin_module();

    /// Empty when the class factory makes none.
    com_ptr<IDownloadLibPlugin> create_plugin() const;
    bool can_unload_now() const;

    /// For the module's other exports.
    const platform::shared_library& library() const { return library_; }

    static bool is_in_process();

private:
    platform::shared_library library_;
    get_class_object_function* get_class_object_;
    can_unload_now_function* can_unload_now_;
};

} // namespace vantrel::host
