#pragma once

#include "host/services/plugin_module.h"
#include "host/services/property_map.h"
#include "host/services/service_provider.h"
#include "host/services/statistics_service.h"
#include "support/probes.h"
#include "support/temporary_directory.h"
#include "vantrel/transfer_layer.h"

namespace vantrel::test {

/// An application of the host's that keeps the connections which it is given.
class keeping_acceptor final : public com_object<IP2pConnectionAcceptor> {
public:
    explicit keeping_acceptor(std::uint32_t priority = 0, std::string prefix = "")
        : priority_(priority), prefix_(std::move(prefix)) {}

    HRESULT GetPriority(std::uint32_t* priority) noexcept override {
        *priority = priority_;
        return S_OK;
    }
    HRESULT Match(const std::uint8_t* bytes, std::uint32_t length) noexcept override {
        return std::string(bytes, bytes + length).starts_with(prefix_) ? S_OK : S_FALSE;
    }
    HRESULT OnAccept(IP2pConnection* connection) noexcept override {
        accepted.emplace_back(connection);
        if (reaction) reaction();
        return S_OK;
    }

    std::vector<com_ptr<IP2pConnection>> accepted;
    std::function<void()> reaction;

private:
    std::uint32_t priority_;
    std::string prefix_;
};

/// A host for the real vantrel_com.so, with a user's root of its own. The node's peer is the node itself.
class plugin_fixture : public probe_fixture {
public:
    struct both_ends {
        com_ptr<IP2pConnection> caller, callee;
    };

    plugin_fixture();
    ~plugin_fixture() override;

    /// Loads the module unless it is there, and the plug-in. `layer` is then what the plug-in offered, if anything.
    void load();
    void unload();
    /// Also lets go of the plug-in and the module.
    void unload_module();

    std::string store_path() const { return root / "Profiles/Program/vantrel_data.xml"; }
    /// TCP, then UDP.
    std::pair<std::uint16_t, std::uint16_t> local_ports() const;
    std::uint16_t tcp_port() const { return local_ports().first; }
    std::uint16_t udp_port() const { return local_ports().second; }
    std::string counter(const std::string& name) const;

    std::uint32_t register_acceptor(const com_ptr<keeping_acceptor>& acceptor) const;
    /// A connection to this node over loopback, not yet connected.
    com_ptr<IP2pConnection> create_connection(std::uint32_t app_id, std::uint32_t option = 0) const;
    com_ptr<IP2pConnection> connect(std::uint32_t app_id, std::uint32_t option = 0);
    /// Over TCP, unless `option` forces another way.
    both_ends connected_pair(std::uint32_t option = 0);

    void send_all(IAsynIoDevice& device, std::string_view bytes);
    /// Fewer than `count` bytes when the stream ends or fails.
    std::string receive(IAsynIoDevice& device, std::size_t count);

    temporary_directory root;
    platform::shared_library root_library = platform::shared_library::load("Pelmora.dll");
    const com_ptr<host::service_provider> provider = make_com<host::service_provider>();
    const com_ptr<host::property_map> configuration = make_com<host::property_map>();
    const com_ptr<host::statistics_service> statistics = make_com<host::statistics_service>();

    std::optional<host::plugin_module> module;
    com_ptr<IDownloadLibPlugin> plugin;
    com_ptr<IKorvaneTransferLayer> layer;
};

} // namespace vantrel::test
