// A node's address record, as the bench and the lab's drivers hand it to the peers that call them.
#pragma once

#include "foundation/com/string_setter.h"
#include "vantrel/com_ptr.h"
#include "vantrel/transfer_layer.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vantrel::bench {

/// The node's record as it would tell its peers.
inline std::string own_record(IKorvaneTransferLayer& layer) {
    const auto record = fetch_text([&](IStringSetter* text) { return layer.GetLocalNetAddress(text); });
    if (!record) throw std::runtime_error("the plug-in does not tell its address");
    return *record;
}

/// Replaces the integer under `key` in a record, which is a dictionary of two-letter keys in the byte codec.
inline std::string with_integer(std::string record, std::string_view key, std::uint32_t value) {
    std::size_t position = 1; // behind the "d"
    while (position + 4 < record.size() && record.compare(position, 2, "2:") == 0) {
        const std::string_view found = std::string_view(record).substr(position + 2, 2);
        const std::size_t start = position + 4;
        std::size_t end = 0;
        if (record[start] == 'i') {
            end = record.find('e', start);
            if (end == std::string::npos) break;
            ++end;
        } else {
            const std::size_t colon = record.find(':', start);
            if (colon == std::string::npos) break;
            end = colon + 1 + std::stoul(record.substr(start, colon - start));
        }
        if (found == key) return record.replace(start, end - start, "i" + std::to_string(value) + "e");
        position = end;
    }
    throw std::runtime_error("the node's record has no " + std::string(key) + ": " + record);
}

/// The node's record, with what lets a peer outside any overlay call it directly: it claims to be no NAT's, and
/// names its UDP port.
inline std::string direct_record(IKorvaneTransferLayer& layer) {
    const std::string record = own_record(layer);
    com_ptr<IKorvaneTransferLayerInfo> info;
    std::uint16_t tcp_port = 0, udp_port = 0;
    layer.GetInfo(info.put_void());
    if (!info || failed(info->GetLocalPorts(&tcp_port, &udp_port)))
        throw std::runtime_error("the plug-in does not tell its address");
    return with_integer(with_integer(record, "CF", 0), "UP", udp_port);
}

} // namespace vantrel::bench
