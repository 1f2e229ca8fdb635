// Cuts the byte stream from a server SN into whole commands: 12 bytes, whose last u32 says how many follow.
#pragma once

#include "foundation/base/bytes.h"
#include "overlay/wire/command_framing.h"

#include <cstdint>
#include <vector>

namespace vantrel {

class server_sn_frame_reader {
public:
    static constexpr std::uint32_t max_expected = overlay::max_command_length;
    static constexpr std::uint32_t prefix_size = overlay::command_prefix_size;

    enum class outcome {
        incomplete, ///< more bytes are expected
        command,    ///< `command` holds a whole command until the next `take`
        too_long,   ///< the header announces more than `max_expected`; the reader takes nothing more
    };

    /// How many bytes the piece under way still lacks: what the next receive asks for.
    std::uint32_t expected() const { return expected_; }

    /// Takes the front of `bytes`, no more than `expected()`, and tells what they complete.
    outcome take(const_bytes bytes);
    /// The header and the body of the command just completed.
    const_bytes command() const { return {buffer_.data(), buffer_.size()}; }

    /// Starts on a new command, as after a reconnect.
    void reset();

private:
    std::vector<std::uint8_t> buffer_;
    std::uint32_t expected_ = prefix_size;
    bool completed_ = false;
    bool broken_ = false;
};

} // namespace vantrel
