#include "telnet_stream.h"

namespace zeb {

namespace {

constexpr uint8_t kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251, kSb = 250, kSe = 240;
constexpr uint8_t kBinary = 0, kSuppressGoAhead = 3, kComPort = 44;
constexpr uint8_t kSetBaudRate = 1, kSetDataSize = 2, kSetParity = 3, kSetStopSize = 4, kSetControl = 5;
constexpr uint8_t kParityNone = 1, kOneStopBit = 1, kNoFlowControl = 1;
constexpr uint32_t kBaudRate = 115200;

void sub(std::vector<uint8_t>& out, std::initializer_list<uint8_t> body) {
    out.insert(out.end(), {kIac, kSb, kComPort});
    TelnetStream::escape(std::vector<uint8_t>(body), out);
    out.insert(out.end(), {kIac, kSe});
}

// Options this client takes part in: binary both ways, the COM-PORT option on its
// side, and suppress-go-ahead, which servers offer and which costs nothing.
bool accepted(uint8_t option) { return option == kBinary || option == kSuppressGoAhead || option == kComPort; }

}  // namespace

std::vector<uint8_t> TelnetStream::opening() {
    std::vector<uint8_t> out{kIac, kWill, kBinary, kIac, kDo, kBinary, kIac, kWill, kSuppressGoAhead,
                             kIac, kDo,   kSuppressGoAhead, kIac, kWill, kComPort};
    sub(out, {kSetBaudRate, static_cast<uint8_t>(kBaudRate >> 24), static_cast<uint8_t>(kBaudRate >> 16),
              static_cast<uint8_t>(kBaudRate >> 8), static_cast<uint8_t>(kBaudRate)});
    sub(out, {kSetDataSize, 8});
    sub(out, {kSetParity, kParityNone});
    sub(out, {kSetStopSize, kOneStopBit});
    sub(out, {kSetControl, kNoFlowControl});
    return out;
}

void TelnetStream::escape(std::span<const uint8_t> data, std::vector<uint8_t>& out) {
    for (const uint8_t byte : data) {
        out.push_back(byte);
        if (byte == kIac) out.push_back(kIac);
    }
}

void TelnetStream::decode(std::span<const uint8_t> received, std::vector<uint8_t>& data,
                          std::vector<uint8_t>& replies) {
    for (const uint8_t byte : received) {
        switch (state_) {
        case State::Data:
            if (byte == kIac)
                state_ = State::Command;
            else
                data.push_back(byte);
            break;
        case State::Command:
            if (byte == kIac) {
                data.push_back(kIac);
                state_ = State::Data;
            } else if (byte == kWill || byte == kWont || byte == kDo || byte == kDont) {
                verb_ = byte;
                state_ = State::Option;
            } else if (byte == kSb) {
                state_ = State::Sub;
            } else {
                state_ = State::Data;  // NOP, go-ahead and the like carry nothing for us
            }
            break;
        case State::Option: {
            // Offers the client did not ask for are refused, once per option, so the
            // server does not wait on them; the ones it asked for need no answer.
            if (verb_ == kWill && !accepted(byte) && !refused_will_[byte]) {
                replies.insert(replies.end(), {kIac, kDont, byte});
                refused_will_.set(byte);
            } else if (verb_ == kDo && !accepted(byte) && !refused_do_[byte]) {
                replies.insert(replies.end(), {kIac, kWont, byte});
                refused_do_.set(byte);
            }
            state_ = State::Data;
            break;
        }
        case State::Sub:
            // Port notices and the server's echoes of the settings: skipped.
            if (byte == kIac) state_ = State::SubCommand;
            break;
        case State::SubCommand:
            state_ = byte == kSe ? State::Data : State::Sub;
            break;
        }
    }
}

}  // namespace zeb
