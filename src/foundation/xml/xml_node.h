#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel {

/// What is kept of an element. Attributes, comments and the like are checked and passed over, as nothing asks for them.
struct xml_element {
    std::string name;
    bool is_declaration = false;
    std::vector<std::string> texts;
    std::vector<xml_element> children;
    /// Where in `children` each name stands, so that no loop over a document's children becomes quadratic.
    std::map<std::string, std::vector<std::size_t>, std::less<>> positions;
};

/// A handle to an element, which keeps its whole document alive, or the empty node. The empty node answers every query
/// with nothing, so queries can be chained. Names are compared exactly.
class xml_node {
public:
    xml_node() = default;
    explicit xml_node(std::shared_ptr<const xml_element> element) : element_(std::move(element)) {}

    bool is_empty() const { return element_ == nullptr; }

    /// The first child of that name. With a `position` the search starts there, and moves it past the child found.
    xml_node child(std::string_view tag, std::size_t* position = nullptr) const;

    /// `index` counts only the children of that name.
    xml_node child_at(std::string_view tag, std::size_t index) const;
    std::size_t child_count(std::string_view tag) const { return positions_of(tag).size(); }

    /// The view is valid as long as any node of the document.
    std::optional<std::string_view> text(std::size_t index = 0) const;

private:
    std::span<const std::size_t> positions_of(std::string_view tag) const;
    xml_node node_at(std::size_t position) const;

    std::shared_ptr<const xml_element> element_;
};

} // namespace vantrel
