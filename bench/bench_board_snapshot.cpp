// Snapshot delivery: from the emulator building a snapshot frame (it stamps the
// frame with the steady clock) to ZebReadCTL returning it, against the latency
// of the same 389 bytes over a bare pseudo-terminal pair.
#include <cstring>
#include <thread>

#include "bench_util.h"
#include "raw_pty.h"
#include "zebb610usb.h"
#include "zebsim/preload.hpp"
#include "zebsim/testbed.hpp"

namespace {

int64_t now_ticks() { return std::chrono::steady_clock::now().time_since_epoch().count(); }

}  // namespace

int main(int argc, char** argv) {
    if (!zebsim::reexec_under_preload(argc, argv)) return 2;
    constexpr int kSamples = 400;
    std::vector<double> library_us;
    {
        zebsim::Testbed bed(1);
        bed.board(0).set_snapshot_timestamp_mode(true);
        const ZebHandle board = ZebOpenHandle(0);
        if (board == ZEB_INVALID_HANDLE || ZebStartAutoTrans(board, 8) != 1) return 1;
        int64_t last = 0;
        uint8_t area[128];
        while (library_us.size() < kSamples) {
            if (ZebReadCTL(board, area) != 1) continue;
            int64_t stamp = 0;
            std::memcpy(&stamp, area, sizeof stamp);
            if (stamp == last) continue;
            const int64_t seen = now_ticks();
            if (last != 0) library_us.push_back(static_cast<double>(seen - stamp) / 1000.0);
            last = stamp;
        }
        ZebStopAutoTrans(board);
        ZebCloseHandle(board);
    }

    std::vector<double> raw_us;
    {
        zebbench::RawPtyPair pair(1, {0});
        std::vector<uint8_t> frame{0x02, 0xA0, 0x01, 0x80};
        frame.resize(4 + 384, 0);
        frame.push_back(0x03);
        std::vector<uint8_t> received(frame.size());
        for (int i = 0; i < kSamples; ++i) {
            const int64_t stamp = now_ticks();
            std::memcpy(frame.data() + 4, &stamp, sizeof stamp);
            zebbench::write_all(pair.master(), frame.data(), frame.size());
            zebbench::read_exactly(pair.slave(), received.data(), received.size());
            raw_us.push_back(static_cast<double>(now_ticks() - stamp) / 1000.0);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    const double library = zebbench::median(library_us);
    const double raw = zebbench::median(raw_us);
    std::printf("snapshot to ZebReadCTL: median %.1f us; raw pseudo-terminal: median %.1f us\n", library, raw);
    zebbench::print_ratio("snapshot delivery latency / raw", library / raw, "reported; lower is better");
    return 0;
}
