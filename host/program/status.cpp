/*
 * Gathers name and value pairs from the transfer layer, appends the host's statistics and prints
 * them as lines of text. The layer's values come first.
 */
#include "host/program/status.h"

#include "foundation/com/string_setter.h"
#include "host/program/printable.h"

#include <algorithm>
#include <iterator>

namespace vantrel::host {
namespace {

std::vector<statistic> layer_values(IKorvaneTransferLayer& layer) {
    com_ptr<IKorvaneTransferLayerInfo> info;
    // Without the info object the status still shows the counters, just no ports or neighbours.
    if (failed(layer.GetInfo(info.put_void()))) return {};

    std::uint16_t tcp_port = 0;
    std::uint16_t udp_port = 0;
    info->GetLocalPorts(&tcp_port, &udp_port);
    // Takes a pointer to one of the info object's list methods. A list that cannot be fetched
    // shows as empty text.
    const auto list = [&](auto getter) {
        return fetch_text([&](IStringSetter* records) { return (*info.*getter)(records); }).value_or("");
    };
    return {{"tcp_port", std::to_string(tcp_port)},
            {"udp_port", std::to_string(udp_port)},
            {"sn_list", list(&IKorvaneTransferLayerInfo::GetSnList)},
            {"child_list", list(&IKorvaneTransferLayerInfo::GetChildList)},
            {"sibling_list", list(&IKorvaneTransferLayerInfo::GetSiblingList)}};
}

} // namespace

std::string status_text(const plugin_host& host) {
    std::vector<statistic> values = layer_values(host.layer());
    std::ranges::move(host.statistics().values(), std::back_inserter(values));

    std::string text;
    // Escaping both parts keeps a line break inside a value from starting a new line.
    for (const auto& [name, value] : values) text += printable(name) + " = " + printable(value) + '\n';
    return text;
}

} // namespace vantrel::host
