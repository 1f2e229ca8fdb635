// The one door through which the transfer layer and the COM face reach the overlay. Work that must run on the
// framework's thread but may be asked for from another is sent or posted to it as a numbered message.
#pragma once

#include "foundation/async/asyn_message_handler.h"
#include "overlay/lookup/get_sn_obj.h"
#include "overlay/wire/netid.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vantrel {

class overlay_message_handler;
class IServerSnCallBack;

/// Process-wide, from the first use until `Destroy`. Every entry may come from any thread.
class ZrP2pNetworkInterface final : public asyn_message_handler {
public:
    enum class message_id : std::uint32_t {
        start = 0,
        promote = 1,
        get_peer_sn = 2,
        stop = 3,
        cancel_get_peer_sn = 4,
        register_handler = 5,
        unregister_handler = 6,
        post_message = 7,
    };
    static constexpr std::uint32_t invalid_argument = 0x80070057;

    static ZrP2pNetworkInterface& Instance();
    /// Null while there is none.
    static ZrP2pNetworkInterface* existing();
    /// Cancels what is pending for it and deletes it; after `Stop`.
    static void Destroy();

    int Start();
    int Stop();
    /// On the framework's thread the lookup starts at once; elsewhere it starts when the posted request arrives.
    int GetPeerSn(const overlay::netid& peer, IGetSnCallBack* callback, std::uint32_t request_id);
    int CancelGetPeerSn(std::uint32_t request_id);
    int GetLocalNetId(overlay::netid& out);
    int GetSnList(std::vector<overlay::netid>& out);
    int GetSnList2(std::vector<overlay::netid>& out);
    int GetNodeList(std::vector<overlay::netid>& out);
    int GetNodeAddress(const overlay::netid& node, overlay::ipport& out);
    std::uint32_t GetNodeState();

    // The server-SN link.
    /// Off the framework's thread 0, and nothing is sent; on it 0, or -1 when no connection goes to `server`.
    int SendToServerSn(const std::uint8_t* data, std::uint32_t length, const overlay::ipport& server);
    /// Null takes the receiver back.
    void SetServerSnMessageReceiver(IServerSnCallBack* receiver);
    /// Appends the server SNs that serve the peer; 0.
    int GetServerSnList(const overlay::netid& peer, std::vector<overlay::netid>& out);
    /// Appends the relay SNs between the domains of both field lists; 0.
    int GetRelaySnList(const overlay::intarray& a, const overlay::intarray& b, std::vector<overlay::netid>& out);
    bool IsSameServerSnDomain(const overlay::intarray& a, const overlay::intarray& b);

    // What other parts of the process may post: none does yet.
    bool PostPromote(std::string dotted_fields, std::string peer_id);
    bool PostRegisterHandler(std::uint32_t key, overlay_message_handler* handler);
    bool PostUnregisterHandler(std::uint32_t key, overlay_message_handler* handler);
    bool PostOverlayMessage(std::uint32_t id, std::uint16_t type, std::string text,
                            std::vector<overlay::intarray> receivers, std::uint32_t lifetime);

    ZrP2pNetworkInterface() = default;
    ~ZrP2pNetworkInterface() override;

private:
    struct peer_sn_request {
        overlay::netid peer;
        std::uint32_t request_id = 0;
        IGetSnCallBack* callback = nullptr;
    };
    struct overlay_message_request {
        std::uint32_t id = 0;
        std::uint16_t type = 0;
        std::string text;
        std::vector<overlay::intarray> receivers;
        std::uint32_t lifetime = 0;
    };
    struct promote_request {
        std::string fields;
        std::string peer_id;
    };

    void on_message(std::uint32_t id, std::uintptr_t param1, std::uintptr_t param2) override;
    void free_message(std::uint32_t id, std::uintptr_t param1, std::uintptr_t param2) override;
    std::uint32_t handle(message_id id, std::uintptr_t param1, std::uintptr_t param2);
    /// Posts a message that owns `request`; false, and `request` is gone, when the framework refuses it.
    template <class Request>
    bool post_owning(message_id id, std::unique_ptr<Request> request);
};

} // namespace vantrel
