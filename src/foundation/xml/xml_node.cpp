#include "foundation/xml/xml_node.h"

#include <algorithm>

namespace vantrel {

xml_node xml_node::child(std::string_view tag, std::size_t* position) const {
    const auto positions = positions_of(tag);
    const auto found = std::ranges::lower_bound(positions, position ? *position : 0);
    if (found == positions.end()) return {};
    if (position) *position = *found + 1;
    return node_at(*found);
}

xml_node xml_node::child_at(std::string_view tag, std::size_t index) const {
    const auto positions = positions_of(tag);
    return index < positions.size() ? node_at(positions[index]) : xml_node{};
}

std::optional<std::string_view> xml_node::text(std::size_t index) const {
    if (is_empty() || index >= element_->texts.size()) return std::nullopt;
    return element_->texts[index];
}

std::span<const std::size_t> xml_node::positions_of(std::string_view tag) const {
    if (is_empty()) return {};
    const auto found = element_->positions.find(tag);
    if (found == element_->positions.end()) return {};
    return found->second;
}

xml_node xml_node::node_at(std::size_t position) const {
    return xml_node{{element_, &element_->children[position]}};
}

} // namespace vantrel
