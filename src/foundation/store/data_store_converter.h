#pragma once

#include "foundation/base/error_code.h"
#include "platform/shared_library.h"
#include "vantrel/com_ptr.h"
#include "vantrel/libraries.h"

#include <limits>
#include <optional>

namespace vantrel {

/// The data library's object, which turns the store's bencoded text into the bytes of its file and back.
class data_store_converter {
public:
    static constexpr std::size_t max_content_size = std::numeric_limits<std::uint32_t>::max();

    /// The directory is absolute and ends with a separator, or is empty for the library beside this module.
    explicit data_store_converter(std::string_view library_directory);

    /// False when the library or its object is not to be had.
    explicit operator bool() const { return static_cast<bool>(filter_); }

    /// Nothing after a failure, whose code is left in the last-error value.
    std::optional<std::string> convert(std::string_view content, data_store_form from, data_store_form to);

private:
    void set_form(data_store_form form);
    error_code write_input(std::string_view content);
    error_code read_output(std::string& content);

    platform::shared_library library_; // first, so that it outlives its object
    com_ptr<IDataStoreFilter> filter_;
};

} // namespace vantrel
