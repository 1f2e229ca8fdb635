#include "overlay/common/overlay_network.h"

namespace vantrel {

namespace {
overlay_network* the_network = nullptr;
}

overlay_network* the_overlay_network() {
    return the_network;
}

void set_overlay_network(overlay_network* network) {
    the_network = network;
}

} // namespace vantrel
