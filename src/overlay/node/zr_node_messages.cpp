// Overlay messages: each hop offers message ids, the neighbour asks for those it lacks, and the messages follow.
#include "overlay/common/handler_registry.h"
#include "overlay/common/local_node_info.h"
#include "overlay/node/zr_node.h"
#include "overlay/node/zr_node_support.h"
#include "overlay/session/session_manager.h"

#include <algorithm>

namespace vantrel {

using overlay::intarray;

namespace {

/// An offer is the command's header, the count of its ids and the ids, 4 bytes each; a datagram of the session
/// socket carries this many. More held messages go in further offers.
constexpr std::size_t id_size = sizeof(std::uint32_t);
constexpr std::size_t count_size = sizeof(std::uint32_t);
constexpr std::size_t most_offered_ids =
    (SessionManager::max_payload - overlay::command_header_size - count_size) / id_size;

/// Whether the node of field list `fields` is one that the message is addressed to.
bool addressed_to(const stored_message& message, const intarray& fields) {
    return message.receivers.empty() || std::ranges::any_of(message.receivers, [&](const intarray& receiver) {
               return receiver.is_prefix_of(fields);
           });
}

/// Whether the message has to pass the node of node key `key`: it lies on the way to a receiver, or below one.
bool passes_through(const stored_message& message, const intarray& key) {
    return message.receivers.empty() || std::ranges::any_of(message.receivers, [&](const intarray& receiver) {
               return receiver.is_prefix_of(key) || key.is_prefix_of(receiver);
           });
}

} // namespace

void ZrNode::AnnounceMessage(const stored_message& message) {
    overlay::commandismsgneed offer;
    offer.msgid.push_back(message.id);
    for (const auto& child : children_)
        if (passes_through(message, child->remote.fields_to_level())) SendCommand(offer, *child);
    if (netid_.level == 0 && GetLocalNodeInfo().is_local_ssn)
        for (const auto& sibling : siblings_) SendCommand(offer, *sibling);
}

void ZrNode::OfferHeldMessages(NodeConnection& connection) {
    const MessageHandler& held = MessageHandler::Instance();
    std::vector<std::uint32_t> ids;
    held.ids(ids);
    const intarray key = connection.remote.fields_to_level();
    overlay::commandismsgneed offer;
    const auto send_offer = [&] {
        SendCommand(offer, connection);
        offer.msgid.clear();
    };
    for (const std::uint32_t id : ids) {
        stored_message message;
        if (!held.get(id, message) || !passes_through(message, key)) continue;
        offer.msgid.push_back(id);
        if (offer.msgid.size() == most_offered_ids) send_offer();
    }
    if (!offer.msgid.empty()) send_offer();
}

int ZrNode::OnIsMsgNeed(const overlay::commandismsgneed& offer, NodeConnection& connection) {
    if (!connection.live()) return 0;
    if (!is_live_sn(connection) && !is_live_top_sibling(connection)) {
        connection.mark_dead();
        return -1;
    }
    const MessageHandler& held = MessageHandler::Instance();
    overlay::commandismsgneedresp request;
    for (const std::uint32_t id : offer.msgid)
        if (!held.has(id)) request.msgid.push_back(id);
    if (!request.msgid.empty()) SendCommand(request, connection);
    return 0;
}

int ZrNode::OnIsMsgNeedResp(const overlay::commandismsgneedresp& request, NodeConnection& connection) {
    if (!connection.live()) return 0;
    if (!is_live_child(connection) && !is_live_top_sibling(connection)) {
        connection.mark_dead();
        return -1;
    }
    const MessageHandler& held = MessageHandler::Instance();
    const intarray key = connection.remote.fields_to_level();
    for (const std::uint32_t id : request.msgid) {
        stored_message message;
        if (!held.get(id, message) || !passes_through(message, key)) continue;
        overlay::commandmsg delivery;
        delivery.receiver = overlay::repeated_ptr_field<intarray>(message.receivers);
        delivery.msgid = message.id;
        delivery.msgtype = message.type;
        delivery.expiretime = message.lifetime;
        delivery.msg = message.text;
        SendCommand(delivery, connection);
    }
    return 0;
}

int ZrNode::OnMsg(const overlay::commandmsg& delivery, NodeConnection& connection) {
    if (!connection.live()) return 0;
    if (!is_live_sn(connection) && !is_live_top_sibling(connection)) {
        connection.mark_dead();
        return -1;
    }
    MessageHandler& held = MessageHandler::Instance();
    if (held.has(delivery.msgid)) return 0;

    stored_message message;
    message.sender = connection.remote;
    message.id = delivery.msgid;
    message.type = delivery.msgtype;
    message.text = delivery.msg;
    message.receivers.assign(delivery.receiver.begin(), delivery.receiver.end());
    message.lifetime = delivery.expiretime;
    message.time_stamp = platform::calendar_seconds();
    // One that the full table refuses is neither delivered nor offered on: only a message held is known when it is
    // offered again, and so taken in only once.
    if (!held.add(message)) return 0;

    const bool for_this_node = addressed_to(message, netid_.all_fields());
    if (for_this_node)
        node_log("receive a message from:\r\n\t" + overlay::dump(message.sender) +
                 "\r\n\tmessage content: " + message.text);
    if (is_sn()) AnnounceMessage(message);
    // Last: the handlers are outside code.
    if (for_this_node) HandlerRegistry::Instance().dispatch(message.type, message.text);
    return 0;
}

} // namespace vantrel
