#pragma once

#include "foundation/com/unknown.h"
#include "vantrel/connection.h"

namespace vantrel {

class TestObjectManager;

/// The acceptor of test transfers: each connection gets a CTestServer.
class CTestDownloadApp final : public CUnknownSingleThread<IP2pConnectionAcceptor> {
public:
    explicit CTestDownloadApp(TestObjectManager& manager) : manager_(manager) {}

    HRESULT GetPriority(std::uint32_t* priority) noexcept override;
    HRESULT Match(const std::uint8_t* bytes, std::uint32_t length) noexcept override;
    HRESULT OnAccept(IP2pConnection* connection) noexcept override;

private:
    TestObjectManager& manager_;
};

} // namespace vantrel
