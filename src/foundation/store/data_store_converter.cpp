#include "foundation/store/data_store_converter.h"

#include "foundation/base/bytes.h"
#include "foundation/module/paths.h"
#include "foundation/text/encodings.h"

namespace vantrel {
namespace {

constexpr std::string_view library_name = "zr_data.dll";

// Loads from inside the directory, where the library may keep what it needs itself.
platform::shared_library load_data_converter_library(std::string_view directory) {
    const std::u16string previous = current_directory();
    const bool entered = !directory.empty() && !previous.empty() && set_current_directory(acp_to_wide(directory));
    auto library = platform::shared_library::load(std::string(directory).append(library_name));
    if (entered) set_current_directory(previous);
    return library;
}

com_ptr<IDataStoreFilter> create_data_converter(const platform::shared_library& library) {
    return create_instance<IDataStoreFilter>(library.find_function<get_class_object_function>("DllGetClassObject"),
                                             CLSID_DataStoreConverter);
}

// Another module cannot set this one's last-error value, so its result has to carry the code.
error_code code_of(HRESULT failure) {
    return error_code{error_from_hresult(failure)};
}

} // namespace

data_store_converter::data_store_converter(std::string_view library_directory)
    : library_(load_data_converter_library(library_directory)), filter_(create_data_converter(library_)) {}

std::optional<std::string> data_store_converter::convert(std::string_view content, data_store_form from,
                                                         data_store_form to) {
    std::string converted;
    set_form(from);
    error_code error = write_input(content);
    if (error == error_code::none) {
        set_form(to);
        error = read_output(converted);
    }
    if (error == error_code::none) return converted;
    fail_with(error);
    return std::nullopt;
}

void data_store_converter::set_form(data_store_form form) {
    filter_->SetMode(form);
}

error_code data_store_converter::write_input(std::string_view content) {
    if (content.size() > max_content_size) return error_code::out_of_memory;
    const auto buffer = query_interface<IDataStoreBuffer>(filter_.get());
    if (!buffer) return code_of(E_NOINTERFACE);

    std::uint32_t taken = 0;
    const HRESULT result = buffer->PutInput(bytes_of(content).data(), size32(content), &taken);
    if (failed(result)) return code_of(result);
    return taken < content.size() ? error_code::short_read : error_code::none;
}

error_code data_store_converter::read_output(std::string& content) {
    const auto buffer = query_interface<IDataStoreBuffer>(filter_.get());
    com_ptr<IByteArray> array;
    const std::uint8_t* data = nullptr;
    std::uint32_t count = 0;

    HRESULT result = buffer ? buffer->GetOutput(array.put()) : E_NOINTERFACE;
    if (succeeded(result)) result = array ? array->GetData(&data, &count) : E_POINTER;
    if (failed(result)) return code_of(result);
    content = text_of({data, count});
    return error_code::none;
}

} // namespace vantrel
