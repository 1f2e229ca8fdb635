#include "foundation/module/peer_id.h"

#include "foundation/base/bytes.h"
#include "foundation/module/paths.h"
#include "foundation/text/encodings.h"
#include "platform/shared_library.h"
#include "vantrel/libraries.h"

#include <algorithm>
#include <array>
#include <bit>

namespace vantrel {
namespace {

constexpr const char* unknown_peer_id = "FFFFFFFFFFFFFFFF";
constexpr std::size_t max_peer_id_length = 32;
constexpr std::size_t flags_mark_position = 15;

char flags_mark(std::uint32_t flags) {
    constexpr std::string_view marks_by_bit_length = "12345689ABCDEFGHI"; // there is no 7
    return marks_by_bit_length[std::min(static_cast<std::size_t>(std::bit_width(flags)),
                                        marks_by_bit_length.size() - 1)];
}

} // namespace

std::string peer_id_from_library(std::uint32_t flags, std::u16string_view library_path) {
    const auto library = platform::shared_library::load(
        wide_to_acp(library_path.empty() ? own_module_directory() + u"Quidrel.dll" : std::u16string(library_path)));
    auto* const ask = library.find_function<decltype(get_peer_id)>("get_peer_id");

    std::array<char, max_peer_id_length> buffer{};
    std::uint32_t length = size32(buffer);
    if (!ask || ask(buffer.data(), &length) != 0 || length == 0 || length > buffer.size()) return unknown_peer_id;

    buffer[flags_mark_position] = flags_mark(flags);
    return {buffer.data(), length};
}

} // namespace vantrel
