#include "foundation/bencoding/codec.h"
#include "platform/files.h"
#include "transfer/plugin/plugin_fixture.h"

#include <gmock/gmock.h>

namespace vantrel::test {
namespace {

using plugin_test = plugin_fixture;

TEST_F(plugin_test, runs_only_when_the_configuration_names_a_version_up_to_three) {
    const std::pair<std::optional<std::uint64_t>, bool> cases[] = {
        {std::nullopt, false}, {0, true}, {3, true}, {4, false}, {0x100000000, false}};
    for (const auto& [version, runs] : cases) {
        const auto map = make_com<host::property_map>();
        if (version) map->set("vantrel_com", "enable_version", *version);
        provider->OfferService(IPropertyMap::iid, map.get());
        load();
        EXPECT_EQ(static_cast<bool>(layer), runs) << testing::PrintToString(version);
        unload();
        EXPECT_FALSE(provider->find<IKorvaneTransferLayer>());
        provider->WithdrawService(IPropertyMap::iid);
        EXPECT_EQ(references(map.get()), 1U);
    }
}

TEST_F(plugin_test, needs_the_framework_but_no_other_service) {
    provider->WithdrawService(IPropertyMap::iid);
    provider->WithdrawService(IStatisticsService::iid);
    load();
    ASSERT_TRUE(layer);
    EXPECT_TRUE(connected_pair().callee);
    unload();

    provider->WithdrawService(IAsynFramework::iid);
    load();
    EXPECT_FALSE(layer);
}

TEST_F(plugin_test, a_second_load_does_not_disturb_the_first) {
    load();
    const auto [caller, callee] = connected_pair();
    const auto other = module->create_plugin();
    EXPECT_EQ(plugin->Load(provider.get()), S_OK);
    EXPECT_EQ(other->Load(provider.get()), S_OK);
    EXPECT_EQ(other->Unload(), S_OK);

    send_all(*caller, "still here");
    EXPECT_EQ(receive(*callee, 10), "still here");
}

TEST_F(plugin_test, releasing_it_unloads_it) {
    load();
    plugin = module->create_plugin();
    EXPECT_FALSE(provider->find<IKorvaneTransferLayer>());
    load();
    EXPECT_TRUE(connected_pair().callee);
}

TEST_F(plugin_test, can_be_loaded_used_and_unloaded_again_and_says_truly_when_it_may_go) {
    for (const char* round : {"1", "2", "3"}) {
        load();
        auto [caller, callee] = connected_pair();
        send_all(*caller, round);
        EXPECT_EQ(receive(*callee, 1), round);
        EXPECT_EQ(counter("connect_succ"), round);

        auto kept_counters = statistics->objects().at(0);
        auto kept_layer = layer;
        unload();
        const std::function<void()> releases[] = {[&] { plugin.reset(); }, [&] { kept_layer.reset(); },
                                                  [&] { kept_counters.reset(); }, [&] { caller.reset(); },
                                                  [&] { callee.reset(); }};
        for (const auto& release : releases) {
            EXPECT_FALSE(module->can_unload_now());
            release();
        }
        EXPECT_TRUE(module->can_unload_now());
        module.reset();
        EXPECT_FALSE(host::plugin_module::is_in_process());
        run_until_idle();
    }
}

TEST_F(plugin_test, a_class_factory_or_its_lock_keeps_the_module) {
    auto* get = module.emplace().library().find_function<get_class_object_function>("DllGetClassObject");
    com_ptr<IClassFactory> factory;
    EXPECT_EQ(get(IUnknown::iid, IClassFactory::iid, factory.put_void()), CLASS_E_CLASSNOTAVAILABLE);

    for (const bool lock : {true, false}) {
        ASSERT_EQ(get(CLSID_KorvaneTransferLayer, IClassFactory::iid, factory.put_void()), S_OK);
        EXPECT_FALSE(module->can_unload_now());
        factory->LockServer(lock);
        factory.reset();
        EXPECT_EQ(module->can_unload_now(), !lock);
    }
}

TEST_F(plugin_test, counters_reach_the_host_only_when_it_asks_but_always_add_up_until_it_resets_them) {
    configuration->set("ptl2_stat", "switch", 0);
    load();
    connected_pair();
    EXPECT_THAT(statistics->objects(), testing::IsEmpty());
    unload();

    configuration->set("ptl2_stat", "switch", 1);
    load();
    connected_pair();
    EXPECT_EQ(statistics->values().size(), 32U);
    for (const char* name : {"connect_all", "connect_succ", "tcp_direct_all", "tcp_direct_succ"})
        EXPECT_EQ(counter(name), "2") << name;

    statistics->objects().at(0)->Update(0, 0, 0, 0, 0, 0);
    unload_module();
    load();
    EXPECT_EQ(counter("connect_all"), "0");
}

TEST_F(plugin_test, the_store_lies_in_the_data_root_and_shows_every_setting) {
    const std::string all_users = platform::user_data_directory() /
                                  "vantrel/drives/c/Documents and Settings/All Users/Application Data/Korvane Network/"
                                  "Korvane_9F3C2E17-4A6B-4D80-B1C5-7E2D90A4F318_/ProfilesProfiles/Program/";
    const auto expect_store_at = [&](const std::string& path) {
        platform::replace_file(path, "d7:vantreld3:tcpi0eee");
        load();
        unload_module();
        auto store = bencoding::decode(platform::read_file(path).value_or("")).value;
        EXPECT_EQ(store["peer_download"].as_dict().size(), 56U) << path;
        EXPECT_EQ(store["ktl_stat"].as_dict().size(), 32U);
        EXPECT_EQ(encode(store["vantrel"]), "d3:tcpi0e3:udpi5678ee");
        EXPECT_EQ(encode(store["p2p_transfer_layer"]["vexa_version"]), "i0e");
    };

    expect_store_at(store_path());
    root_library = {};
    expect_store_at(all_users + "vantrel_data.xml");

    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(root.path());
    configuration->set("stat_data_xml", "uac", 0);
    expect_store_at(root / "vantrel_data.xml");
    std::filesystem::current_path(previous);
}

} // namespace
} // namespace vantrel::test
