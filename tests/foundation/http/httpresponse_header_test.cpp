#include "foundation/http/httpresponse_header.h"

#include <gmock/gmock.h>

#include <climits>

namespace vantrel {
namespace {

using namespace std::string_literals;
using testing::StrEq;
using testing::ThrowsMessage;

httpresponse_header with_fields(const std::string& fields) {
    return httpresponse_header{"HTTP/1.1 200 OK\r\n" + fields};
}

TEST(httpresponse_header, reads_the_status_code) {
    const std::pair<const char*, int> cases[] = {
        {"HTTP/1.1 200 OK\r\n\r\n", 200},
        {"HTTP/1.1 200\r\nServer: a b\r\n", 200},
        {"HTTP/1.0 404 Not Found\n", 404},
        {"HTTP/1.1 4294967496 OK", INT_MAX}, // 200 if it wrapped
    };
    for (const auto& [head, code] : cases) EXPECT_EQ(httpresponse_header{head}.status_code(), code) << head;
}

TEST(httpresponse_header, says_what_is_wrong_with_a_status_line) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "null status line"},
        {"\r\nHTTP/1.1 200 OK", "null status line"},
        {"HTTP/1.1\r\nA: b", "status_line not have space,can't get status code"},
        {"HTTP/1.1 \r\n", "status_line first space at line end, can't get status code"},
        {"HTTP/1.1  200", "status_line code value is null string"},
        {"HTTP/1.1 -200 OK", "status_line code value is not digital"},
        {"HTTP/1.1 20x OK", "status_line code value is not digital"},
    };
    for (const auto& c : cases)
        EXPECT_THAT([&] { httpresponse_header{c.first}.status_code(); },
                    ThrowsMessage<format_exception>(StrEq(c.second)));
}

TEST(httpresponse_header, reads_the_first_content_length) {
    const std::pair<const char*, std::int64_t> cases[] = {
        {"content-length: \t42 \r\n", 42},
        {"Content-Length:5000000000\r\nContent-Length: 1\r\n", 5'000'000'000},
        {"Content-Length:\r\nContent-Length: 7 bytes", 7},
        {"Content-Length: many\r\n", 0},
    };
    for (const auto& [fields, length] : cases) EXPECT_EQ(with_fields(fields).content_length(), length) << fields;

    EXPECT_THAT([] { with_fields("Content-Length : 1\r\n").content_length(); },
                ThrowsMessage<format_exception>(StrEq("httpresponse_header don't have field: Content-Length")));
}

TEST(httpresponse_header, finds_the_location_among_folded_and_broken_lines) {
    const std::pair<std::string, const char*> cases[] = {
        {"LOCATION: http://10.0.0.1:5000/a.xml \r\n\r\n", "http://10.0.0.1:5000/a.xml"},
        {"no colon\n: no name\n\nLocation:a\n", "a"},
        {"Location: a\r\n b\r\n\tc\r\nServer: d\r\n", "a\r\n b\r\n\tc"},
        {"Server: a\r\n Location: b\r\n", ""},
        {"Location: a\0b"s, "a"},
        {"", ""},
    };
    for (const auto& [fields, location] : cases) EXPECT_EQ(with_fields(fields).location(), location) << fields;
}

} // namespace
} // namespace vantrel
