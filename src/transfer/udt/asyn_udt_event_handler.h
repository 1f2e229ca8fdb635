#pragma once

#include <cstdint>

namespace vantrel {

/// What a reliable-UDP stream engine tells its owner, with the transfer-layer lock held, on whichever thread moved
/// it. The owner may delete the engine only after the call has returned (see `defer_delete`).
class asyn_udt_event_handler {
public:
    /// The retransmission timeout of the estimator, when there is one.
    static constexpr std::uint32_t no_rto = 0xFFFFFFFF;

    /// 0, or the code of the failed opening.
    virtual void on_connect(std::uint32_t result, std::uint32_t rto) = 0;
    virtual void on_writable() = 0;
    virtual void on_readable() = 0;
    /// The established connection has ended; the engine sends and takes nothing more.
    virtual void on_error(std::uint32_t code) = 0;

protected:
    ~asyn_udt_event_handler() = default;
};

} // namespace vantrel
