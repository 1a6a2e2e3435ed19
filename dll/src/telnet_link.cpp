/*
 * Without a telnet stream, bytes pass straight through. With one, outgoing bytes are escaped and
 * incoming bytes are split into data and replies, in member buffers reused on each call.
 */
#include "telnet_link.h"

namespace zeb {

std::span<const uint8_t> TelnetLink::outgoing(std::span<const uint8_t> bytes) {
    if (!stream_) return bytes;
    escaped_.clear();
    escaped_.reserve(bytes.size() + 8);
    TelnetStream::escape(bytes, escaped_);
    return escaped_;
}

TelnetLink::Incoming TelnetLink::incoming(std::span<const uint8_t> received) {
    if (!stream_) return {received, {}};
    data_.clear();
    replies_.clear();
    stream_->decode(received, data_, replies_);
    return {data_, replies_};
}

}  // namespace zeb
