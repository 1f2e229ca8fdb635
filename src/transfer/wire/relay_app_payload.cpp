#include "transfer/wire/relay_app_payload.h"

#include "foundation/bencoding/codec.h"

namespace vantrel {
namespace {

constexpr std::string_view app_id_key = "ai";
constexpr std::string_view data_key = "da";

} // namespace

std::string relay_app_payload::encode() const {
    bencoding::var payload;
    payload[std::string(app_id_key)] = app_id;
    payload[std::string(data_key)] = data;
    return bencoding::encode(payload);
}

std::optional<relay_app_payload> relay_app_payload::decode(std::string_view text) {
    bencoding::decoded read = bencoding::decode(text);
    if (!read.well_formed || read.value.kind() != bencoding::value_kind::dict) return std::nullopt;
    const bencoding::var::dict& entries = read.value.as_dict();
    relay_app_payload payload;
    if (const auto found = entries.find(app_id_key); found != entries.end())
        if (const auto* number = found->second.get_if<std::int64_t>())
            payload.app_id = static_cast<std::uint32_t>(*number);
    if (const auto found = entries.find(data_key); found != entries.end())
        if (const auto* bytes = found->second.get_if<std::string>()) payload.data = *bytes;
    return payload;
}

} // namespace vantrel
