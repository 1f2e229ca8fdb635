#include "vantrel/structured_data.h"

#include "foundation/store/structured_data_impl.h"

namespace zrp2p {

smart_ptr<structured_data> structured_data::create_structured_data() {
    return node_ptr(new structured_data_impl);
}

structured_data::structured_data() = default;
structured_data::structured_data(const structured_data&) = default;
structured_data& structured_data::operator=(const structured_data&) = default;
structured_data::~structured_data() = default;

} // namespace zrp2p
