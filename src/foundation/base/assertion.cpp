#include "foundation/base/assertion.h"

#include <sstream>

namespace vantrel {

void throw_assertion(std::string_view expression, std::string_view file, int line) {
    std::ostringstream text;
    text << expression << " not ture, file: " << file << ", line: " << std::to_string(line);
    throw assertion_failure{text.str()};
}

void raise_assertion(std::string_view expression, std::string_view detail, std::string_view file, int line) {
    std::ostringstream text;
    text << expression << " not true, detail: " << detail << " file: " << file << " line: " << std::to_string(line);
    throw assertion_failure{text.str()};
}

} // namespace vantrel
