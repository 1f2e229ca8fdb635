#include "foundation/http/url_parts.h"

#include "foundation/text/ascii.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace vantrel {
namespace {

constexpr std::size_t npos = std::string_view::npos;
constexpr std::string_view scheme_end = "://";
constexpr std::size_t escape_size = sizeof "%41" - 1;
constexpr std::uint16_t http_port = 80;
/// No URL holds a control byte, a blank or DEL, and in a request line they would end the line or split it. The bytes
/// above DEL break neither, and are left as the URL's owner wrote them.
constexpr unsigned char blank = ' ';
constexpr unsigned char delete_control = 0x7F;

struct known_scheme {
    std::string_view text;
    url_scheme code;
    std::uint16_t port;
};

constexpr auto known_schemes = std::to_array<known_scheme>({
    {"http://", url_scheme::http, http_port},
    {"ftp://", url_scheme::ftp, 21},
    {"mms://", url_scheme::mms, 1755},
    {"https://", url_scheme::https, 443},
    {"mmst://", url_scheme::mmst, 1755},
    {"peer://", url_scheme::peer, 3077},
    {"rtsp://", url_scheme::rtsp, 554},
    {"rtspt://", url_scheme::rtspt, 554},
    {"ftps://", url_scheme::ftps, 21},
});

/// Nothing unless `digits` are all digits and their number fits.
template <class Unsigned>
std::optional<Unsigned> whole_number(std::string_view digits, int base) {
    Unsigned number = 0;
    const auto [end, error] = std::from_chars(digits.begin(), digits.end(), number, base);
    if (error != std::errc{} || end != digits.end()) return std::nullopt;
    return number;
}

std::optional<std::uint8_t> leading_escape(std::string_view text) {
    constexpr int hexadecimal = 16;
    if (text.size() < escape_size || text.front() != '%') return std::nullopt;
    return whole_number<std::uint8_t>(text.substr(1, escape_size - 1), hexadecimal);
}

std::string percent_decoded(std::string_view text) {
    std::string decoded;
    while (!text.empty()) {
        const auto escaped = leading_escape(text);
        decoded += escaped ? static_cast<char>(*escaped) : text.front();
        text.remove_prefix(escaped ? escape_size : 1);
    }
    return decoded;
}

void read_user_information(std::string_view text, url_parts& parts) {
    const std::size_t colon = text.find(':');
    parts.user = percent_decoded(text.substr(0, colon));
    if (colon != npos) parts.password = percent_decoded(text.substr(colon + 1));
}

std::optional<std::uint16_t> port_number(std::string_view text) {
    constexpr int decimal = 10;
    return text.empty() ? 0 : whole_number<std::uint16_t>(text, decimal);
}

bool read_authority(std::string_view text, url_parts& parts) {
    if (const std::size_t at = text.rfind('@'); at != npos) {
        read_user_information(text.substr(0, at), parts);
        text.remove_prefix(at + 1);
    }
    const std::size_t colon = text.find(':');
    const auto port =
        colon == npos ? GetDefaultPort(GetUrlSchemeType(parts.scheme)) : port_number(text.substr(colon + 1));
    if (!port) return false;
    parts.host = text.substr(0, colon);
    parts.port = *port;
    return true;
}

bool is_request_safe(std::string_view url) {
    return std::ranges::none_of(url, [](char byte) {
        const auto code = static_cast<unsigned char>(byte);
        return code <= blank || code == delete_control;
    });
}

} // namespace

url_scheme GetUrlSchemeType(std::string_view scheme) {
    for (const known_scheme& known : known_schemes)
        if (equals_ignoring_case(known.text, scheme)) return known.code;
    return url_scheme::unknown;
}

std::uint16_t GetDefaultPort(url_scheme scheme) {
    const auto known = std::ranges::find(known_schemes, scheme, &known_scheme::code);
    return known == known_schemes.end() ? http_port : known->port;
}

std::optional<url_parts> ParseUrl(std::string_view url) {
    url_parts parts;
    if (url.empty()) return parts;

    url = trim_front(url, blanks);
    if (!is_request_safe(url)) return std::nullopt;
    const std::size_t name_length = url.find(scheme_end);
    if (name_length == npos || name_length == 0) return std::nullopt;
    parts.scheme = url.substr(0, name_length + scheme_end.size());
    url.remove_prefix(parts.scheme.size());

    const std::size_t slash = url.find('/');
    if (slash == 0 || !read_authority(url.substr(0, slash), parts)) return std::nullopt;

    const std::string_view path = slash == npos ? "/" : url.substr(slash);
    parts.path = path.substr(0, path.find('#'));
    return parts;
}

} // namespace vantrel
