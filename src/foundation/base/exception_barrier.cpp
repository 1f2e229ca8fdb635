#include "foundation/base/exception_barrier.h"

#include "foundation/base/assertion.h"

#include <cstdio>
#include <exception>
#include <new>

namespace vantrel {
namespace {

HRESULT report(const char* text, HRESULT result) {
    std::fprintf(stderr, "vantrel: %s\n", text);
    return result;
}

} // namespace

HRESULT absorb_current_exception() noexcept {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (const assertion_failure& failure) {
        return report(failure.text.c_str(), static_cast<HRESULT>(assertion_failure::code));
    } catch (const std::exception& exception) {
        return report(exception.what(), E_FAIL);
    } catch (...) {
        return report("unknown exception", E_FAIL);
    }
}

} // namespace vantrel
