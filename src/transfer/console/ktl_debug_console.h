#pragma once

#include "transfer/console/debug_console_sub.h"
#include "transfer/console/test_object_manager.h"
#include "vantrel/host.h"
#include "vantrel/transfer_layer.h"

#include <memory>

namespace vantrel {

/// Commands for trying the transfer layer by hand. It uses the layer as a host would, through the host's service
/// provider, so it must go before the layer withdraws its offer.
class ktl_debug_console final : public debug_console_sub {
public:
    /// The host outlives the console, or is null.
    explicit ktl_debug_console(IDownloadLibHost* host);
    ~ktl_debug_console() override;

    std::string prefix() const override;
    std::string execute(word_list words) override;
    std::string help() const override;

    void set_observer(com_ptr<ITransferObserver> observer) { tools_->set_observer(std::move(observer)); }

private:
    /// Empty when the host has none.
    com_ptr<IKorvaneTransferLayer> find_layer() const;

    std::string show_info(IKorvaneTransferLayer& layer, word_list arguments);
    std::string register_acceptor(IKorvaneTransferLayer& layer, word_list arguments);
    std::string unregister_acceptor(IKorvaneTransferLayer& layer, word_list arguments);
    std::string download(IKorvaneTransferLayer& layer, word_list arguments);
    std::string send_packet(IKorvaneTransferLayer& layer, word_list arguments);

    IDownloadLibHost* const host_;
    std::map<std::uint32_t, com_ptr<IP2pConnectionAcceptor>> acceptors_;
    std::unique_ptr<TestObjectManager> tools_ = std::make_unique<TestObjectManager>();
};

} // namespace vantrel
