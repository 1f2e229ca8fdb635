#include "platform/shared_library.h"

#include "platform/files.h"

#include <dlfcn.h>
#include <link.h>

namespace vantrel::platform {
namespace {

namespace fs = std::filesystem;

fs::path library_file(std::string_view path) {
    fs::path file = native_path(path);
    if (file.extension() == ".dll") file.replace_extension(".so");
    return file.has_parent_path() ? file : fs::path(module_path()).parent_path() / file;
}

std::string find_module_path() {
    Dl_info info{};
    link_map* module = nullptr;
    if (!::dladdr1(reinterpret_cast<void*>(&find_module_path), &info, reinterpret_cast<void**>(&module),
                   RTLD_DL_LINKMAP))
        return {};
    const bool is_program = *module->l_name == '\0';
    std::error_code ignored;
    return fs::canonical(is_program ? "/proc/self/exe" : module->l_name, ignored);
}

} // namespace

shared_library shared_library::load(std::string_view path) {
    return shared_library(::dlopen(library_file(path).c_str(), RTLD_NOW | RTLD_LOCAL));
}

shared_library shared_library::find_loaded(std::string_view path) {
    return shared_library(::dlopen(library_file(path).c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD));
}

void* shared_library::find_symbol(const char* name) const {
    return handle_ ? ::dlsym(handle_.get(), name) : nullptr;
}

void shared_library::unloader::operator()(void* handle) const {
    ::dlclose(handle);
}

// Found once: the loader may know the module by a relative path, which a change of directory would spoil.
std::string module_path() {
    static const std::string path = find_module_path();
    return path;
}

} // namespace vantrel::platform
