#pragma once

#include <functional>
#include <span>
#include <utility>

namespace vantrel {

/// Orders `items` by `key` under `less`, keeping the order of those with equal keys. For the short lists of the
/// overlay: the library's own stable sort needs a temporary buffer that some compilers flag as deprecated.
template <class T, class Key, class Less = std::less<>>
void stable_sort_short(std::span<T> items, Key key, Less less = {}) {
    for (std::size_t next = 1; next < items.size(); ++next)
        for (std::size_t at = next; at > 0 && less(std::invoke(key, items[at]), std::invoke(key, items[at - 1])); --at)
            std::swap(items[at], items[at - 1]);
}

} // namespace vantrel
