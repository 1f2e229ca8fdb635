#include "foundation/store/stat_data_impl.h"

#include "foundation/bencoding/codec.h"
#include "foundation/module/paths.h"
#include "foundation/store/tree_conversion.h"
#include "foundation/text/encodings.h"
#include "platform/files.h"

#include <sstream>

namespace zrp2p {

using namespace vantrel;

namespace {

constexpr const char* file_name = "vantrel_data.xml";
constexpr const char* damaged_copy_suffix = ".damaged";

/// A file that does not exist has no bytes; one that cannot be read gives nothing.
std::optional<std::string> read_stored_form(const std::string& path) {
    const std::int64_t size = file_size(acp_to_wide(path));
    if (std::cmp_greater(size, data_store_converter::max_content_size)) {
        fail_with(error_code::out_of_memory);
        return std::nullopt;
    }
    auto bytes = platform::read_file(path);
    if (!bytes && platform::last_error_code() == platform::file_not_found) bytes.emplace();
    return bytes;
}

} // namespace

stat_data& stat_data::instance() {
    static const smart_ptr<stat_data> store(new stat_data_impl);
    return *store;
}

node_ptr stat_data_impl::section(const std::string& name) {
    const auto guard = hold(*this);
    node_ptr node;
    if (get_child(name, node) && node) return node;
    node = create_structured_data();
    set_child(name, node);
    return node;
}

bool stat_data_impl::load(const std::string& file_directory, const std::string& library_directory) try {
    const std::scoped_lock guard(file_lock_);
    if (!converter_ || !*converter_) converter_ = std::make_unique<data_store_converter>(library_directory);
    if (!*converter_) return false;

    may_replace_file_ = false;
    file_path_ = file_directory + file_name;
    const load_outcome outcome = load_file();
    may_replace_file_ = outcome != load_outcome::file_at_risk;
    return outcome == load_outcome::complete;
} catch (const std::bad_alloc&) {
    return fail_with(error_code::out_of_memory);
}

stat_data_impl::load_outcome stat_data_impl::load_file() {
    const auto stored = read_stored_form(file_path_);
    if (!stored) return load_outcome::file_at_risk;
    if (stored->empty()) return load_outcome::complete;

    const auto text = converter_->convert(*stored, data_store_form::stored, data_store_form::bencoded);
    if (text && merge(*text)) return load_outcome::complete;
    return platform::replace_file(file_path_ + damaged_copy_suffix, *stored) ? load_outcome::damaged_and_copied
                                                                             : load_outcome::file_at_risk;
}

/// Takes what it can, and tells whether the text was one whole dictionary and no more.
bool stat_data_impl::merge(const std::string& text) {
    std::istringstream input(text);
    bencoding::var root;
    const bool whole = input >> root && (input >> std::ws).eof();
    return structured_data_from_var(*this, root) && whole;
}

// The tree is read under the file lock, so that of two saves the later never writes the older content.
bool stat_data_impl::save() try {
    const std::scoped_lock guard(file_lock_);
    const auto root = may_replace_file_ ? structured_data_to_var(*this) : std::nullopt;
    if (!root) return false;

    const auto stored = converter_->convert(encode(*root), data_store_form::bencoded, data_store_form::stored);
    return stored && platform::replace_file(file_path_, *stored);
} catch (const std::bad_alloc&) {
    return fail_with(error_code::out_of_memory);
}

} // namespace zrp2p
