// The byte stream of an RFC 2217 serial-port server: telnet with the COM-PORT
// option. Data bytes of value FFh travel doubled, and the server mixes option
// negotiation and port notices into the stream. This codec takes those apart; it
// does no I/O.
#pragma once

#include <bitset>
#include <cstdint>
#include <span>
#include <vector>

namespace zeb {

class TelnetStream {
public:
    // What the client sends first: binary transmission both ways, the COM-PORT
    // option, and the line settings 115200 8N1 without flow control. Nothing waits
    // for the server's answers to these; only the data path matters.
    static std::vector<uint8_t> opening();

    // Appends `data` to `out` with every FFh doubled.
    static void escape(std::span<const uint8_t> data, std::vector<uint8_t>& out);

    // Takes bytes from the server: appends the data bytes to `data`, and to
    // `replies` what must be sent back (refusals of options this client does not
    // do). Commands may be split across calls.
    void decode(std::span<const uint8_t> received, std::vector<uint8_t>& data, std::vector<uint8_t>& replies);

private:
    enum class State : uint8_t { Data, Command, Option, Sub, SubCommand };
    State state_ = State::Data;
    uint8_t verb_ = 0;
    // Options already refused, so that a server repeating itself gets one answer.
    std::bitset<256> refused_will_;
    std::bitset<256> refused_do_;
};

}  // namespace zeb
