#include "host/program/host_options.h"

#include <gtest/gtest.h>

namespace vantrel::host {
namespace {

TEST(parse_assignment, only_a_number_in_its_shortest_form_is_an_integer) {
    const std::vector<std::pair<std::string, decltype(assignment::value)>> cases{
        {"0", 0},
        {"-5", -5},
        {"9223372036854775807", INT64_MAX},
        {"9223372036854775808", "9223372036854775808"},
        {"007", "007"},
        {"+5", "+5"},
        {"-0", "-0"},
        {"1.2.3.4", "1.2.3.4"},
        {"a=b", "a=b"},
        {"", ""},
        {R"("5")", "5"},
        {R"("")", ""},
        {R"(")", R"(")"},
    };
    for (const auto& [text, value] : cases)
        EXPECT_EQ(parse_assignment("section.the.key=" + text), (assignment{"section", "the.key", value})) << text;
}

TEST(parse_assignment, needs_a_section_a_key_and_an_equals_sign) {
    for (const char* text : {"", "a.b", "a=1", "a=1.2", ".b=1", "a.=1"})
        EXPECT_EQ(parse_assignment(text), std::nullopt) << text;
}

} // namespace
} // namespace vantrel::host
