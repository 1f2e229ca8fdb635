#include "transfer/plugin/korvane_transfer_layer.h"

#include "foundation/async/framework_holder.h"
#include "foundation/base/exception_barrier.h"
#include "foundation/com/string_setter.h"
#include "foundation/store/setting.h"
#include "foundation/store/stat_data.h"
#include "overlay/entry/zr_p2p_network_interface.h"
#include "transfer/connection/host_connection.h"
#include "transfer/plugin/data_root.h"
#include "transfer/plugin/local_record.h"
#include "transfer/plugin/p2p_transfer_layer.h"
#include "transfer/runtime/host_services.h"
#include "transfer/runtime/local_address.h"
#include "transfer/runtime/udp_socket.h"
#include "transfer/wire/peer_descriptor.h"

#include <algorithm>

namespace vantrel {
namespace {

std::uint16_t configured_port(const char* protocol) {
    constexpr std::int32_t default_port = 5678;
    return static_cast<std::uint16_t>(zrp2p::setting::get_int("vantrel", protocol, default_port));
}

template <class T>
HRESULT deliver(T* out, std::type_identity_t<T> value) {
    if (!out) return E_POINTER;
    *out = value;
    return S_OK;
}

} // namespace

HRESULT CKorvaneTransferLayer::Init(IUnknown* framework) noexcept {
    if (framework_holder::get()) return E_UNEXPECTED;
    auto main_interface = query_interface<IAsynFramework>(framework);
    if (!main_interface) return E_NOINTERFACE;

    set_async_framework(std::move(main_interface));
    running_ = true;
    const HRESULT result = exception_barrier([&] { return bring_up(); });
    if (failed(result)) Uninit();
    return result;
}

HRESULT CKorvaneTransferLayer::bring_up() {
    const host_services& services = host_services::instance();
    zrp2p::stat_data::instance().load(find_data_root(services.configuration()), "");

    ZrP2pNetworkInterface::Instance().Start();

    const std::uint16_t tcp_port = configured_port("tcp");
    const std::uint16_t udp_port = configured_port("udp");
    if (!p2p_transfer_layer::create().start(tcp_port, udp_port)) return E_FAIL;

    if (IDownloadLibHost* host = services.host())
        host->OfferService(IKorvaneTransferLayer::iid, static_cast<IKorvaneTransferLayer*>(this));
    console_ = std::make_unique<ktl_debug_console>(services.host());
    return S_OK;
}

HRESULT CKorvaneTransferLayer::Uninit() noexcept {
    console_.reset(); // first, while the layer still takes its calls
    if (!std::exchange(running_, false)) return S_OK;
    const com_ptr<IKorvaneTransferLayer> alive(this); // the host's reference may be the last
    const HRESULT result = exception_barrier([&] { take_down(); });
    release_async_framework();
    return result;
}

void CKorvaneTransferLayer::take_down() {
    if (IDownloadLibHost* host = host_services::instance().host()) host->WithdrawService(IKorvaneTransferLayer::iid);
    CP2pConnection::close_all();

    if (p2p_transfer_layer* layer = p2p_transfer_layer::instance()) layer->stop();
    p2p_transfer_layer::destroy();
    if (ZrP2pNetworkInterface* overlay = ZrP2pNetworkInterface::existing()) overlay->Stop();
    ZrP2pNetworkInterface::Destroy();
    acceptors_.clear();
    zrp2p::stat_data::instance().save();
}

HRESULT CKorvaneTransferLayer::while_running(auto body) noexcept {
    return running_ ? exception_barrier(body) : E_UNEXPECTED;
}

HRESULT CKorvaneTransferLayer::GetLocalNetAddress(IStringSetter* record) noexcept {
    return while_running([&] { return deliver_text(record, make_local_net_address_text()); });
}

HRESULT CKorvaneTransferLayer::Connect(std::uint32_t record_length, const char* record, std::uint32_t app_id,
                                       std::uint32_t connect_option, IP2pConnection** connection) noexcept {
    if (failed(deliver(connection, nullptr)) || (!record && record_length != 0)) return E_POINTER;
    return while_running([&] {
        const net_address peer{peer_descriptor(std::string_view(record, record_length))};
        auto created = p2p_transfer_layer::create_connection(peer, app_id, connect_option);
        *connection = make_com<CP2pConnection>(std::move(created), CP2pConnection::state::unconnected).detach();
    });
}

HRESULT CKorvaneTransferLayer::RegisterAcceptor(IP2pConnectionAcceptor* acceptor, std::uint32_t* app_id) noexcept {
    if (!acceptor || !app_id) return E_POINTER;
    return while_running([&] {
        if (find_adapter(acceptor) != acceptors_.end()) return S_FALSE;
        acceptor_list fresh; // joins the others only once nothing can fail
        const auto number = register_acceptor_with_dispatcher(fresh.emplace_back(com_ptr(acceptor)));
        if (!number) return E_UNEXPECTED;
        acceptors_.splice(acceptors_.end(), fresh);
        *app_id = *number;
        return S_OK;
    });
}

HRESULT CKorvaneTransferLayer::UnregisterAcceptor(IP2pConnectionAcceptor* acceptor) noexcept {
    return while_running([&] {
        const auto adapter = find_adapter(acceptor);
        if (adapter == acceptors_.end()) return;
        unregister_acceptor_from_dispatcher(*adapter);
        const com_ptr released_last(acceptor);
        acceptors_.erase(adapter);
    });
}

CKorvaneTransferLayer::acceptor_list::iterator
CKorvaneTransferLayer::find_adapter(const IP2pConnectionAcceptor* acceptor) {
    return std::ranges::find_if(acceptors_, [=](const auto& adapter) { return adapter.holds(acceptor); });
}

HRESULT CKorvaneTransferLayer::GetInfo(void** info) noexcept {
    return QueryInterface(IKorvaneTransferLayerInfo::iid, info);
}

// The packet travels through the server SNs; whether it arrived is not told.
HRESULT CKorvaneTransferLayer::SendPacket(std::uint32_t record_length, const char* record, std::uint32_t app_id,
                                          std::uint32_t data_length, const char* data) noexcept {
    if ((!record && record_length != 0) || (!data && data_length != 0)) return E_POINTER;
    return while_running([&] {
        const net_address peer{peer_descriptor(std::string_view(record, record_length))};
        // A length beyond the signed range is as much too long as any other above the limit.
        const auto length = static_cast<std::int32_t>(std::min<std::uint32_t>(data_length, INT32_MAX));
        p2p_transfer_layer::send_packet(peer, app_id, data, length);
    });
}

HRESULT CKorvaneTransferLayer::GetLocalIp(std::uint32_t* ip) noexcept {
    return exception_barrier([&] { return deliver(ip, local_ip_address().network_order()); });
}

HRESULT CKorvaneTransferLayer::GetReservedValue(std::uint32_t* value) noexcept {
    return deliver(value, 0);
}

HRESULT CKorvaneTransferLayer::GetLocalPorts(std::uint16_t* tcp, std::uint16_t* udp) noexcept {
    if (!tcp || !udp) return E_POINTER;
    return while_running([&] {
        *tcp = local_tcp_port();
        *udp = udp_socket::local_port();
    });
}

HRESULT CKorvaneTransferLayer::GetSnList(IStringSetter* records) noexcept {
    return while_running([&] { return deliver_text(records, sn_list_text()); });
}

HRESULT CKorvaneTransferLayer::GetChildList(IStringSetter* records) noexcept {
    return while_running([&] { return deliver_text(records, child_list_text()); });
}

HRESULT CKorvaneTransferLayer::GetSiblingList(IStringSetter* records) noexcept {
    return while_running([&] { return deliver_text(records, sibling_list_text()); });
}

HRESULT CKorvaneTransferLayer::GetCounters(std::uint64_t* first, std::uint64_t* second, std::uint64_t* third,
                                           std::uint64_t* fourth) noexcept {
    if (!first || !second || !third || !fourth) return E_POINTER;
    *first = *second = *third = *fourth = 0;
    return S_OK;
}

HRESULT CKorvaneTransferLayer::Execute(std::uint32_t line_length, const char* line, IStringSetter* answer) noexcept {
    if (!answer || (!line && line_length != 0)) return E_POINTER;
    if (!console_) return E_UNEXPECTED;
    return exception_barrier([&] { return deliver_text(answer, console_->execute(split_words({line, line_length}))); });
}

HRESULT CKorvaneTransferLayer::SetTransferObserver(ITransferObserver* observer) noexcept {
    if (!console_) return E_UNEXPECTED;
    console_->set_observer(com_ptr(observer));
    return S_OK;
}

} // namespace vantrel
