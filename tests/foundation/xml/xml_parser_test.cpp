#include "foundation/xml/xml_parser.h"

#include <gmock/gmock.h>

namespace vantrel {
namespace {

using namespace std::string_view_literals;

std::string repeated(std::string_view piece, std::size_t count) {
    std::string text;
    while (count-- > 0) text += piece;
    return text;
}

xml_error error_of(std::string_view text) {
    xml_result result;
    parse_xml_string(text, {}, &result);
    return result.error;
}

TEST(xml_parser, finds_its_way_through_a_gateway_description) {
    const xml_node services = parse_xml_string("HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=\"utf-8\"\r\n\r\n"
                                               R"(<?xml version="1.0"?>
        <!DOCTYPE root>
        <root xmlns="urn:schemas-upnp-org:device-1-0">
          <serviceList>
            <service><controlURL>/first</controlURL></service>
            <Service/>
            <!-- <service>not this one</service> -->
            <service kind = 'a>b' bare id=2><controlURL>/second</controlURL></service>
          </serviceList>
        </root>)",
                                               "root")
                                  .child("serviceList");

    EXPECT_EQ(services.child_count("service"), 2U);
    EXPECT_EQ(services.child_at("service", 1).child("controlURL").text(), "/second");
    EXPECT_TRUE(services.child_at("service", 2).is_empty());
    EXPECT_EQ(services.child("absent").child("deeper").text(), std::nullopt);

    std::size_t position = 0;
    EXPECT_EQ(services.child("service", &position).child("controlURL").text(), "/first");
    EXPECT_EQ(services.child("service", &position).child("controlURL").text(), "/second");
    EXPECT_EQ(position, 3U);
    EXPECT_TRUE(services.child("service", &position).is_empty());
}

TEST(xml_parser, trims_texts_and_decodes_only_those_before_an_end_tag) {
    const std::pair<const char*, std::vector<std::string_view>> cases[] = {
        {"<a> \r\n</a>", {}},
        {"<a>\n x = 'y>z'  w/v \t</a>", {"x = 'y>z'  w/v"}},
        {"<a>&lt;&GT;&amp;lt;&apos;&quot;</a>", {"<>&lt;'\""}},
        {"<a>1&amp; <b/>2&#33;<!-- c -->3&amp;</a>", {"1&amp;", "2&#33;", "3&"}},
        {"<a>'unclosed</a><b>'</b>", {"'unclosed"}},
        {"<a><![cdata[</a>]]><pre></a></PRE><SCRIPT>></script>x</a>", {"x"}},
        {"<a>cut off", {}},
    };
    for (const auto& [document, expected] : cases) {
        const xml_node node = parse_xml_string(document, "a");
        ASSERT_FALSE(node.is_empty()) << document;
        std::vector<std::string_view> texts;
        while (const auto text = node.text(texts.size())) texts.push_back(*text);
        EXPECT_EQ(texts, expected) << document;
    }
}

TEST(xml_parser, reports_each_error_and_where_it_stopped) {
    const struct {
        std::string_view text;
        std::uint32_t error;
        std::size_t line, column;
    } cases[] = {
        {"<a></A >", 0, 0, 0},
        {"<a><b>", 0, 0, 0},
        {"<a/>\0>"sv, 0, 0, 0},
        {"<a><b><c></a><d></d>", 1, 0, 0},
        {"<a>\n<>", 4, 2, 3},
        {"<?'a'?>", 4, 1, 6},
        {"<a></>", 5, 1, 7},
        {"<a></a b>", 5, 1, 9},
        {"<a>\n\n </b>rest", 7, 3, 6},
        {"<a/></a>", 7, 1, 9},
        {"<a><!-- x --", 7, 1, 8},
        {"<a>></a>", 8, 1, 5},
        {"<a>x/></a>", 8, 1, 7},
        {"<a 'b'>", 8, 1, 7},
        {"<a b==c>", 8, 1, 7},
        {"<a <b>", 8, 1, 5},
        {"<a b", 8, 1, 5},
        {{}, 10, 0, 0},
        {"", 12, 1, 1},
        {"<A/>", 12, 1, 5},
        {"<b><a/></b>", 12, 1, 12},
    };
    for (const auto& c : cases) {
        xml_result result{xml_error::no_text, 99, 99};
        EXPECT_EQ(parse_xml_string(c.text, "a", &result).is_empty(), c.error > 1) << c.text;
        EXPECT_THAT(result, testing::FieldsAre(xml_error{c.error}, c.line, c.column)) << c.text;
    }
}

TEST(xml_parser, closes_inner_elements_with_an_outer_end_tag) {
    const xml_node document = parse_xml_string("<a><b>x</a><c/>");
    EXPECT_EQ(document.child("a").child("b").text(), "x");
    EXPECT_EQ(document.child_count("c"), 1U);
}

TEST(xml_parser, names_an_unknown_entity_and_throws) {
    const std::pair<const char*, std::string> cases[] = {
        {"<a>&#65;x</a>", "#65"},
        {"<a b='&averylongname;'/>", "averylongn"},
        {"<a>&</a>", ""},
        {"<a>&\x1B[2J\x9B;</a>", "?[2J?"},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_THAT([&] { parse_xml_string(c.first); },
                    testing::ThrowsMessage<std::runtime_error>(testing::StrEq("xml error")));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "unknown escape character: '&" + c.second + "'\n");
    }
}

TEST(xml_parser, refuses_nesting_beyond_its_limit) {
    EXPECT_EQ(error_of(repeated("<a>", max_xml_depth)), xml_error::none);
    EXPECT_EQ(error_of(repeated("<a>", max_xml_depth + 1)), xml_error::unexpected_token);
    EXPECT_EQ(error_of(repeated("<?a?>", 1'000'000)), xml_error::unexpected_token);
}

// At these sizes quadratic work would outlast the test's time limit.
TEST(xml_parser, keeps_pace_with_hostile_repetition) {
    constexpr std::size_t count = 300'000;
    for (const char* piece : {"x ", "' \" ", "'<!---->", "&amp;", "<b><c></b>"})
        EXPECT_FALSE(parse_xml_string("<a>" + repeated(piece, count) + "</a>", "a").is_empty()) << piece;

    const xml_node wide = parse_xml_string(repeated("<b/>", count));
    std::size_t visited = 0;
    while (visited < wide.child_count("b") && !wide.child_at("b", visited).is_empty()) ++visited;
    EXPECT_EQ(visited, count);
}

} // namespace
} // namespace vantrel
