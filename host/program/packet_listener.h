#pragma once

#include "vantrel/com_object.h"
#include "vantrel/connection.h"
#include "vantrel/transfer_layer.h"

#include <cstdint>
#include <string>

namespace vantrel::host {

/// An acceptor of the host's own that takes no connection and tells, on standard error, of each packet that reaches
/// it: `packet to app APP_ID: LENGTH bytes "DATA"`, the data made printable.
class packet_listener final : public com_object<IP2pConnectionAcceptor2> {
public:
    /// The app_id that the layer gave it.
    std::uint32_t app_id() const { return app_id_; }
    void set_app_id(std::uint32_t app_id) { app_id_ = app_id; }

    HRESULT GetPriority(std::uint32_t* priority) noexcept override;
    HRESULT Match(const std::uint8_t* bytes, std::uint32_t length) noexcept override;
    HRESULT OnAccept(IP2pConnection* connection) noexcept override;
    HRESULT OnPacket(std::uint32_t length, const char* data) noexcept override;

private:
    std::uint32_t app_id_ = 0;
};

/// The answer to the host's command `listen`: registers a new listener with the layer, which keeps it.
std::string listen_for_packets(IKorvaneTransferLayer& layer);

} // namespace vantrel::host
