/*
 * Prepares the user's folder and the data store before the plug-in starts. publish_user_root sets
 * the root, checks that the library can report it and creates the profile folder; edit_data_store
 * then loads the store, applies the edits and saves it, in a folder chosen by the configuration.
 */
#include "host/program/user_data.h"

#include "foundation/base/bytes.h"
#include "foundation/store/stat_data_impl.h"
#include "host/libraries/user_root.h"
#include "host/program/explain_error.h"
#include "vantrel/libraries.h"

#include <array>
#include <cstdlib>
#include <stdexcept>

namespace vantrel::host {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t root_capacity = 260; // the room that the plug-in gives
constexpr const char* profile_folder = "Profiles/Program/";

fs::path store_directory(IPropertyMap& configuration) {
    constexpr std::string_view section = "stat_data_xml";
    constexpr std::string_view key = "uac";
    // Starts at 1 because property_map leaves the output alone when it fails, so a missing key
    // selects the user's root. Any number other than 1, such as 2, selects the working directory.
    std::uint32_t in_user_root = 1;
    configuration.GetBool(size32(section), chars_of(section), size32(key), chars_of(key), &in_user_root);
    return in_user_root == 1 ? user_root() / profile_folder : "./";
}

} // namespace

platform::shared_library publish_user_root(const std::string& directory) {
    // Must come before the calls of user_root() below, and replaces a value that is already set.
    if (!directory.empty()) ::setenv(user_root_variable, directory.c_str(), 1);
    const std::string failure = "cannot use the data directory " + user_root().string() + ": ";

    auto library = platform::shared_library::load("Pelmora.so");
    auto* const get_root = library.find_function<decltype(ZR_GetUserRootPath)>("ZR_GetUserRootPath");
    if (!get_root) throw std::runtime_error(failure + "Pelmora.so cannot be loaded");
    // The plug-in would quietly take another folder.
    std::array<char16_t, root_capacity> root{};
    // Calls the function with a buffer of the plug-in's size, so that an unusable path fails here
    // with a message.
    if (get_root(root.data(), size32(root)) != 0)
        throw std::runtime_error(failure + "its path is too long, is not UTF-8 or holds a backslash");

    std::error_code error;
    // A folder that already exists is no error.
    fs::create_directories(user_root() / profile_folder, error);
    if (error) throw std::runtime_error(failure + error.message());
    // The caller has to keep this, or the library may be unloaded before the plug-in looks for it.
    return library;
}

void edit_data_store(IPropertyMap& configuration, const std::vector<assignment>& edits) {
    // Without edits the file is neither read nor rewritten.
    if (edits.empty()) return;
    const std::string directory = store_directory(configuration);
    const zrp2p::smart_ptr<zrp2p::stat_data> store(new zrp2p::stat_data_impl);
    store->load(directory, ""); // where this fails and the file is at stake, so does the save

    for (const auto& [section, key, value] : edits) {
        // Numbers stay signed here: -1 is stored as -1, whereas make_configuration wraps it.
        if (const auto* number = std::get_if<std::int64_t>(&value))
            store->section(section)->set_int64(key, *number);
        else
            store->section(section)->set_string(key, std::get<std::string>(value));
    }
    if (!store->save())
        throw std::runtime_error("cannot edit the data store in " + directory + ": " +
                                 explain_error(platform::last_error_code()));
}

} // namespace vantrel::host
