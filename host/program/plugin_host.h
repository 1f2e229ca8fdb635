#pragma once

#include "host/framework/event_loop.h"
#include "host/program/host_options.h"
#include "host/services/plugin_module.h"
#include "host/services/service_provider.h"
#include "host/services/statistics_service.h"
#include "vantrel/transfer_layer.h"

namespace vantrel::host {

class property_map;

/// The host's configuration map, with the component switched on, and these edits.
com_ptr<property_map> make_configuration(const std::vector<assignment>& edits);

/// Runs the plug-in, with all that it expects of a host, for as long as this lives. The thread that makes it is the
/// framework's thread. Whatever its owner took from the plug-in must be released before this goes.
class plugin_host {
public:
    /// Throws std::runtime_error, with a message for the user, when the plug-in does not come up.
    explicit plugin_host(const host_options& options);
    plugin_host(const plugin_host&) = delete;
    plugin_host& operator=(const plugin_host&) = delete;
    ~plugin_host();

    event_loop& loop() { return loop_; }
    IKorvaneTransferLayer& layer() const { return *layer_; }
    const statistics_service& statistics() const { return *statistics_; }

private:
    void run_ready_work();

    const platform::shared_library user_root_library_;
    const plugin_module module_; // outlives the loop, which may hold its objects
    event_loop loop_;
    const com_ptr<statistics_service> statistics_ = make_com<statistics_service>();
    const com_ptr<service_provider> services_ = make_com<service_provider>();
    com_ptr<IDownloadLibPlugin> plugin_;
    com_ptr<IKorvaneTransferLayer> layer_;
};

} // namespace vantrel::host
