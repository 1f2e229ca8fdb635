#include "host/program/packet_listener.h"

#include "host/program/printable.h"

#include <exception>
#include <iostream>
#include <string_view>

namespace vantrel::host {

HRESULT packet_listener::GetPriority(std::uint32_t* priority) noexcept {
    if (!priority) return E_POINTER;
    *priority = 0;
    return S_OK;
}

HRESULT packet_listener::Match(const std::uint8_t* /*bytes*/, std::uint32_t /*length*/) noexcept {
    return S_FALSE;
}

HRESULT packet_listener::OnAccept(IP2pConnection* /*connection*/) noexcept {
    return S_FALSE;
}

HRESULT packet_listener::OnPacket(std::uint32_t length, const char* data) noexcept try {
    const std::string_view packet(data ? data : "", data ? length : 0);
    std::cerr << "packet to app " << app_id_ << ": " << packet.size() << " bytes \"" << printable(packet) << "\"\n"
              << std::flush;
    return S_OK;
} catch (const std::exception&) {
    return E_FAIL;
}

std::string listen_for_packets(IKorvaneTransferLayer& layer) {
    const com_ptr<packet_listener> listener = make_com<packet_listener>();
    std::uint32_t app_id = 0;
    if (layer.RegisterAcceptor(listener.get(), &app_id) != S_OK) return "listen failed";
    listener->set_app_id(app_id);
    return "listening for packets. app_id = " + std::to_string(app_id);
}

} // namespace vantrel::host
