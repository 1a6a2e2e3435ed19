// Round trips through the library to the emulated board (umockdev, pseudo-terminal,
// emulator thread) against a raw ping-pong of the same bytes over a bare
// pseudo-terminal pair: ZebReadWord (7 bytes out, 8 back) and a 2048-byte
// ZebReadData (9 out, 2054 back). Target: at least 0.8 of the raw rate.
#include <cstdio>

#include "bench_util.h"
#include "raw_pty.h"
#include "zebb610usb.h"
#include "zebsim/preload.hpp"
#include "zebsim/testbed.hpp"

int main(int argc, char** argv) {
    if (!zebsim::reexec_under_preload(argc, argv)) return 2;
    zebsim::Testbed bed(1);
    const ZebHandle board = ZebOpenHandle(0);
    if (board == ZEB_INVALID_HANDLE) {
        std::printf("cannot open the emulated board (last error %d)\n", ZebGetLastError());
        return 1;
    }
    const auto duration = std::chrono::milliseconds(3000);

    uint16_t word = 0;
    long failures = 0;
    const double word_rate = zebbench::best_rate([&] { failures += ZebReadWord(board, 0x100, &word) != 1; }, 1, duration);
    std::vector<uint16_t> block(1024);
    const double block_rate =
        zebbench::best_rate([&] { failures += ZebReadData(board, 0, 1024, block.data()) != 1; }, 1, duration);
    ZebCloseHandle(board);

    double raw_word_rate = 0;
    {
        zebbench::RawPtyPair pair(7, {0x02, 0x01, 0x00, 0x03, 0x01, 0x12, 0x34, 0x03});
        const std::vector<uint8_t> request{0x02, 0x01, 0x00, 0x02, 0x01, 0x00, 0x03};
        std::vector<uint8_t> answer(8);
        raw_word_rate = zebbench::best_rate([&] { pair.exchange(request, answer); }, 1, duration);
    }
    double raw_block_rate = 0;
    {
        std::vector<uint8_t> reply{0x02, 0x21, 0x08, 0x01, 0x01};
        reply.resize(5 + 2048, 0x5A);
        reply.push_back(0x03);
        zebbench::RawPtyPair pair(9, reply);
        const std::vector<uint8_t> request{0x02, 0x21, 0x00, 0x04, 0x00, 0x00, 0x08, 0x00, 0x03};
        std::vector<uint8_t> answer(reply.size());
        raw_block_rate = zebbench::best_rate([&] { pair.exchange(request, answer); }, 1, duration);
    }

    std::printf("ZebReadWord: %.0f round trips/s, raw 7/8-byte ping-pong: %.0f/s\n", word_rate, raw_word_rate);
    std::printf("ZebReadData 2048 bytes: %.0f/s, raw 9/2054-byte exchange: %.0f/s\n", block_rate, raw_block_rate);
    std::printf("failed calls: %ld\n", failures);
    zebbench::print_ratio("ZebReadData / raw", block_rate / raw_block_rate, "target >= 0.8");
    zebbench::print_ratio("ZebReadWord / raw", word_rate / raw_word_rate, "target >= 0.8");
    return 0;
}
