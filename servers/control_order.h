// The orders that an operator gives the statistics server on standard input, one a line, for the control answers that
// it sends to the SNs that report to it.
#pragma once

#include "overlay/wire/netid.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace vantrel::servers {

/// "promote SN_PEERID CHILD_PEERID FIELDS": the SN promotes its child, which it finds by these fields and peer id.
struct promote_order {
    std::string sn, child;
    overlay::intarray fields;
};

/// "blacklist SN_PEERID TARGET_PEERID [FIELDS LEVEL IP:PORT]": the SN drops its connection to the target, known by
/// the netid last reported for it, or by the one given (a leaf reports nothing).
struct blacklist_order {
    std::string sn, target;
    std::optional<overlay::netid> named;
};

/// "degrade SN_PEERID": the SN leaves the overlay and joins again.
struct degrade_order {
    std::string sn;
};

/// "changenetid SN_PEERID FIELDS LEVEL": the SN joins again at this place.
struct change_netid_order {
    std::string sn;
    overlay::intarray fields;
    std::uint8_t level{};
};

/// "keepalive 1", or "keepalive 0 SECONDS": whether SNs keep their connection after an answer, and else how long they
/// wait before the next one.
struct keepalive_order {
    bool keep = true;
    std::uint32_t next_connect_seconds = 0;
};

using control_order = std::variant<promote_order, blacklist_order, degrade_order, change_netid_order, keepalive_order>;

/// What is wrong with a line, for the operator.
struct order_error {
    std::string text;
};

/// Words are separated by blanks or tabs.
std::variant<control_order, order_error> parse_order(std::string_view line);

/// The line in its plain form, without the SN's netid that a blacklisting takes later.
std::string order_text(const control_order& order);

} // namespace vantrel::servers
