#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel {

enum class url_scheme { http = 0, ftp, mms, https, mmst, peer, rtsp, rtspt, ftps, unknown = 10 };

struct url_parts {
    std::string scheme; ///< As written, with its "://".
    std::string user;
    std::string password;
    std::string host;
    std::uint16_t port = 0;
    std::string path; ///< With the query, without the fragment.

    bool operator==(const url_parts&) const = default;
};

/// `scheme` ends in "://" and may be in any case.
url_scheme GetUrlSchemeType(std::string_view scheme);

std::uint16_t GetDefaultPort(url_scheme scheme);

/// Only the user and the password are %-decoded. An empty URL gives empty parts, and the host and the port of others
/// may be empty and 0 too, so check them before connecting. A URL that holds a control byte, a blank or DEL past its
/// leading blanks is refused: its parts go into request lines, which such a byte would end or split.
std::optional<url_parts> ParseUrl(std::string_view url);

} // namespace vantrel
