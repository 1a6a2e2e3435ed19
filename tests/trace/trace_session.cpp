// trace_session: a scripted session of library calls, run under zeb-sim-run (or its
// replay). Prints one line per call with its result, last error and what it read, so
// two runs can be compared line by line. With a control channel (ZEB_SIM_CONTROL) it
// puts the emulator's faults in its way: a late answer, a silent board, junk bytes;
// under a replay the trace brings them back by itself.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "zebb610usb.h"
#include "zebsim/control_server.hpp"

namespace {

void control(const std::string& request) {
    const char* path = std::getenv("ZEB_SIM_CONTROL");
    if (path == nullptr || std::getenv("TRACE_SESSION_NO_FAULTS") != nullptr) return;
    const std::string reply = zebsim::control_request(path, request);
    if (reply.rfind("ok", 0) != 0) std::fprintf(stderr, "trace_session: %s: %s\n", request.c_str(), reply.c_str());
}

void print(const char* what, long long result) {
    std::printf("%s -> %lld error %d\n", what, result, static_cast<int>(ZebGetLastError()));
}

void read_word(ZebHandle h, uint32_t address) {
    uint16_t value = 0;
    const int32_t ok = ZebReadWord(h, address, &value);
    std::printf("read %03X -> %d error %d value %04X\n", address, ok, static_cast<int>(ZebGetLastError()),
                ok ? value : 0u);
}

}  // namespace

int main(int argc, char** argv) {
    const int boards = argc > 1 ? std::atoi(argv[1]) : 1;
    print("count", ZebCountDevice());
    const ZebHandle h = ZebOpenHandle(0);
    print("open 0", h == ZEB_INVALID_HANDLE ? -1 : 0);
    if (h == ZEB_INVALID_HANDLE) return 1;

    // Words and blocks.
    print("write 080", ZebWriteWord(h, 0x80, 0x1234));
    read_word(h, 0x80);
    uint16_t block[8] = {0x1111, 0x2222, 0x3333, 0x4444, 0x5555, 0x6666, 0x7777, 0x8888};
    print("write block 180", ZebWriteData(h, 0x180, 8, block));
    uint16_t back[8] = {};
    const int32_t got = ZebReadData(h, 0x180, 8, back);
    std::printf("read block 180 -> %d error %d words %04X..%04X\n", got, static_cast<int>(ZebGetLastError()),
                back[0], back[7]);
    read_word(h, 0x100);

    // A late answer: the call gives up, the next one resynchronises.
    control("fault 0 late-answer 1 30");
    read_word(h, 0x82);
    read_word(h, 0x80);

    // A silent board: three requests (the call and two resyncs) go unanswered.
    control("fault 0 no-answer 3");
    read_word(h, 0x84);
    read_word(h, 0x86);
    read_word(h, 0x88);
    read_word(h, 0x80);

    // Junk before an answer, and a refusal.
    control("fault 0 leading-garbage 1");
    read_word(h, 0x8A);
    control("fault 0 bad-status 1");
    print("write 08C", ZebWriteWord(h, 0x8C, 0x5678));

    // The automatic transfer.
    print("start transfer", ZebStartAutoTrans(h, 20));
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    uint8_t area[ZEB_AREA_BYTES] = {};
    const int32_t ctl = ZebReadCTL(h, area);
    std::printf("ctl -> %d error %d word 000 %02X%02X\n", ctl, static_cast<int>(ZebGetLastError()), area[1], area[0]);
    print("stop transfer", ZebStopAutoTrans(h));

    // More boards, each with a word of its own.
    for (int b = 1; b < boards; ++b) {
        const ZebHandle other = ZebOpenHandle(b);
        print(("open " + std::to_string(b)).c_str(), other == ZEB_INVALID_HANDLE ? -1 : 0);
        if (other == ZEB_INVALID_HANDLE) continue;
        print("write 090", ZebWriteWord(other, 0x90, static_cast<uint16_t>(0xB000 + b)));
        read_word(other, 0x90);
        print("board id", ZebBoardID(other));
        print("close", ZebCloseHandle(other));
    }
    print("close", ZebCloseHandle(h));
    return 0;
}
