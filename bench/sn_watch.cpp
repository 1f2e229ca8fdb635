#include "bench/sn_watch.h"

#include "foundation/com/string_setter.h"
#include "vantrel/com_object.h"

namespace vantrel::bench {
namespace {

constexpr std::chrono::milliseconds look_interval{10};

/// Looks at the node's SN list on the framework's thread until it names the SN, or patience runs out, and then stops
/// the loop.
class sn_watch final : public com_object<IAsynTimerEvents> {
public:
    sn_watch(host::plugin_host& host, const std::string& sn_peer_id)
        : host_(host),
          framework_(host.loop().framework()),
          // The records are dictionaries in the byte codec: this is the SN's peer-id entry as it stands in them.
          entry_("2:PI" + std::to_string(sn_peer_id.size()) + ":" + sn_peer_id) {}

    /// True once the SN has taken the node.
    bool wait(std::chrono::milliseconds patience) {
        framework_->SetTimer(this, look_timer, static_cast<std::uint32_t>(look_interval.count()), true);
        framework_->SetTimer(this, patience_timer, static_cast<std::uint32_t>(patience.count()), false);
        if (!taken()) host_.loop().run();
        framework_->KillAllTimers(this);
        return taken_;
    }

private:
    static constexpr std::uint32_t look_timer = 1;
    static constexpr std::uint32_t patience_timer = 2;

    HRESULT OnTimer(std::uint32_t timer_id) noexcept override {
        if (timer_id == patience_timer || taken()) host_.loop().stop();
        return S_OK;
    }

    bool taken() {
        com_ptr<IKorvaneTransferLayerInfo> info;
        if (!taken_ && succeeded(host_.layer().GetInfo(info.put_void()))) {
            const auto sns = fetch_text([&](IStringSetter* records) { return info->GetSnList(records); });
            taken_ = sns && sns->find(entry_) != std::string::npos;
        }
        return taken_;
    }

    host::plugin_host& host_;
    const com_ptr<IAsynFramework> framework_;
    const std::string entry_;
    bool taken_ = false;
};

} // namespace

bool wait_until_taken_by(host::plugin_host& host, const std::string& sn_peer_id, std::chrono::milliseconds patience) {
    return make_com<sn_watch>(host, sn_peer_id)->wait(patience);
}

} // namespace vantrel::bench
