// The byte stream of a network board as a server may send it, fed to the decoder
// whole, then a byte at a time to a fresh one: the data and the replies must be the
// same, whatever the commands and where the reads cut them. The replies are refusals
// only (IAC DONT or WONT, an option), each option refused at most once per verb. And
// data escaped by the client's own encoder decodes to itself with no reply.
#include <algorithm>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "telnet_stream.h"

namespace {

[[noreturn]] void fail() { __builtin_trap(); }

constexpr uint8_t kIac = 255, kDont = 254, kWont = 252;

void check_replies(const std::vector<uint8_t>& replies) {
    if (replies.size() % 3 != 0) fail();
    std::bitset<256> dont, wont;
    for (size_t i = 0; i < replies.size(); i += 3) {
        if (replies[i] != kIac) fail();
        auto& seen = replies[i + 1] == kDont ? dont : replies[i + 1] == kWont ? wont : (fail(), dont);
        if (seen[replies[i + 2]]) fail();
        seen.set(replies[i + 2]);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> input(data, size);

    zeb::TelnetStream whole;
    std::vector<uint8_t> whole_data, whole_replies;
    whole.decode(input, whole_data, whole_replies);

    zeb::TelnetStream split;
    std::vector<uint8_t> split_data, split_replies;
    for (size_t i = 0; i < size; ++i) split.decode(input.subspan(i, 1), split_data, split_replies);

    if (split_data != whole_data || split_replies != whole_replies) fail();
    if (whole_data.size() > size) fail();
    check_replies(whole_replies);

    // The escaped input is data only, whatever bytes it holds.
    std::vector<uint8_t> escaped;
    zeb::TelnetStream::escape(input, escaped);
    zeb::TelnetStream plain;
    std::vector<uint8_t> back, replies;
    plain.decode(escaped, back, replies);
    if (back.size() != size || !std::equal(back.begin(), back.end(), data) || !replies.empty()) fail();
    return 0;
}
