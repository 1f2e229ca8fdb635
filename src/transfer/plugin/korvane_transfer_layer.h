#pragma once

#include "foundation/com/unknown.h"
#include "transfer/connection/p2p_connection_acceptor_com2c.h"
#include "transfer/console/ktl_debug_console.h"
#include "vantrel/transfer_layer.h"

#include <list>

namespace vantrel {

/// The object that the host drives. The component is made of singletons, so only one of these runs at a time.
class CKorvaneTransferLayer final
    : public CUnknownMultiThread<IKorvaneTransferLayer2, IKorvaneTransferLayerInfo, IDebugConsole> {
public:
    ~CKorvaneTransferLayer() override { Uninit(); }

    HRESULT Init(IUnknown* framework) noexcept override;
    HRESULT Uninit() noexcept override;
    HRESULT GetLocalNetAddress(IStringSetter* record) noexcept override;
    HRESULT Connect(std::uint32_t record_length, const char* record, std::uint32_t app_id, std::uint32_t connect_option,
                    IP2pConnection** connection) noexcept override;
    HRESULT RegisterAcceptor(IP2pConnectionAcceptor* acceptor, std::uint32_t* app_id) noexcept override;
    HRESULT UnregisterAcceptor(IP2pConnectionAcceptor* acceptor) noexcept override;
    HRESULT GetInfo(void** info) noexcept override;
    HRESULT SendPacket(std::uint32_t record_length, const char* record, std::uint32_t app_id, std::uint32_t data_length,
                       const char* data) noexcept override;

    HRESULT GetLocalIp(std::uint32_t* ip) noexcept override;
    HRESULT GetReservedValue(std::uint32_t* value) noexcept override;
    HRESULT GetLocalPorts(std::uint16_t* tcp, std::uint16_t* udp) noexcept override;
    HRESULT GetSnList(IStringSetter* records) noexcept override;
    HRESULT GetChildList(IStringSetter* records) noexcept override;
    HRESULT GetSiblingList(IStringSetter* records) noexcept override;
    HRESULT GetCounters(std::uint64_t* first, std::uint64_t* second, std::uint64_t* third,
                        std::uint64_t* fourth) noexcept override;

    HRESULT Execute(std::uint32_t line_length, const char* line, IStringSetter* answer) noexcept override;
    HRESULT SetTransferObserver(ITransferObserver* observer) noexcept override;

    HRESULT Reserved1(std::uint32_t) noexcept override { return S_OK; }
    HRESULT Reserved2(std::uint32_t, std::uint32_t) noexcept override { return S_OK; }
    HRESULT Reserved2(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                      std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) noexcept override {
        return S_OK;
    }
    HRESULT Reserved3(std::uint32_t) noexcept override { return S_OK; }

private:
    using acceptor_list = std::list<p2p_connection_acceptor_com2c>;

    HRESULT bring_up();
    void take_down();
    HRESULT while_running(auto body) noexcept;
    acceptor_list::iterator find_adapter(const IP2pConnectionAcceptor* acceptor);

    bool running_ = false;
    acceptor_list acceptors_;
    std::unique_ptr<ktl_debug_console> console_;
};

} // namespace vantrel
