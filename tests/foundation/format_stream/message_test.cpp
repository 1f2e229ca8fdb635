#include "foundation/base/assertion.h"
#include "foundation/base/error_code.h"
#include "sample_messages.h"
#include "support/hex.h"

#include <gmock/gmock.h>

namespace vantrel::test {
namespace {

using namespace zr::component::format_stream;
using testing::ElementsAre;

enum unfixed { unfixed_value };
static_assert(!field_value<bool> && !field_value<char> && !field_value<unfixed> && !field_value<greeting>);
static_assert(std::copyable<greeting> && std::is_nothrow_move_constructible_v<greeting>);
static_assert(std::ranges::contiguous_range<repeated_field<std::uint32_t>>);

const std::string header = "00000000 00000000 00000000 ";
const std::string up_to_name = header + "0E01 ";
const std::string up_to_home = up_to_name + "00000000 ";
const std::string up_to_ports = up_to_home + "00000000 ";
const std::string up_to_routes = up_to_ports + "00000000 ";

place place_of(std::uint32_t ip, std::uint16_t port) {
    place made;
    made.ip = ip;
    made.port = port;
    return made;
}

greeting full_greeting() {
    greeting made;
    made.version = 1;
    made.sequence = 2;
    made.name = "abc";
    made.home = place_of(0x04030201, 0x1F90);
    made.ports = {7, 0x0102};
    route way;
    way.hops = {place_of(5, 6)};
    way.labels = {"x", ""};
    made.routes.push_back(way);
    return made;
}

byte_vector encoded(message& source) {
    byte_vector bytes(source.byte_size(), 0xAA);
    EXPECT_TRUE(source.serialize(bytes));
    return bytes;
}

void expect_encoding(message&& source, const byte_vector& bytes) {
    EXPECT_EQ(encoded(source), bytes);
    const auto decoded = source.New();
    EXPECT_TRUE(decoded->parse(bytes));
    EXPECT_EQ(decoded->to_string(), source.to_string());
}

/// The error that an operation left, or 0 for a success.
std::uint32_t error_of(bool succeeded) {
    const std::uint32_t error = platform::last_error_code();
    platform::set_last_error_code(0);
    return succeeded ? 0 : error;
}

TEST(message, derives_its_field_format_from_its_members) {
    EXPECT_EQ(numbers{}.descriptor().field_format(),
              "u8:0:1#i8:0:2#u16:0:3#i16:0:4#u32:0:5#i32:0:6#u64:0:7#i64:0:8#f32:0:9#f64:0:10");
    EXPECT_EQ(greeting{}.descriptor().field_format(),
              "version:0:5#sequence:0:5#length:0:5#id:0:3#name:0:11#home:0:12#ports:1:3#routes:1:12");

    place sample;
    EXPECT_EQ(sample.field_address(1), &sample.port);
    EXPECT_EQ(sample.field_address(2), nullptr);
}

TEST(message, asserts_on_a_field_name_that_would_change_the_format) {
    const field_entry smuggler[] = {{"a:0:11#b", field_type::u8}};
    EXPECT_THROW(reflection("sample", smuggler, nullptr), assertion_failure);
}

TEST(message, encodes_and_prints_every_type_of_number) {
    numbers sample;
    sample.u8 = 200;
    sample.i8 = -2;
    sample.u16 = 0xFF01;
    sample.i16 = -3;
    sample.u32 = 0xFF030201;
    sample.i32 = -4;
    sample.u64 = 0xFF07060504030201;
    sample.i64 = -5;
    sample.f32 = 1.5F;
    sample.f64 = -0.25;
    EXPECT_EQ(sample.to_string(), "numbers={u8=200,i8=-2,u16=65281,i16=-3,u32=4278387201,i32=-4,"
                                  "u64=18376663423120507393,i64=-5,f32=1.500000,f64=-0.250000}");
    expect_encoding(std::move(sample), hex("2A000000 C8 FE 01FF FDFF 010203FF FCFFFFFF 01020304050607FF"
                                           "FBFFFFFFFFFFFFFF 0000C03F 000000000000D0BF"));
}

TEST(message, encodes_strings_embedded_messages_and_repeated_fields) {
    expect_encoding(greeting{}, hex("00000000 00000000 18000000 0E01 00000000 06000000 00000000 0000"
                                    "00000000 00000000"));
    expect_encoding(full_greeting(), hex("01000000 02000000 6C000000 0E01" // header
                                         "03000000 616263"                 // name
                                         "06000000 01020304 901F"          // home
                                         "02000000 0700 0201"              // ports
                                         "01000000 49000000"               // one route:
                                         "01000000 06000000 05000000 0600" //   hops
                                         "02000000 01000000 78 00000000"   //   labels
                                         "2A000000" +                      //   costs
                                         std::string(2 * 42, '0')));
}

TEST(message, prints_an_embedded_message_under_its_class_name) {
    greeting sample = full_greeting();
    sample.routes.clear();
    EXPECT_EQ(sample.to_string(), "greeting={version=1,sequence=2,length=0,id=270,name=abc,"
                                  "place={ip=67305985,port=8080},ports[2]=<ports[0]=7,ports[1]=258>,routes[0]=<>}");
    EXPECT_THAT(full_greeting().routes[0].to_string(),
                testing::StartsWith("route={hops[1]=<hops[0]=place={ip=5,port=6}>,labels[2]=<labels[0]=x,labels[1]=>"));
}

TEST(message, reads_what_is_there_and_names_the_fault_in_the_rest) {
    const struct {
        const char* what;
        std::string bytes;
        std::uint32_t error;
        std::size_t present;
    } cases[] = {
        {"only a header", header, 0, 3},
        {"ends between two fields", up_to_home, 0, 5},
        {"bytes after the last field", up_to_routes + "00000000 FFFF", 0, 8},
        {"nothing", "", 20100001, 0},
        {"header cut between fields", "00000000 00000000", 20101004, 2},
        {"body length beyond the buffer", "00000000 00000000 01000000", 20101004, 3},
        {"body length that would wrap", "00000000 00000000 F4FFFFFF 0E01", 20101004, 3},
        {"number cut", header + "0E", 20101004, 3},
        {"string length cut", up_to_name + "0100", 20101004, 4},
        {"string cut", up_to_name + "02000000 61", 20101004, 4},
        {"string length that would wrap", up_to_name + "FDFFFFFF 61", 20101004, 4},
        {"embedded body cut", up_to_home + "06000000 01020304", 20101004, 5},
        {"embedded length that would wrap", up_to_home + "FFFFFFFF 01020304 0506", 20101004, 5},
        {"field that crosses the end of its body", up_to_home + "03000000 01020304 0506", 20101004, 5},
        {"count cut", up_to_ports + "01", 20101004, 6},
        {"100000 elements, not there", up_to_ports + "A0860100 0700", 20101004, 6},
        {"100001 elements", up_to_ports + "A1860100", 20101006, 6},
        {"fault inside an element", up_to_routes + "01000000 04000000 FFFFFFFF", 20101006, 7},
    };
    for (const auto& c : cases) {
        greeting target = full_greeting();
        EXPECT_EQ(error_of(target.parse(hex(c.bytes))), c.error) << c.what;
        EXPECT_EQ(target.present_count(), c.present) << c.what;
        EXPECT_LE(target.ports.size(), 2U) << c.what;
    }
}

TEST(message, reads_an_embedded_message_from_an_older_or_newer_peer) {
    const struct {
        const char* home;
        const char* text;
        std::size_t present;
    } cases[] = {
        {"00000000", "place={ip=0,port=0}", 0},
        {"04000000 09000000", "place={ip=9,port=0}", 1},
        {"08000000 09000000 0800 FFFF", "place={ip=9,port=8}", 2},
    };
    for (const auto& c : cases) {
        greeting target = full_greeting();
        ASSERT_TRUE(target.parse(hex(up_to_home + c.home + "01000000 0500"))) << c.home;
        EXPECT_EQ(target.home.to_string(), c.text);
        EXPECT_EQ(target.home.present_count(), c.present);
        EXPECT_THAT(target.ports, ElementsAre(5));
        EXPECT_EQ(target.name, "");
        EXPECT_TRUE(target.routes.empty());
    }
}

template <class... Fields>
struct headerless final : top_level_message<headerless<Fields...>> {
    static constexpr std::string_view class_name = "headerless";

