// The field-query server: tells a node which field list it belongs to (256), and the local SSN every field list
// (257). Both answers are a `commandqueryfieldresp` (259) whose header, like every sender's, has version and sequence
// 0; the answer to 256 holds one list, so that the node takes its length for its level.
#pragma once

#include "overlay/wire/netid.h"
#include "servers/command_server.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vantrel::servers {

/// The list that a server without lists hands out.
inline const overlay::intarray default_field_list{1, 1, 1, 1};

/// Who gets which field list. A pinned peer gets its own; any other peer gets the lists in turn, in the order of its
/// first query, and keeps its list from then on.
class field_assignment {
public:
    /// Empty `in_turn` stands for the default list alone. A peer id is pinned once.
    field_assignment(std::vector<overlay::intarray> in_turn,
                     const std::vector<std::pair<std::string, overlay::intarray>>& pinned);

    const overlay::intarray& list_for(const std::string& peer_id);

    /// Each list once: those given in turn, then the pinned ones that are not among them, in the order given.
    const std::vector<overlay::intarray>& all_lists() const { return all_lists_; }

private:
    std::vector<overlay::intarray> in_turn_;
    std::size_t next_ = 0;
    std::map<std::string, overlay::intarray> given_;
    std::vector<overlay::intarray> all_lists_;
};

class field_query_server {
public:
    field_query_server(asio::io_context& context, const asio::ip::tcp::endpoint& where, field_assignment assignment,
                       std::chrono::seconds idle_limit);

    std::uint16_t port() const { return server_.port(); }

private:
    /// Prints "query_field PEERID fields=1.2.3" or "query_all_field PEERID fields=1.2,1.3".
    reply answer(const_bytes command);

    field_assignment assignment_;
    command_server server_;
};

} // namespace vantrel::servers
