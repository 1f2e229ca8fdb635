#include "transfer/plugin/plugin_fixture.h"

#include "host/libraries/user_root.h"
#include "platform/files.h"

#include <cstdlib>

namespace vantrel::test {

plugin_fixture::plugin_fixture() {
    ::setenv(host::user_root_variable, root.path().c_str(), 1);
    platform::replace_file(store_path(), "d7:vantreld3:tcpi0eee");
    configuration->set("vantrel_com", "enable_version", 3);
    configuration->set("ptl2_stat", "switch", 1);
    provider->OfferService(IAsynFramework::iid, framework.get());
    provider->OfferService(IPropertyMap::iid, configuration.get());
    provider->OfferService(IStatisticsService::iid, statistics.get());
}

plugin_fixture::~plugin_fixture() {
    unload_module();
    EXPECT_FALSE(host::plugin_module::is_in_process()) << "an object of the plug-in is still alive";
}

void plugin_fixture::load() {
    if (!module) plugin = module.emplace().create_plugin();
    EXPECT_EQ(plugin->Load(provider.get()), S_OK);
    layer = provider->find<IKorvaneTransferLayer>();
    run_until_idle();
}

void plugin_fixture::unload() {
    if (plugin) {
        EXPECT_EQ(plugin->Unload(), S_OK);
    }
    layer.reset();
}

void plugin_fixture::unload_module() {
    unload();
    plugin.reset();
    module.reset();
}

std::uint16_t plugin_fixture::tcp_port() const {
    com_ptr<IKorvaneTransferLayerInfo> info;
    std::uint16_t tcp = 0, udp = 0;
    layer->GetInfo(info.put_void());
    EXPECT_EQ(info->GetLocalPorts(&tcp, &udp), S_OK);
    return tcp;
}

std::string plugin_fixture::counter(const std::string& name) const {
    for (const auto& each : statistics->values())
        if (each.name == "ktl_stat." + name) return each.value;
    return "not shown";
}

std::uint32_t plugin_fixture::register_acceptor(const com_ptr<keeping_acceptor>& acceptor) const {
    std::uint32_t app_id = 0;
    EXPECT_EQ(layer->RegisterAcceptor(acceptor.get(), &app_id), S_OK);
    return app_id;
}

com_ptr<IP2pConnection> plugin_fixture::create_connection(std::uint32_t app_id, std::uint32_t option) const {
    const std::string record = "d2:IP9:127.0.0.12:TPi" + std::to_string(tcp_port()) + "ee";
    com_ptr<IP2pConnection> connection;
    EXPECT_EQ(
        layer->Connect(static_cast<std::uint32_t>(record.size()), record.data(), app_id, option, connection.put()),
        S_OK);
    return connection;
}

com_ptr<IP2pConnection> plugin_fixture::connect(std::uint32_t app_id) {
    auto connection = create_connection(app_id);
    const auto operation = room_for(0);
    EXPECT_EQ(connection->Connect(operation.get(), 0, nullptr, 0, 0), S_OK);
    EXPECT_EQ(await(operation), result{});
    return connection;
}

plugin_fixture::both_ends plugin_fixture::connected_pair() {
    const auto acceptor = make_com<keeping_acceptor>();
    auto caller = connect(register_acceptor(acceptor));
    EXPECT_TRUE(run_until([&] { return !acceptor->accepted.empty(); }));
    layer->UnregisterAcceptor(acceptor.get());
    return {caller, acceptor->accepted.at(0)};
}

void plugin_fixture::send_all(IAsynIoDevice& device, std::string_view bytes) {
    while (!bytes.empty()) {
        const auto operation = carrying(bytes);
        ASSERT_EQ(device.Send(operation.get()), S_OK);
        const result sent = await(operation);
        ASSERT_EQ(sent.error, 0U);
        bytes.remove_prefix(sent.bytes.size());
    }
}

std::string plugin_fixture::receive(IAsynIoDevice& device, std::size_t count) {
    std::string received;
    while (received.size() < count) {
        const auto operation = room_for(count - received.size());
        EXPECT_EQ(device.Recv(operation.get()), S_OK);
        const std::string piece = await(operation).bytes;
        if (piece.empty()) break;
        received += piece;
    }
    return received;
}

} // namespace vantrel::test
