#include "transfer/console/test_download_app.h"

#include "foundation/base/exception_barrier.h"
#include "transfer/console/test_file_request.h"
#include "transfer/console/test_object_manager.h"
#include "transfer/console/test_server.h"

namespace vantrel {
namespace {

constexpr std::uint32_t lowest_priority = 0;
constexpr std::uint32_t piece_size = 1024;

} // namespace

HRESULT CTestDownloadApp::GetPriority(std::uint32_t* priority) noexcept {
    if (!priority) return E_POINTER;
    *priority = lowest_priority;
    return S_OK;
}

HRESULT CTestDownloadApp::Match(const std::uint8_t* bytes, std::uint32_t length) noexcept {
    return test_file_request::begins({bytes, length}) ? S_OK : S_FALSE;
}

HRESULT CTestDownloadApp::OnAccept(IP2pConnection* connection) noexcept {
    if (!connection) return E_POINTER;
    return exception_barrier([&] { manager_.run(make_com<CTestServer>(manager_, com_ptr(connection), piece_size)); });
}

} // namespace vantrel
