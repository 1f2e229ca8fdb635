#include "servers/field_query_server.h"

#include "overlay/wire/command_factory.h"
#include "servers/field_text.h"
#include "servers/output.h"

#include <algorithm>

namespace vantrel::servers {
namespace {

using overlay::commandqueryallfield;
using overlay::commandqueryfield;
using overlay::commandqueryfieldresp;
using overlay::intarray;
using overlay::overlay_command_id;

void add_once(std::vector<intarray>& lists, const intarray& list) {
    if (std::ranges::find(lists, list) == lists.end()) lists.push_back(list);
}

std::string lists_text(const std::vector<intarray>& lists) {
    std::string text;
    for (const intarray& list : lists) text += (text.empty() ? "" : ",") + field_list_text(list.entries);
    return text.empty() ? "-" : text;
}

reply answer_with(const std::vector<intarray>& lists) {
    commandqueryfieldresp answer;
    for (const intarray& list : lists) answer.yourfieldinfo.push_back(list);
    auto bytes = overlay::encode_command(answer);
    if (bytes.empty()) return refusal{"the answer cannot be encoded"};
    return bytes;
}

} // namespace

field_assignment::field_assignment(std::vector<intarray> in_turn,
                                   const std::vector<std::pair<std::string, intarray>>& pinned)
    : in_turn_(std::move(in_turn)) {
    if (in_turn_.empty()) in_turn_.push_back(default_field_list);
    for (const intarray& list : in_turn_) add_once(all_lists_, list);
    for (const auto& [peer_id, list] : pinned) {
        given_.emplace(peer_id, list);
        add_once(all_lists_, list);
    }
}

const intarray& field_assignment::list_for(const std::string& peer_id) {
    if (const auto known = given_.find(peer_id); known != given_.end()) return known->second;
    const intarray& next = in_turn_[next_];
    next_ = (next_ + 1) % in_turn_.size();
    return given_.emplace(peer_id, next).first->second;
}

field_query_server::field_query_server(asio::io_context& context, const asio::ip::tcp::endpoint& where,
                                       field_assignment assignment, std::chrono::seconds idle_limit)
    : assignment_(std::move(assignment)),
      server_(
          context, where, "field-query", [this](connection_id, const_bytes command) { return answer(command); },
          idle_limit) {}

reply field_query_server::answer(const_bytes command) {
    const auto id = overlay::peek_command_id(command);
    if (id == static_cast<std::uint16_t>(overlay_command_id::query_field)) {
        const auto query = decode_command<commandqueryfield>(command);
        if (!query) return refusal{"a field query breaks off inside a field"};
        const intarray& list = assignment_.list_for(query->peerid);
        print_line("query_field " + printable_word(query->peerid) + " fields=" + field_list_text(list.entries));
        return answer_with({list});
    }
    if (id == static_cast<std::uint16_t>(overlay_command_id::query_all_field)) {
        const auto query = decode_command<commandqueryallfield>(command);
        if (!query) return refusal{"a query for all fields breaks off inside a field"};
        print_line("query_all_field " + printable_word(query->peerid) +
                   " fields=" + lists_text(assignment_.all_lists()));
        return answer_with(assignment_.all_lists());
    }
    return refusal{"command " + std::to_string(id.value_or(0)) + " (" +
                   std::string(overlay::command_name(id.value_or(0))) + ") is not a field query"};
}

} // namespace vantrel::servers
