#include "host/framework/file.h"

#include "host/framework/errors.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>

namespace vantrel::host {
namespace {

namespace fs = std::filesystem;

/// Whatever the path turns out to name, opening it neither waits nor gives the process a terminal.
constexpr int common_flags = O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
constexpr mode_t new_file_mode = 0666;

[[noreturn]] void fail(int error) {
    throw std::system_error(error, std::generic_category());
}

unique_descriptor open_at(int folder, const fs::path& name, int flags) {
    unique_descriptor opened(::openat(folder, name.c_str(), flags | common_flags, new_file_mode));
    if (!opened) fail(errno);
    return opened;
}

void require_regular_file(int folder, const fs::path& name, int flags) {
    struct stat status{};
    if (::fstatat(folder, name.c_str(), &status, flags) < 0) fail(errno);
    if (!S_ISREG(status.st_mode)) fail(S_ISDIR(status.st_mode) ? EISDIR : EACCES);
}

/// Resolves the links first, and then walks the result step by step without following any. A link that is slipped in
/// meanwhile makes the walk fail, and cannot lead it astray.
unique_descriptor open_beneath_working_directory(const fs::path& path) {
    const fs::path root = fs::current_path();
    const fs::path route = fs::weakly_canonical(root / path).lexically_relative(root);
    if (route.empty() || *route.begin() == "..") fail(EACCES);

    unique_descriptor folder = open_at(AT_FDCWD, ".", O_PATH | O_DIRECTORY);
    for (const fs::path& step : route.parent_path())
        folder = open_at(folder.get(), step, O_PATH | O_DIRECTORY | O_NOFOLLOW);

    // Asked before, since merely opening a device or a FIFO has effects, and after, since the name may have moved on.
    require_regular_file(folder.get(), route.filename(), AT_SYMLINK_NOFOLLOW);
    unique_descriptor opened = open_at(folder.get(), route.filename(), O_RDONLY | O_NOFOLLOW);
    require_regular_file(opened.get(), "", AT_EMPTY_PATH);
    return opened;
}

unique_descriptor open_file(std::string_view path, file_access access, file_creation creation) {
    if (path.empty() || path.find('\0') != std::string_view::npos) fail(EINVAL);
    const bool create = creation == file_creation::create_always;
    if (access == file_access::write) return open_at(AT_FDCWD, path, O_WRONLY | (create ? O_CREAT | O_TRUNC : 0));
    if (access != file_access::read || create) fail(EINVAL);
    return open_beneath_working_directory(path);
}

} // namespace

HRESULT file::Open(const char* path, std::uint32_t path_length, file_access access, file_sharing,
                   file_creation creation, file_attributes) noexcept {
    Close();
    if (!path) return E_POINTER;
    return guarded([&] {
        try {
            descriptor_ = open_file({path, path_length}, access, creation);
            return S_OK;
        } catch (const std::system_error& failure) {
            return to_hresult(failure.code().value());
        }
    });
}

HRESULT file::Close() noexcept {
    descriptor_ = {};
    return S_OK;
}

HRESULT file::GetSize(std::uint64_t* size) noexcept {
    if (!size) return E_POINTER;
    struct stat status{};
    if (::fstat(descriptor_.get(), &status) < 0) return to_hresult(errno);
    *size = static_cast<std::uint64_t>(status.st_size);
    return S_OK;
}

HRESULT file::Read(IAsynIoOperation* offered) noexcept {
    return transfer(offered, file_access::read);
}

HRESULT file::Write(IAsynIoOperation* offered) noexcept {
    return transfer(offered, file_access::write);
}

HRESULT file::transfer(IAsynIoOperation* offered, file_access direction) {
    com_ptr<operation> request;
    std::optional<buffer_window> window;
    const HRESULT accepted = operation::begin(offered, *scheduler_, [&](operation& pending) {
        request = com_ptr(&pending);
        window = pending.window();
    });
    if (failed(accepted)) return accepted;

    // Without the lock, so that a slow disk holds up no other thread.
    const outcome result = window ? move_all(window->bytes, request->file_position(), direction) : outcome{EINVAL};
    const auto lock = scheduler_->lock();
    request->finish(result);
    return S_OK;
}

outcome file::move_all(std::span<std::uint8_t> bytes, std::uint64_t position, file_access direction) const {
    const bool reading = direction == file_access::read;
    std::size_t moved = 0;
    while (moved < bytes.size()) {
        const auto rest = bytes.subspan(moved);
        const auto offset = static_cast<off_t>(position + moved);
        const ssize_t count = reading ? ::pread(descriptor_.get(), rest.data(), rest.size(), offset)
                                      : ::pwrite(descriptor_.get(), rest.data(), rest.size(), offset);
        if (count > 0)
            moved += static_cast<std::size_t>(count);
        else if (count == 0)
            return {reading ? 0 : EIO, moved};
        else if (errno != EINTR)
            return {errno, moved};
    }
    return {0, moved};
}

} // namespace vantrel::host
