#include "transfer/plugin/plugin_fixture.h"

#include "foundation/com/string_setter.h"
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

std::pair<std::uint16_t, std::uint16_t> plugin_fixture::local_ports() const {
    com_ptr<IKorvaneTransferLayerInfo> info;
    std::uint16_t tcp = 0, udp = 0;
    layer->GetInfo(info.put_void());
    EXPECT_EQ(info->GetLocalPorts(&tcp, &udp), S_OK);
    return {tcp, udp};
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
    // Packets over UDP carry the tag of the sender's peer id, which the caller must therefore name.
    const std::string own =
        fetch_text([&](IStringSetter* text) { return layer->GetLocalNetAddress(text); }).value_or("");
    const std::size_t key = own.find("2:PI");
    const std::size_t colon = own.find(':', key + 4);
    const std::string peer_id = key == std::string::npos || colon == std::string::npos
                                    ? std::string()
                                    : own.substr(key, colon + 1 - key + std::stoul(own.substr(key + 4)));
    const auto [tcp, udp] = local_ports();
    const std::string record =
        "d2:IP9:127.0.0.1" + peer_id + "2:TPi" + std::to_string(tcp) + "e2:UPi" + std::to_string(udp) + "ee";
    com_ptr<IP2pConnection> connection;
    EXPECT_EQ(
        layer->Connect(static_cast<std::uint32_t>(record.size()), record.data(), app_id, option, connection.put()),
        S_OK);
    return connection;
}

com_ptr<IP2pConnection> plugin_fixture::connect(std::uint32_t app_id, std::uint32_t option) {
    auto connection = create_connection(app_id, option);
    const auto operation = room_for(0);
    EXPECT_EQ(connection->Connect(operation.get(), 0, nullptr, 0, 0), S_OK);
    EXPECT_EQ(await(operation), result{});
    return connection;
}

plugin_fixture::both_ends plugin_fixture::connected_pair(std::uint32_t option) {
    const auto acceptor = make_com<keeping_acceptor>();
    auto caller = connect(register_acceptor(acceptor), option);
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
