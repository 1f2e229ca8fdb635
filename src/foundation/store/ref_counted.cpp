#include "vantrel/ref_counted.h"

namespace zrp2p {

ref_counted::ref_counted() = default;
ref_counted::ref_counted(const ref_counted& /*other*/) {}
ref_counted::~ref_counted() = default;

ref_counted& ref_counted::operator=(const ref_counted& /*other*/) {
    return *this;
}

void ref_counted::inc_ref() noexcept {
    ++references_;
}

void ref_counted::dec_ref() noexcept {
    if (--references_ == 0) delete this;
}

std::int32_t ref_counted::get_ref() const noexcept {
    return references_;
}

} // namespace zrp2p
