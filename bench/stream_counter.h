#pragma once

#include "vantrel/com_object.h"
#include "vantrel/connection.h"
#include "vantrel/framework.h"

#include <vector>

namespace vantrel::bench {

class counted_stream;

/// The application that `vantrel-bench listen` registers: it counts the bytes of every stream that reaches it, for
/// as long as the stream's header asks, and tells the sender. Used on the framework's thread.
class stream_counter final : public com_object<IP2pConnectionAcceptor> {
public:
    explicit stream_counter(com_ptr<IAsynFramework> framework);
    ~stream_counter() override;

    HRESULT GetPriority(std::uint32_t* priority) noexcept override;
    /// Claims nothing: senders name the app_id.
    HRESULT Match(const std::uint8_t* bytes, std::uint32_t length) noexcept override;
    HRESULT OnAccept(IP2pConnection* connection) noexcept override;

    /// Closes every stream. The owner calls this before the plug-in is unloaded.
    void end_all();

private:
    const com_ptr<IAsynFramework> framework_;
    std::vector<com_ptr<counted_stream>> streams_;
};

} // namespace vantrel::bench
