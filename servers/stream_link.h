// A byte stream that a command connection reads and writes, whatever carries it: a TCP socket or a reliable-UDP
// stream on the server's datagram port.
#pragma once

#include "foundation/base/bytes.h"
#include "servers/command_server.h"

#include <functional>

namespace vantrel::servers {

/// Every call and every completion is on the thread that runs the context. A completion is never delivered inside
/// the call that starts it, and never after `close`: whoever closes may go at once.
class stream_link {
public:
    /// The count of bytes read into the buffer; 0 when the stream has ended, with nothing more to read.
    using read_done = std::function<void(std::size_t count)>;
    /// True once every byte has been taken; false when the stream has ended first.
    using write_done = std::function<void(bool taken)>;

    virtual ~stream_link() = default;

    /// The buffer stays valid until the completion. One read at a time.
    virtual void read_some(mutable_bytes into, read_done done) = 0;
    /// The bytes stay valid until the completion. One write at a time.
    virtual void write(const_bytes bytes, write_done done) = 0;
    /// Ends the stream. What has been taken still goes out where the carrier can do so without the caller.
    virtual void close() = 0;
    virtual peer_endpoint peer() const = 0;
    /// Whether the stream ends itself once its peer has fallen silent, as a reliable-UDP stream does with its own
    /// keep-alives. Such a peer sends no commands to show that it is there, so no time limit between commands applies.
    virtual bool ends_when_silent() const { return false; }
};

} // namespace vantrel::servers
