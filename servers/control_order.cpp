#include "servers/control_order.h"

#include "servers/field_text.h"
#include "servers/output.h"

#include <vector>

namespace vantrel::servers {
namespace {

using words = std::vector<std::string_view>;

words split(std::string_view line) {
    constexpr std::string_view blanks = " \t";
    words found;
    for (std::size_t start = line.find_first_not_of(blanks); start != std::string_view::npos;
         start = line.find_first_not_of(blanks, start)) {
        const std::size_t end = std::min(line.find_first_of(blanks, start), line.size());
        found.push_back(line.substr(start, end - start));
        start = end;
    }
    return found;
}

order_error usage(std::string_view form) {
    return {"usage: " + std::string(form)};
}

std::variant<control_order, order_error> fields_or_error(std::string_view text, auto make) {
    const auto fields = parse_field_list(text);
    if (!fields) return order_error{'"' + printable(text) + "\" is not a field list such as 1.2.3"};
    return make(*fields);
}

std::variant<control_order, order_error> promote(const words& given) {
    if (given.size() != 4) return usage("promote SN_PEERID CHILD_PEERID FIELDS");
    return fields_or_error(given[3], [&](const overlay::intarray& fields) {
        return promote_order{std::string(given[1]), std::string(given[2]), fields};
    });
}

std::variant<control_order, order_error> blacklist(const words& given) {
    constexpr std::string_view form = "blacklist SN_PEERID TARGET_PEERID [FIELDS LEVEL IP:PORT]";
    if (given.size() == 3) return blacklist_order{std::string(given[1]), std::string(given[2]), std::nullopt};
    if (given.size() != 6) return usage(form);
    const auto level = parse_number<std::uint8_t>(given[4]);
    if (!level) return order_error{'"' + printable(given[4]) + "\" is not a level from 0 to 255"};
    const auto address = parse_address(given[5]);
    if (!address) return order_error{'"' + printable(given[5]) + "\" is not an address such as 198.18.0.2:15555"};
    return fields_or_error(given[3], [&](const overlay::intarray& fields) {
        overlay::netid named;
        named.field = fields.entries;
        named.level = *level;
        named.peerid = std::string(given[2]);
        named.add_ipport(*address);
        return blacklist_order{std::string(given[1]), std::string(given[2]), std::move(named)};
    });
}

std::variant<control_order, order_error> degrade(const words& given) {
    if (given.size() != 2) return usage("degrade SN_PEERID");
    return degrade_order{std::string(given[1])};
}

std::variant<control_order, order_error> change_netid(const words& given) {
    constexpr std::string_view form = "changenetid SN_PEERID FIELDS LEVEL";
    if (given.size() != 4) return usage(form);
    const auto level = parse_number<std::uint8_t>(given[3]);
    if (!level) return order_error{'"' + printable(given[3]) + "\" is not a level from 0 to 255"};
    return fields_or_error(given[2], [&](const overlay::intarray& fields) {
        return change_netid_order{std::string(given[1]), fields, *level};
    });
}

std::variant<control_order, order_error> keepalive(const words& given) {
    constexpr std::string_view form = "keepalive 1, or keepalive 0 SECONDS";
    if (given.size() == 2 && given[1] == "1") return keepalive_order{};
    if (given.size() != 3 || given[1] != "0") return usage(form);
    const auto seconds = parse_number<std::uint32_t>(given[2]);
    if (!seconds) return order_error{'"' + printable(given[2]) + "\" is not a number of seconds"};
    return keepalive_order{.keep = false, .next_connect_seconds = *seconds};
}

struct describe {
    std::string operator()(const promote_order& order) const {
        return "promote " + printable_word(order.sn) + ' ' + printable_word(order.child) + ' ' +
               field_list_text(order.fields.entries);
    }
    std::string operator()(const blacklist_order& order) const {
        std::string text = "blacklist " + printable_word(order.sn) + ' ' + printable_word(order.target);
        if (order.named)
            text += ' ' + field_list_text(order.named->field) + ' ' + std::to_string(order.named->level) + ' ' +
                    overlay::dotted_ip(order.named->ipport(0).ip) + ':' + std::to_string(order.named->ipport(0).port);
        return text;
    }
    std::string operator()(const degrade_order& order) const { return "degrade " + printable_word(order.sn); }
    std::string operator()(const change_netid_order& order) const {
        return "changenetid " + printable_word(order.sn) + ' ' + field_list_text(order.fields.entries) + ' ' +
               std::to_string(order.level);
    }
    std::string operator()(const keepalive_order& order) const {
        return order.keep ? "keepalive 1" : "keepalive 0 " + std::to_string(order.next_connect_seconds);
    }
};

} // namespace

std::variant<control_order, order_error> parse_order(std::string_view line) {
    const words given = split(line);
    if (given.empty()) return order_error{"an empty order"};
    const std::string_view name = given.front();
    if (name == "promote") return promote(given);
    if (name == "blacklist") return blacklist(given);
    if (name == "degrade") return degrade(given);
    if (name == "changenetid") return change_netid(given);
    if (name == "keepalive") return keepalive(given);
    return order_error{"no order \"" + printable(name) +
                       "\": the orders are promote, blacklist, degrade, changenetid and keepalive"};
}

std::string order_text(const control_order& order) {
    return std::visit(describe{}, order);
}

} // namespace vantrel::servers
