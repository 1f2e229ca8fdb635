// The local peer id: drawn at random once, and kept in the user's root.
#include "host/libraries/user_root.h"
#include "platform/file_descriptor.h"
#include "platform/files.h"
#include "vantrel/libraries.h"

#include <fcntl.h>
#include <sys/file.h>

#include <random>

using namespace vantrel;

namespace {

constexpr std::uint32_t id_length = 16;
constexpr std::string_view id_digits = "0123456789ABCDEF";

std::string draw_id() {
    std::random_device entropy;
    std::string id(id_length, '\0');
    for (char& digit : id) digit = id_digits[entropy() % id_digits.size()];
    return id;
}

bool begins_with_id(std::string_view text) {
    return text.size() >= id_length && text.find_first_not_of(id_digits) >= id_length;
}

std::optional<std::string> kept_id() {
    const std::filesystem::path root = host::user_root();
    const std::string path = root / "peer_id";
    create_directories(root);

    // Of two first callers, the one that waits here finds the other's id.
    const platform::file_descriptor lock(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR));
    if (!lock || ::flock(lock.get(), LOCK_EX) != 0) return std::nullopt;

    auto kept = platform::read_file(path);
    if (!kept || begins_with_id(*kept)) return kept;
    std::string drawn = draw_id();
    if (!platform::replace_file(path, drawn + '\n')) return std::nullopt;
    return drawn;
}

} // namespace

std::int32_t get_peer_id(char* buffer, std::uint32_t* length) noexcept try {
    if (!buffer || !length) return E_POINTER;
    if (*length < id_length) return E_INVALIDARG;
    const auto id = kept_id();
    if (!id) return E_FAIL;

    id->copy(buffer, id_length);
    *length = id_length;
    return S_OK;
} catch (const std::exception&) {
    return E_FAIL;
}
