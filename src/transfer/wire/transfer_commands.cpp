#include "transfer/wire/transfer_commands.h"

#include "foundation/text/conversions.h"

namespace vantrel {

std::string to_hex_string(std::string_view bytes) {
    return bytes_to_hex(bytes_of(bytes));
}

} // namespace vantrel
