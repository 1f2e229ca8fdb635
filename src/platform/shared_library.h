#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <tuple>

namespace vantrel::platform {

/// Keeps a shared object loaded, or is empty. "name.dll" stands for "name.so", and a name without a folder for the
/// file beside this module.
class shared_library {
public:
    shared_library() = default;

    static shared_library load(std::string_view path);
    /// Empty unless the process has loaded the library already.
    static shared_library find_loaded(std::string_view path);

    explicit operator bool() const { return handle_ != nullptr; }

    /// Leaves the library in the process for good, and this object empty.
    void keep_loaded() { std::ignore = handle_.release(); }

    /// Null when there is no library or no such export.
    template <class Function>
    Function* find_function(const char* name) const {
        return reinterpret_cast<Function*>(find_symbol(name));
    }

private:
    struct unloader {
        void operator()(void* handle) const;
    };

    explicit shared_library(void* handle) : handle_(handle) {}
    void* find_symbol(const char* name) const;

    std::unique_ptr<void, unloader> handle_;
};

/// The full path of the shared object or program that holds this code; empty when it cannot be told.
std::string module_path();

} // namespace vantrel::platform