    std::tuple<Fields...> values;

    static void fields(auto& self, auto& visit) {
        std::apply([&](auto&... value) { (visit("value", value), ...); }, self.values);
    }
};

TEST(message, at_top_level_needs_a_header_to_be_read) {
    headerless<std::uint32_t, std::uint32_t> too_few;
    headerless<std::uint32_t, std::uint32_t, std::string> no_length;
    EXPECT_EQ(error_of(too_few.parse(hex(header))), 20101002U);
    EXPECT_EQ(error_of(no_length.parse(hex(header))), 20101002U);
    EXPECT_EQ(encoded(no_length), hex(header));
}

TEST(message, fails_to_write_into_any_buffer_that_is_too_short) {
    greeting sample = full_greeting();
    EXPECT_EQ(error_of(sample.serialize({})), 20100001U);
    for (std::size_t size = 1; size < sample.byte_size(); ++size) {
        byte_vector buffer(size);
        EXPECT_EQ(error_of(sample.serialize(buffer)), 20101004U) << size;
    }
}

TEST(message, carries_at_most_100000_elements) {
    greeting sample;
    sample.ports = std::vector<std::uint16_t>(100'000, 7);
    greeting decoded;
    ASSERT_TRUE(decoded.parse(encoded(sample)));
    EXPECT_EQ(decoded.ports.size(), 100'000U);

    sample.ports.push_back(7);
    byte_vector buffer(sample.byte_size(), 0xAA);
    EXPECT_EQ(error_of(sample.serialize(buffer)), 20101006U);
    buffer.resize(29);
    EXPECT_EQ(buffer, hex("00000000 00000000 5A0D0300 0E01 00000000 06000000 00000000 0000 AA"));
}

TEST(message, carries_no_string_above_204800000_bytes) {
    constexpr std::size_t too_long = 204'800'001;
    const byte_vector start = hex(up_to_name + "0100350C");
    greeting sample;

    sample.name.resize(too_long);
    byte_vector small(start.size());
    EXPECT_EQ(error_of(sample.serialize(small)), 20101005U);
    sample.name.pop_back();
    EXPECT_EQ(error_of(sample.serialize(small)), 20101004U);

    const auto large = std::make_unique_for_overwrite<std::uint8_t[]>(start.size() + too_long);
    std::ranges::copy(start, large.get());
    EXPECT_EQ(error_of(sample.parse({large.get(), start.size() + too_long})), 20101005U);
}

TEST(message, copies_deeply_and_only_within_its_class) {
    greeting sent = full_greeting();
    greeting original;
    ASSERT_TRUE(original.parse(encoded(sent)));
    const auto copy = original.New();
    ASSERT_TRUE(copy->copy_from(original));
    ASSERT_TRUE(copy->copy_from(*copy));
    EXPECT_EQ(error_of(copy->copy_from(place{})), 20100001U);

    original.clear();
    EXPECT_EQ(original.to_string(),
              "greeting={version=0,sequence=0,length=0,id=0,name=,place={ip=0,port=0},ports[0]=<>,routes[0]=<>}");
    EXPECT_EQ(original.present_count(), 0U);
    EXPECT_EQ(copy->to_string(), sent.to_string());
    EXPECT_EQ(copy->present_count(), 8U);
}

} // namespace
} // namespace vantrel::test
