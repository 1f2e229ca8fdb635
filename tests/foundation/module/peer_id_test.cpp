#include "foundation/module/paths.h"
#include "foundation/module/peer_id.h"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

TEST(peer_id_from_library, marks_the_id_with_the_bit_length_of_the_flags) {
    const std::string stem = peer_id_from_library(0).substr(0, 15);
    const std::pair<std::uint32_t, char> cases[] = {
        {0, '1'}, {1, '2'}, {0x1F, '6'}, {0x20, '8'}, {0x40, '9'}, {0x80, 'A'}, {0x8000, 'I'}, {0xFFFFFFFF, 'I'},
    };
    for (const auto& [flags, mark] : cases) EXPECT_EQ(peer_id_from_library(flags), stem + mark);
}

TEST(peer_id_from_library, takes_only_a_sound_answer) {
    const struct {
        const char16_t* library;
        const char* answer;
        const char* id;
    } cases[] = {
        {u"faulty/faulty_peer_id.dll", "0 3", "aaa"},
        {u"faulty/faulty_peer_id.dll", "0 32", "aaaaaaaaaaaaaaaIaaaaaaaaaaaaaaaa"},
        {u"faulty/faulty_peer_id.dll", "0 33", "FFFFFFFFFFFFFFFF"},
        {u"faulty/faulty_peer_id.dll", "0 0", "FFFFFFFFFFFFFFFF"},
        {u"faulty/faulty_peer_id.dll", "1 16", "FFFFFFFFFFFFFFFF"},
        {u"hv.dll", "no such export", "FFFFFFFFFFFFFFFF"},
        {u"absent.dll", "no such library", "FFFFFFFFFFFFFFFF"},
    };
    for (const auto& c : cases) {
        ::setenv("PEER_ID_ANSWER", c.answer, 1);
        EXPECT_EQ(peer_id_from_library(0x8000, own_module_directory() + c.library), c.id) << c.answer;
    }
}

} // namespace
} // namespace vantrel
