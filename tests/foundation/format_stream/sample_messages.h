// Messages that have every kind of field between them, for the serialiser's tests and its fuzzer.
#pragma once

#include "foundation/format_stream/typed_message.h"

namespace vantrel::test {

using zr::component::format_stream::embedded_message;
using zr::component::format_stream::repeated_field;
using zr::component::format_stream::repeated_ptr_field;
using zr::component::format_stream::top_level_message;

struct place final : embedded_message<place> {
    static constexpr std::string_view class_name = "place";

    std::uint32_t ip{};
    std::uint16_t port{};

    static void fields(auto& self, auto& visit) {
        visit("ip", self.ip);
        visit("port", self.port);
    }
};

struct numbers final : embedded_message<numbers> {
    static constexpr std::string_view class_name = "numbers";

    std::uint8_t u8{};
    std::int8_t i8{};
    std::uint16_t u16{};
    std::int16_t i16{};
    std::uint32_t u32{};
    std::int32_t i32{};
    std::uint64_t u64{};
    std::int64_t i64{};
    float f32{};
    double f64{};

    static void fields(auto& self, auto& visit) {
        visit("u8", self.u8);
        visit("i8", self.i8);
        visit("u16", self.u16);
        visit("i16", self.i16);
        visit("u32", self.u32);
        visit("i32", self.i32);
        visit("u64", self.u64);
        visit("i64", self.i64);
        visit("f32", self.f32);
        visit("f64", self.f64);
    }
};

struct route final : embedded_message<route> {
    static constexpr std::string_view class_name = "route";

    repeated_ptr_field<place> hops;
    repeated_field<std::string> labels;
    numbers costs;

    static void fields(auto& self, auto& visit) {
        visit("hops", self.hops);
        visit("labels", self.labels);
        visit("costs", self.costs);
    }
};

enum class sample_id : std::uint16_t { greeting = 0x010E };

/// The header that a family of top-level messages would share.
template <class Derived, sample_id Id>
struct sample_command : top_level_message<Derived> {
    std::uint32_t version{}, sequence{}, length{};
    sample_id id = Id;

    static void fields(auto& self, auto& visit) {
        visit("version", self.version);
        visit("sequence", self.sequence);
        visit("length", self.length);
        visit("id", self.id);
    }

private:
    sample_command() = default;
    friend Derived;
};

struct greeting final : sample_command<greeting, sample_id::greeting> {
    static constexpr std::string_view class_name = "greeting";

    std::string name;
    place home;
    repeated_field<std::uint16_t> ports;
    repeated_ptr_field<route> routes;

    static void fields(auto& self, auto& visit) {
        sample_command::fields(self, visit);
        visit("name", self.name);
        visit("home", self.home);
        visit("ports", self.ports);
        visit("routes", self.routes);
    }
};

} // namespace vantrel::test
