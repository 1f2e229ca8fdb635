#include "foundation/store/tree_conversion.h"

#include "foundation/bencoding/codec.h"
#include "foundation/store/structured_data_impl.h"

#include <set>

namespace vantrel {
namespace {

using bencoding::var;
using zrp2p::structured_data;

std::optional<var> convert(const structured_data& node, std::set<const structured_data*>& ancestors) {
    if (ancestors.size() == bencoding::max_nesting || ancestors.contains(&node)) return std::nullopt;
    auto entries = zrp2p::structured_data_impl::snapshot(node);
    if (!entries) return std::nullopt;

    var::dict result(entries->integers.begin(), entries->integers.end());
    for (auto& [name, text] : entries->strings) result[name] = std::move(text);

    ancestors.insert(&node);
    for (const auto& [name, child] : entries->children) {
        if (auto nested = child ? convert(*child, ancestors) : std::nullopt) result[name] = std::move(*nested);
    }
    ancestors.erase(&node);
    return result;
}

} // namespace

std::optional<var> structured_data_to_var(const structured_data& node) {
    std::set<const structured_data*> ancestors;
    return convert(node, ancestors);
}

bool structured_data_from_var(structured_data& node, const var& value) {
    const auto* entries = value.get_if<var::dict>();
    if (!entries) return false;

    for (const auto& [name, entry] : *entries) {
        if (const auto* integer = entry.get_if<std::int64_t>()) {
            node.set_int64(name, *integer);
        } else if (const auto* text = entry.get_if<std::string>()) {
            node.set_string(name, *text);
        } else if (entry.kind() == bencoding::value_kind::dict) {
            const auto child = structured_data::create_structured_data();
            structured_data_from_var(*child, entry);
            node.set_child(name, child);
        }
    }
    return true;
}

} // namespace vantrel
