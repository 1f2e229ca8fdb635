/*
 * Builds the host's configuration and carries the plug-in from load to unload. The constructor
 * prepares the user's data, offers the host's services, loads the plug-in and looks up the
 * transfer layer that it offers in return. The destructor undoes this in reverse, and both poll
 * the loop so that queued work gets done.
 */
#include "host/program/plugin_host.h"

#include "host/program/process.h"
#include "host/program/user_data.h"
#include "host/services/property_map.h"

#include <stdexcept>

namespace vantrel::host {
namespace {

constexpr std::uint64_t enabled_version = 3;
constexpr std::uint64_t switched_on = 1;

/// Ample for starting or stopping; the bound is for a node that peers keep busy.
constexpr int max_ready_rounds = 100;

} // namespace

// The edits come last, so they override these three defaults. A negative number wraps when it is
// stored: -1 becomes 18446744073709551615.
com_ptr<property_map> make_configuration(const std::vector<assignment>& edits) {
    auto configuration = make_com<property_map>();
    configuration->set("vantrel_com", "enable_version", enabled_version);
    configuration->set("p2p_network", "enable_version", enabled_version);
    configuration->set("ptl2_stat", "switch", switched_on);
    for (const auto& [section, key, value] : edits) {
        if (const auto* number = std::get_if<std::int64_t>(&value))
            configuration->set(section, key, static_cast<std::uint64_t>(*number));
        else
            configuration->set(section, key, std::get<std::string>(value));
    }
    return configuration;
}

plugin_host::plugin_host(const host_options& options)
    : user_root_library_(publish_user_root(options.data_directory)), plugin_(module_.create_plugin()) {
    if (!plugin_) throw std::runtime_error("the plug-in's class factory made no object");

    // The folder of the data store depends on this configuration, and the plug-in loads that
    // store, so both must be finished before Load.
    const auto configuration = make_configuration(options.configuration_edits);
    edit_data_store(*configuration, options.store_edits);
    services_->OfferService(IPropertyMap::iid, configuration.get());
    services_->OfferService(IStatisticsService::iid, statistics_.get());
    services_->OfferService(IAsynFramework::iid, loop_.framework().get());

    plugin_->Load(services_.get());
    layer_ = services_->find<IKorvaneTransferLayer>();
    if (!layer_) {
        // The destructor does not run for a constructor that throws, so the loaded plug-in has to
        // be unloaded here.
        plugin_->Unload();
        throw std::runtime_error("the plug-in stays switched off; it runs when vantrel_com.enable_version is 0 to 3");
    }
    run_ready_work(); // a port that is taken has been replaced before anybody asks for it
}

plugin_host::~plugin_host() {
    // The layer is the plug-in's object, so it goes before Unload.
    layer_.reset();
    plugin_->Unload();
    plugin_.reset();
    run_ready_work();
    // Merely a warning: module_ asks again in its own destructor, after loop_ and services_ are
    // gone, and leaves the library in the process if it must.
    if (!module_.can_unload_now()) print_error("the plug-in is still in use after it was unloaded");
}

void plugin_host::run_ready_work() {
    for (int round = 0; round < max_ready_rounds; ++round)
        if (!loop_.poll()) return;
}

} // namespace vantrel::host
