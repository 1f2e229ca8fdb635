#include "overlay/common/local_node_info.h"

#include "foundation/base/singleton.h"
#include "overlay/wire/dotted_text.h"
#include "platform/network.h"

namespace vantrel {

LocalNodeInfo& GetLocalNodeInfo() {
    return singleton<LocalNodeInfo>::create();
}

void LocalNodeInfo::destroy() {
    singleton<LocalNodeInfo>::destroy();
}

std::string GetLocalIpv4Address() {
    return overlay::pick_local_address(platform::own_addresses());
}

} // namespace vantrel
