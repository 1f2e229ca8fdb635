// A small module that is linked the way the plug-in is.
#include "foundation/store/stat_data.h"

#include <filesystem>
#include <new>
#include <sstream>

extern "C" {

/// Eight blocks, one for each pairing of the operators. Called by name, they cannot be optimised away.
VANTREL_EXPORT void use_every_operator() {
    operator delete(operator new(1));
    operator delete(operator new(2), 2);
    operator delete(operator new(3, std::nothrow));
    operator delete(operator new(4, std::nothrow), std::nothrow);
    operator delete[](operator new[](5));
    operator delete[](operator new[](6), 6);
    operator delete[](operator new[](7, std::nothrow));
    operator delete[](operator new[](0, std::nothrow), std::nothrow);
    operator delete(nullptr);
}

VANTREL_EXPORT void* try_allocate() {
    return operator new(1, std::nothrow);
}

/// Has the C++ runtime free strings of this module, and the other way round.
VANTREL_EXPORT void pass_through_runtime(std::string& text) {
    std::stringstream stream(std::string(text.begin(), text.end()));
    stream.seekp(0, std::ios::end) << "/./" << text;
    text = std::filesystem::path(std::move(stream).str()).lexically_normal();
}

VANTREL_EXPORT bool load_store(const char* directory) {
    return zrp2p::stat_data::instance().load(directory, "");
}
}
