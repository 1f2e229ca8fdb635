#include "platform/files.h"

#include "platform/file_descriptor.h"
#include "platform/last_error.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace vantrel::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t read_chunk_size = 16384;
constexpr mode_t owner_only = S_IRUSR | S_IWUSR;

bool fail(int error = errno) {
    set_last_error_code(static_cast<std::uint32_t>(error));
    return false;
}

bool write_all(const file_descriptor& file, std::string_view content) {
    while (!content.empty()) {
        const ssize_t written = ::write(file.get(), content.data(), content.size());
        if (written < 0 && errno != EINTR) return fail();
        if (written > 0) content.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

bool write_durably(const fs::path& path, std::string_view content) {
    const file_descriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, owner_only));
    if (!file) return fail();
    return write_all(file, content) && (::fsync(file.get()) == 0 || fail());
}

} // namespace

fs::path user_data_directory() {
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data) return data;
    const char* home = std::getenv("HOME");
    return fs::path(home ? home : "") / ".local/share";
}

fs::path native_path(std::string_view path) {
    std::string text(path);
    std::ranges::replace(text, '\\', '/');

    constexpr std::string_view after_drive = ":/";
    const int letter = text.empty() ? 0 : std::tolower(static_cast<unsigned char>(text.front()));
    if (letter < 'a' || letter > 'z' || text.compare(1, after_drive.size(), after_drive) != 0) return text;
    return user_data_directory() / "vantrel/drives" / std::string(1, static_cast<char>(letter)) /
           fs::path(text.substr(1 + after_drive.size())).relative_path();
}

std::optional<std::uint64_t> regular_file_size(std::string_view path) {
    std::error_code error;
    const std::uint64_t size = fs::file_size(native_path(path), error);
    if (!error) return size;
    fail(error.value());
    return std::nullopt;
}

std::optional<std::string> read_file(std::string_view path) {
    const file_descriptor file(::open(native_path(path).c_str(), O_RDONLY | O_CLOEXEC));
    std::string content;
    std::array<char, read_chunk_size> chunk{};
    while (file) {
        const ssize_t count = ::read(file.get(), chunk.data(), chunk.size());
        if (count == 0) return content;
        if (count < 0 && errno != EINTR) break;
        if (count > 0) content.append(chunk.data(), static_cast<std::size_t>(count));
    }
    fail();
    return std::nullopt;
}

bool replace_file(std::string_view path, std::string_view content) {
    std::error_code error;
    const fs::path target = fs::weakly_canonical(native_path(path), error); // a link stays, and its target changes
    if (error) return fail(error.value());
    const fs::path folder_path = target.has_parent_path() ? target.parent_path() : ".";
    fs::create_directories(folder_path, error);
    if (error) return fail(error.value());

    // The draft has one fixed name, so that killed writers leave no litter. The folder's lock keeps live ones apart.
    const file_descriptor folder(::open(folder_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) return fail();
    ::flock(folder.get(), LOCK_EX);

    const fs::path draft = fs::path(target) += ".new";
    const bool replaced = write_durably(draft, content) && (::rename(draft.c_str(), target.c_str()) == 0 || fail());
    if (replaced)
        ::fsync(folder.get());
    else
        ::unlink(draft.c_str());
    return replaced;
}

std::string working_directory() {
    std::error_code error;
    std::string path = fs::current_path(error);
    if (error) fail(error.value());
    return path;
}

bool change_working_directory(std::string_view path) {
    return ::chdir(native_path(path).c_str()) == 0 || fail();
}

} // namespace vantrel::platform
