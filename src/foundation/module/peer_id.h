#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vantrel {

/// The id that the peer-id library gives, with its 16th character telling the bit length of `flags`, which keeps apart
/// the products that share the library. "FFFFFFFFFFFFFFFF" when there is no library or it fails.
/// Without a path, the library is the one beside this module.
std::string peer_id_from_library(std::uint32_t flags, std::u16string_view library_path = {});

} // namespace vantrel
