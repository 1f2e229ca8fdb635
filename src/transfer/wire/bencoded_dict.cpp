#include "transfer/wire/bencoded_dict.h"

#include <bit>

namespace vantrel::dict_detail {

using address_bytes = std::array<std::uint8_t, sizeof(std::uint32_t)>;

std::uint32_t ipv4_to_integer(std::uint32_t network_order) {
    return load_little_endian<std::uint32_t>(std::bit_cast<address_bytes>(network_order));
}

std::uint32_t ipv4_from_integer(std::int64_t integer) {
    address_bytes bytes{};
    store_little_endian(bytes, static_cast<std::uint32_t>(integer));
    return std::bit_cast<std::uint32_t>(bytes);
}

bencoding::var::dict parse(std::string_view text) {
    bencoding::decoded read = bencoding::decode(text);
    if (!read.well_formed || read.value.kind() != bencoding::value_kind::dict) return {};
    return std::move(read.value.as_dict());
}

} // namespace vantrel::dict_detail
