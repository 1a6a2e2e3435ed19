// Snapshot delivery: from the emulator building a snapshot frame (it stamps the
// frame with the steady clock) to ZebReadCTL returning it, against a raw client
// that reads the same snapshots from the same emulated board and tty (poll and
// read), and against the latency of the same 389 bytes over a bare
// pseudo-terminal pair. Runs idle and again under one busy process per core.
// ZebReadCTL is polled every 20 us (a spinning reader would take the core the
// receive thread needs), so the library's figure includes the reader's own
// wake-ups, which a busy machine delays most. The library and the raw client take
// turns over several rounds; the ratio printed is the median of the rounds' ratios,
// so one disturbed stretch of the machine moves it little.
#include <cstring>
#include <thread>

#include "bench_util.h"
#include "raw_pty.h"
#include "zebb610usb.h"
#include "zebsim/preload.hpp"
#include "zebsim/testbed.hpp"

namespace {

constexpr int kRounds = 7;
constexpr int kSamples = 60;  // per subject and round
constexpr size_t kSnapshotFrame = 4 + 384 + 1;

int64_t now_ticks() { return std::chrono::steady_clock::now().time_since_epoch().count(); }

double micros_since(int64_t stamp) { return static_cast<double>(now_ticks() - stamp) / 1000.0; }

// Median latency of kSamples snapshots, in microseconds.
double library_latency() {
    std::vector<double> samples;
    const ZebHandle board = ZebOpenHandle(0);
    if (board == ZEB_INVALID_HANDLE || ZebStartAutoTrans(board, 8) != 1) std::exit(1);
    int64_t last = 0;
    uint8_t area[128];
    while (samples.size() < kSamples) {
        std::this_thread::sleep_for(std::chrono::microseconds(20));
        if (ZebReadCTL(board, area) != 1) continue;
        int64_t stamp = 0;
        std::memcpy(&stamp, area, sizeof stamp);
        if (stamp == last) continue;
        if (last != 0) samples.push_back(micros_since(stamp));
        last = stamp;
    }
    ZebStopAutoTrans(board);
    ZebCloseHandle(board);
    return zebbench::median(samples);
}

double raw_client_latency(zebsim::Testbed& bed) {
    std::vector<double> samples;
    zebbench::RawTtyClient client(bed.device_node(0));
    std::vector<uint8_t> frame(kSnapshotFrame);
    if (!client.exchange({0x02, 0xB0, 0x00, 0x02, 0x00, 0x08, 0x03}, frame)) std::exit(1);
    while (samples.size() < kSamples) {
        if (!client.receive(0xA0, frame, std::chrono::milliseconds(1000))) continue;
        int64_t stamp = 0;
        std::memcpy(&stamp, frame.data() + 4, sizeof stamp);
        samples.push_back(micros_since(stamp));
    }
    client.exchange({0x02, 0xC0, 0x00, 0x00, 0x03}, frame);
    return zebbench::median(samples);
}

double bare_pty_latency() {
    std::vector<double> samples;
    zebbench::RawPtyPair pair(1, {0});
    std::vector<uint8_t> frame{0x02, 0xA0, 0x01, 0x80};
    frame.resize(kSnapshotFrame - 1, 0);
    frame.push_back(0x03);
    std::vector<uint8_t> received(frame.size());
    for (int i = 0; i < kSamples; ++i) {
        const int64_t stamp = now_ticks();
        std::memcpy(frame.data() + 4, &stamp, sizeof stamp);
        zebbench::write_all(pair.master(), frame.data(), frame.size());
        zebbench::read_exactly(pair.slave(), received.data(), received.size());
        samples.push_back(micros_since(stamp));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return zebbench::median(samples);
}

void measure(const char* condition, zebsim::Testbed& bed) {
    std::vector<double> library, raw_client, ratios;
    for (int round = 0; round < kRounds; ++round) {
        // Alternate who goes first, so a drift in the background load favours neither.
        if (round % 2 == 0) {
            library.push_back(library_latency());
            raw_client.push_back(raw_client_latency(bed));
        } else {
            raw_client.push_back(raw_client_latency(bed));
            library.push_back(library_latency());
        }
        ratios.push_back(library.back() / raw_client.back());
    }
    const double bare = bare_pty_latency();
    std::printf("-- %s\n", condition);
    std::printf("snapshot to ZebReadCTL: median %.1f us; raw client: %.1f us; bare pseudo-terminal: %.1f us\n",
                zebbench::median(library), zebbench::median(raw_client), bare);
    std::printf("library / raw client by round: %.2f to %.2f over %d rounds\n",
                *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()),
                kRounds);
    zebbench::print_ratio("snapshot delivery latency, library / raw client", zebbench::median(ratios),
                          "reported; lower is better");
}

}  // namespace

int main(int argc, char** argv) {
    if (!zebsim::reexec_under_preload(argc, argv)) return 2;
    zebsim::Testbed bed(1);
    bed.board(0).set_snapshot_timestamp_mode(true);
    measure("idle", bed);
    zebbench::BusyLoad load;
    measure("loaded (one busy process per core, nice 0)", bed);
    return 0;
}
