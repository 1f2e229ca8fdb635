/*
 * Carries calls from other threads to the framework's thread as a message number and two integers.
 * Requests too large for those travel as heap objects whose address is the first parameter;
 * `handle` takes them back on delivery, and `free_message` does so when a message is dropped.
 * Queries skip the messages and read the network, session or node data directly, with a fixed
 * result when the object behind them does not exist. Starting the network is what normally creates
 * it, so most other paths ask for the existing one.
 */
#include "overlay/entry/zr_p2p_network_interface.h"

#include "foundation/async/framework_holder.h"
#include "overlay/common/delete_obj_manager.h"
#include "overlay/common/handler_registry.h"
#include "overlay/common/local_node_info.h"
#include "overlay/node/zr_p2p_network.h"
#include "overlay/servers/server_sn_session.h"
#include "overlay/wire/dotted_text.h"

#include <iostream>
#include <memory>
#include <tuple>

namespace vantrel {

using overlay::netid;

namespace {

ZrP2pNetworkInterface* the_entry = nullptr;

template <class T>
std::uintptr_t param_of(T* pointer) {
    return reinterpret_cast<std::uintptr_t>(pointer);
}

// Turns a parameter back into the owner of its request. It may be called once per message, and `T`
// must be the type that was posted under that id, since nothing checks the cast.
template <class T>
std::unique_ptr<T> take(std::uintptr_t param) {
    return std::unique_ptr<T>(reinterpret_cast<T*>(param));
}

constexpr std::uint32_t id_of(ZrP2pNetworkInterface::message_id id) {
    return static_cast<std::uint32_t>(id);
}

/// A node's own lookups carry the id 0, and no cancel from outside may end them.
int cancel_lookup(std::uint32_t request_id) {
    // Asks for the existing manager, so that a cancel with no lookups about does not create one.
    // The result is -1 then, and for the id 0.
    DeleteObjManager* lookups = DeleteObjManager::existing();
    return lookups && request_id != 0 ? lookups->delete_by_id(request_id) : -1;
}

} // namespace

// The read-only entries may come from any thread, so they never make the network object: the start does.
ZrP2pNetworkInterface& ZrP2pNetworkInterface::Instance() {
    if (!the_entry) the_entry = new ZrP2pNetworkInterface;
    return *the_entry;
}

ZrP2pNetworkInterface* ZrP2pNetworkInterface::existing() {
    return the_entry;
}

void ZrP2pNetworkInterface::Destroy() {
    // The pointer is cleared before the delete, so `existing` gives null while the destructor
    // runs. The interface goes before the network, which means its pending messages are cancelled
    // while the network is still there.
    delete std::exchange(the_entry, nullptr);
    ZrP2pNetwork::Destroy();
}

ZrP2pNetworkInterface::~ZrP2pNetworkInterface() {
    // Has to happen here and not in the base class: once this destructor is over, a virtual call
    // no longer reaches this class's `free_message`, which knows the types of the pending
    // requests.
    cancel_messages();
}

int ZrP2pNetworkInterface::Start() {
    // The network's own result does not come back this way, because `on_message` drops what
    // `handle` returns. The 0 below therefore says nothing about whether the network started.
    send_message(id_of(message_id::start));
    return 0;
}

int ZrP2pNetworkInterface::Stop() {
    send_message(id_of(message_id::stop));
    return 0;
}

int ZrP2pNetworkInterface::GetPeerSn(const netid& peer, IGetSnCallBack* callback, std::uint32_t request_id) {
    if (asyn_framework_in_own_thread()) {
        // A lookup makes no network object: without one there is no join to ask from.
        ZrP2pNetwork* network = ZrP2pNetwork::existing();
        return network ? network->GetPeerSn(peer, callback, request_id) : -1;
    }
    // From another thread, 0 means only that the request was posted. The callback travels as a
    // plain pointer that the request does not own, so it must stay valid until the lookup is over.
    return post_owning(message_id::get_peer_sn,
                       std::make_unique<peer_sn_request>(peer_sn_request{peer, request_id, callback}))
               ? 0
               : -1;
}

int ZrP2pNetworkInterface::CancelGetPeerSn(std::uint32_t request_id) {
    if (!asyn_framework_in_own_thread()) {
        post_message(id_of(message_id::cancel_get_peer_sn), request_id);
        return 0;
    }
    // The result is left aside: the caller gets 0 even when no lookup has this id, just as it does
    // when the cancel is posted.
    cancel_lookup(request_id);
    return 0;
}

int ZrP2pNetworkInterface::GetLocalNetId(netid& out) {
    ZrP2pNetwork* network = ZrP2pNetwork::existing();
    // Without a network this gives 0 and leaves `out` as it was, so a caller that must tell the
    // cases apart has to look at `out`. The list queries below do the same.
    return network ? network->GetLocalNetId(out) : 0;
}

int ZrP2pNetworkInterface::GetSnList(std::vector<netid>& out) {
    ZrP2pNetwork* network = ZrP2pNetwork::existing();
    return network ? network->GetSnList(out) : 0;
}

int ZrP2pNetworkInterface::GetSnList2(std::vector<netid>& out) {
    ZrP2pNetwork* network = ZrP2pNetwork::existing();
    return network ? network->GetSiblingList(out) : 0;
}

int ZrP2pNetworkInterface::GetNodeList(std::vector<netid>& out) {
    ZrP2pNetwork* network = ZrP2pNetwork::existing();
    return network ? network->GetChildList(out) : 0;
}

int ZrP2pNetworkInterface::GetNodeAddress(const netid& node, overlay::ipport& out) {
    ZrP2pNetwork* network = ZrP2pNetwork::existing();
    // Unlike the queries above, a missing network is an error here, as there is no address to
    // give.
    return network ? network->GetChildAddress(node, out) : -1;
}

std::uint32_t ZrP2pNetworkInterface::GetNodeState() {
    return static_cast<std::uint32_t>(GetLocalNodeInfo().state);
}

int ZrP2pNetworkInterface::SendToServerSn(const std::uint8_t* data, std::uint32_t length,
                                          const overlay::ipport& server) {
    // The connections are the framework thread's alone.
    if (!asyn_framework_in_own_thread()) return 0;
    // A null pointer is accepted with length 0, which makes an empty message.
    if (!data && length != 0) return -1;
    ServerSnSession* session = ServerSnSession::existing();
    return session ? session->send_to_server_sn(const_bytes(data, length), server) : -1;
}

void ZrP2pNetworkInterface::SetServerSnMessageReceiver(IServerSnCallBack* receiver) {
    ServerSnSession::set_receiver(receiver);
}

int ZrP2pNetworkInterface::GetServerSnList(const netid& peer, std::vector<netid>& out) {
    if (const ServerSnSession* session = ServerSnSession::existing())
        for (const netid& server : session->get_server_sn_list(peer)) out.push_back(server);
    return 0;
}

int ZrP2pNetworkInterface::GetRelaySnList(const overlay::intarray& a, const overlay::intarray& b,
                                          std::vector<netid>& out) {
    if (const ServerSnSession* session = ServerSnSession::existing()) {
        std::vector<netid> relays = session->get_relay_sn_list(a, b);
        // Added behind what `out` already holds; the caller's entries are kept.
        out.insert(out.end(), relays.begin(), relays.end());
    }
    return 0;
}

bool ZrP2pNetworkInterface::IsSameServerSnDomain(const overlay::intarray& a, const overlay::intarray& b) {
    const ServerSnSession* session = ServerSnSession::existing();
    // Without the tables every field list lies in domain 0.
    return session ? session->is_same_server_sn_domain(a, b) : true;
}

bool ZrP2pNetworkInterface::PostPromote(std::string dotted_fields, std::string peer_id) {
    // The text is parsed only on delivery, in `handle`, so true does not mean that the fields are
    // well formed.
    return post_owning(message_id::promote, std::make_unique<promote_request>(
                                                promote_request{std::move(dotted_fields), std::move(peer_id)}));
}

bool ZrP2pNetworkInterface::PostRegisterHandler(std::uint32_t key, overlay_message_handler* handler) {
    // The key and the handler's address fit the two parameters, so no request object is needed.
    // The handler is not owned by the message and must still exist when it is delivered.
    return post_message(id_of(message_id::register_handler), key, param_of(handler));
}

bool ZrP2pNetworkInterface::PostUnregisterHandler(std::uint32_t key, overlay_message_handler* handler) {
    return post_message(id_of(message_id::unregister_handler), key, param_of(handler));
}

bool ZrP2pNetworkInterface::PostOverlayMessage(std::uint32_t id, std::uint16_t type, std::string text,
                                               std::vector<overlay::intarray> receivers, std::uint32_t lifetime) {
    return post_owning(message_id::post_message, std::make_unique<overlay_message_request>(overlay_message_request{
                                                     id, type, std::move(text), std::move(receivers), lifetime}));
}

template <class Request>
bool ZrP2pNetworkInterface::post_owning(message_id id, std::unique_ptr<Request> request) {
    // On refusal the `unique_ptr` still owns the request and deletes it on return. After a
    // successful post the framework's thread may already have taken and deleted it; the release
    // below is still sound, because it only gives up the pointer and does not touch the object.
    if (!post_message(id_of(id), param_of(request.get()))) return false;
    std::ignore = request.release(); // the message owns it now, and `free_message` if it is never delivered
    return true;
}

void ZrP2pNetworkInterface::on_message(std::uint32_t id, std::uintptr_t param1, std::uintptr_t param2) {
    handle(static_cast<message_id>(id), param1, param2);
}

// Each case that owns a request takes it first, so it is freed on every way out of the case,
// exceptions included.
std::uint32_t ZrP2pNetworkInterface::handle(message_id id, std::uintptr_t param1, std::uintptr_t param2) {
    switch (id) {
    case message_id::start: return static_cast<std::uint32_t>(ZrP2pNetwork::Instance().Start());
    case message_id::stop: return static_cast<std::uint32_t>(ZrP2pNetwork::Instance().Stop());
    case message_id::promote: {
        const auto request = take<promote_request>(param1);
        const overlay::intarray fields = overlay::parse_dotted_list(request->fields);
        // Nobody waits for the outcome of a posted promotion, so a failure is only written to the
        // error stream.
        if (ZrP2pNetwork::Instance().PromoteChild(fields, request->peer_id) != 0) std::cerr << "promote child fail\n";
        return 0;
    }
    case message_id::get_peer_sn: {
        const auto request = take<peer_sn_request>(param1);
        // Looks for the existing network, as the direct call does: a posted lookup must not create
        // one either.
        if (ZrP2pNetwork* network = ZrP2pNetwork::existing())
            network->GetPeerSn(request->peer, request->callback, request->request_id);
        return 0;
    }
    case message_id::cancel_get_peer_sn:
        return static_cast<std::uint32_t>(cancel_lookup(static_cast<std::uint32_t>(param1)));
    case message_id::register_handler: {
        auto* handler = reinterpret_cast<overlay_message_handler*>(param2);
        // A null handler is refused on registration only; unregistering passes the pointer on as
        // it came.
        if (!handler) return invalid_argument;
        HandlerRegistry::Instance().register_handler(static_cast<std::uint32_t>(param1), handler);
        return 0;
    }
    case message_id::unregister_handler:
        return HandlerRegistry::Instance().unregister_handler(static_cast<std::uint32_t>(param1),
                                                              reinterpret_cast<overlay_message_handler*>(param2));
    case message_id::post_message: {
        const auto request = take<overlay_message_request>(param1);
        // The constant `unique_ptr` fixes the pointer, not the request behind it, so its text and
        // receivers can still be moved out.
        ZrP2pNetwork::Instance().PostMessage(request->id, request->type, std::move(request->text),
                                             std::move(request->receivers), request->lifetime);
        return 0;
    }
    }
    return 0;
}

void ZrP2pNetworkInterface::free_message(std::uint32_t id, std::uintptr_t param1, std::uintptr_t /*param2*/) {
    // These are the ids posted through `post_owning`. The others carry numbers or borrowed
    // pointers, which must not be deleted. A new id that owns its request needs a case here, or
    // the request leaks when its message is dropped.
    switch (static_cast<message_id>(id)) {
    case message_id::promote: take<promote_request>(param1); break;
    case message_id::get_peer_sn: take<peer_sn_request>(param1); break;
    case message_id::post_message: take<overlay_message_request>(param1); break;
    default: break;
    }
}

} // namespace vantrel
