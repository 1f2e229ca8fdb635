#include "foundation/http/url_parts.h"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

TEST(url_parts, are_split_from_a_url) {
    const std::pair<const char*, url_parts> cases[] = {
        {"", {}},
        {"http://10.0.0.1:5000/ctl/IPConn", {"http://", "", "", "10.0.0.1", 5000, "/ctl/IPConn"}},
        {" \tHTTPS://gateway", {"HTTPS://", "", "", "gateway", 443, "/"}},
        {"ftp://me:p%41ss@host:65535/a%41?b=c#d", {"ftp://", "me", "pAss", "host", 65535, "/a%41?b=c"}},
        {"peer://a@b:c:d@host/x@y:z", {"peer://", "a@b", "c:d", "host", 3077, "/x@y:z"}},
        {"rtsp://%e9%zz%%41%-1%4@host", {"rtsp://", "\xE9%zz%A%-1%4", "", "host", 554, "/"}},
        {"gopher://host", {"gopher://", "", "", "host", 80, "/"}},
        {"http://host:/", {"http://", "", "", "host", 0, "/"}},
        {"http://", {"http://", "", "", "", 80, "/"}},
        {"http://host/caf\xC3\xA9%0D%0A", {"http://", "", "", "host", 80, "/caf\xC3\xA9%0D%0A"}},
    };
    for (const auto& [url, parts] : cases) EXPECT_EQ(ParseUrl(url), parts) << url;
}

TEST(url_parts, are_refused_for_a_malformed_url) {
    for (const char* url : {" ", "host/path", "://host", "http:///path", "http://host:8o/", "http://host:-1",
                            "http://host:+1", "http://host:1:2", "http://host:65616", "http://host:4294967376"})
        EXPECT_EQ(ParseUrl(url), std::nullopt) << url;
}

// The parts go into the lines of a request, which these bytes would end or split.
TEST(url_parts, are_refused_for_a_url_with_a_control_byte_or_blank) {
    using namespace std::string_view_literals;
    for (const std::string_view url :
         {"http://host/a\r\nX-Injected: 1"sv, "http://host/a\rb"sv, "http://host/a\nb"sv, "http://host/a b"sv,
          "http://host/a\tb"sv, "http://host/a\x7F"sv, "http://host/a\0b"sv, "http://ho\x01st/"sv, "http://ho\r\nst/"sv,
          "http\x1B://host/"sv, "http://host/ "sv})
        EXPECT_EQ(ParseUrl(url), std::nullopt) << testing::PrintToString(std::string(url));
}

} // namespace
} // namespace vantrel
