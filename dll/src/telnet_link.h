// A network board's bytes as they travel, for both platforms' handles: as they are
// over raw TCP; over RFC 2217 with FFh doubled on the way out and the telnet
// commands taken out on the way in (telnet_stream.h). No I/O.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "telnet_stream.h"

namespace zeb {

class TelnetLink {
public:
    explicit TelnetLink(bool telnet) {
        if (telnet) stream_.emplace();
    }

    // A new connection: a command cut short on the old one, and the options already
    // refused there, are forgotten.
    void restart() {
        if (stream_) stream_.emplace();
    }

    // `bytes` as they go on the wire. Valid until the next call.
    std::span<const uint8_t> outgoing(std::span<const uint8_t> bytes);

    // What came from the server: the data for the link engine, and what must be sent
    // back to the server as it is. Valid until the next call.
    struct Incoming {
        std::span<const uint8_t> data;
        std::span<const uint8_t> replies;
    };
    Incoming incoming(std::span<const uint8_t> received);

private:
    std::optional<TelnetStream> stream_;
    std::vector<uint8_t> escaped_;
    std::vector<uint8_t> data_;
    std::vector<uint8_t> replies_;
};

}  // namespace zeb
