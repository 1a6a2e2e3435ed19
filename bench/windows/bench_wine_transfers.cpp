// ZebReadWord and the 2048-byte ZebReadData against a raw Win32 client on the same
// COM port, both talking to an emulated board (run by zeb-sim-com under Wine).
// The library and the raw client take turns over several rounds; the ratio
// printed is the median of the rounds' (library rate / raw rate). It also counts
// failed calls and prints the library's call times.
#include <windows.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../../tests/windows/registered_device.h"
#include "zebb610usb.h"

namespace {

using Clock = std::chrono::steady_clock;
// Number of alternating rounds. With five per-round ratios, the median is the third value after
// sorting.
constexpr int kRounds = 5;

// Takes the values by copy, so sorting leaves the caller's vector untouched. For an even count it
// returns the upper of the two middle values, e.g. index 2 of 4.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The plainest client: a synchronous port, one request written, the known answer
// length read back with a time-out.
class RawClient {
public:
    explicit RawClient(const std::string& path) {
        // Share mode 0 opens the port exclusively, so the library's handle on the same port must
        // already be closed. No overlapped flag is passed, so every read and write blocks.
        port_ = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (port_ == INVALID_HANDLE_VALUE) return;
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        // Reads the current settings first, so fields not set below keep the port's own values.
        GetCommState(port_, &dcb);
        dcb.BaudRate = CBR_115200;
        dcb.ByteSize = 8;
        dcb.Parity = NOPARITY;
        dcb.StopBits = ONESTOPBIT;
        dcb.fBinary = TRUE;
        dcb.fDtrControl = DTR_CONTROL_DISABLE;
        dcb.fRtsControl = RTS_CONTROL_DISABLE;
        dcb.fOutX = dcb.fInX = FALSE;
        SetCommState(port_, &dcb);
        // The fields are read-interval 0, read multiplier 0, read constant 20 ms, write multiplier
        // 0 and write constant 20 ms. Each ReadFile therefore returns within about 20 ms with
        // whatever has arrived, possibly nothing.
        COMMTIMEOUTS timeouts{0, 0, 20, 0, 20};
        SetCommTimeouts(port_, &timeouts);
        // Discards bytes left over from the library's turn on the port, so they are not taken as
        // part of this client's first answer.
        PurgeComm(port_, PURGE_RXCLEAR | PURGE_TXCLEAR);
    }
    ~RawClient() {
        if (port_ != INVALID_HANDLE_VALUE) CloseHandle(port_);
    }
    bool ok() const { return port_ != INVALID_HANDLE_VALUE; }
    // Sends `request` and reads `answer_length` bytes; true when they all came.
    bool exchange(const std::vector<uint8_t>& request, size_t answer_length) {
        DWORD done = 0;
        if (!WriteFile(port_, request.data(), static_cast<DWORD>(request.size()), &done, nullptr)) return false;
        size_t got = 0;
        // ReadFile may return fewer bytes than asked, so each pass asks only for the remainder. A
        // pass that returns zero bytes means the 20 ms read time-out ran out.
        while (got < answer_length) {
            DWORD n = 0;
            if (!ReadFile(port_, answer_.data() + got, static_cast<DWORD>(answer_length - got), &n, nullptr) || n == 0)
                return false;
            got += n;
        }
        return true;
    }

private:
    HANDLE port_ = INVALID_HANDLE_VALUE;
    // Large enough for the biggest answer read here, 2054 bytes.
    std::array<uint8_t, 4096> answer_{};
};

struct Outcome {
    double rate = 0;  // calls per second
    int failed = 0;
    std::vector<double> call_ms;
};

// The rate divides by the whole loop's time, including the per-call time stamps. For example, 400
// calls in 2 s give 200 calls/s.
Outcome timed_calls(int calls, const std::function<bool()>& call) {
    Outcome out;
    const auto start = Clock::now();
    for (int i = 0; i < calls; ++i) {
        const auto before = Clock::now();
        // A failed call still counts towards the rate and its time is still recorded.
        out.failed += call() ? 0 : 1;
        out.call_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - before).count());
    }
    out.rate = calls / std::chrono::duration<double>(Clock::now() - start).count();
    return out;
}

void compare(const char* what, int calls, const std::function<bool(ZebHandle)>& library_call,
             const std::vector<uint8_t>& request, size_t answer_length, const std::string& port) {
    std::vector<double> ratios;
    std::vector<double> call_ms, raw_call_ms;
    int library_failed = 0, raw_failed = 0;
    double library_rate = 0, raw_rate = 0;
    for (int round = 0; round < kRounds; ++round) {
        // A fresh handle on board 0 is opened every round and closed before the raw client opens
        // the same port exclusively.
        const ZebHandle h = ZebOpenHandle(0);
        if (h == ZEB_INVALID_HANDLE) {
            std::printf("%s: cannot open the board (last error %d)\n", what, ZebGetLastError());
            return;
        }
        const Outcome library = timed_calls(calls, [&] { return library_call(h); });
        ZebCloseHandle(h);
        // Constructed inside the loop, so its destructor releases the port before the next round's
        // library open.
        RawClient raw(port);
        if (!raw.ok()) {
            std::printf("%s: the raw client cannot open %s\n", what, port.c_str());
            return;
        }
        const Outcome baseline = timed_calls(calls, [&] { return raw.exchange(request, answer_length); });
        // A ratio above 1 means the library was faster. For example, 180 calls/s against 200
        // calls/s gives 0.9.
        ratios.push_back(library.rate / baseline.rate);
        library_failed += library.failed;
        raw_failed += baseline.failed;
        // Adding each round's rate divided by kRounds builds up the mean rate over all rounds.
        library_rate += library.rate / kRounds;
        raw_rate += baseline.rate / kRounds;
        call_ms.insert(call_ms.end(), library.call_ms.begin(), library.call_ms.end());
        raw_call_ms.insert(raw_call_ms.end(), baseline.call_ms.begin(), baseline.call_ms.end());
    }
    std::sort(call_ms.begin(), call_ms.end());
    // Takes the element at index floor(q·(n−1)). For 2000 times, p99 is index 1979 and 1.0 is the
    // maximum at index 1999.
    const auto at = [&](double q) { return call_ms[static_cast<size_t>(q * static_cast<double>(call_ms.size() - 1))]; };
    std::printf("%s: library %.0f calls/s, raw Win32 client %.0f calls/s; failed: library %d, raw %d of %d\n", what,
                library_rate, raw_rate, library_failed, raw_failed, calls * kRounds);
    std::printf("%s: library call time median %.2f ms, p99 %.2f ms, max %.2f ms; raw client median %.2f ms\n", what,
                at(0.5), at(0.99), at(1.0), median(raw_call_ms));
    const auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
    std::printf("%s ratio library/raw: %.3f (rounds %.3f..%.3f; target >= 0.9, informational under Wine)\n", what,
                median(ratios), *low, *high);
}

}  // namespace

int main() {
    const std::vector<unsigned> ports = zebtest::ports_from_environment("ZEB_SIM_BOARDS");
    // Exit code 2 when the environment lists no simulated board.
    if (ports.empty()) {
        std::puts("run under zeb-sim-com with one board");
        return 2;
    }
    // Lives until main returns, so it covers both comparisons.
    zebtest::RegisteredDevice board(zebtest::board_entry("ZEBBENCH", ports[0]));
    // The \\.\COMn device form is the one Win32 needs for port numbers above 9.
    const std::string port = "\\\\.\\COM" + std::to_string(ports[0]);

    compare("ZebReadWord", 400,
            [](ZebHandle h) {
                uint16_t value = 0;
                // Only a return of 1 counts as success.
                return ZebReadWord(h, 0x0100, &value) == 1;
            },
            {0x02, 0x01, 0x00, 0x02, 0x01, 0x00, 0x03}, 8, port);
    // 1024 words, 2048 bytes. Captured by reference, so every call reuses this one buffer.
    std::vector<uint16_t> block(1024);
    compare("ZebReadData 2048 bytes", 100,
            [&](ZebHandle h) { return ZebReadData(h, 0, 1024, block.data()) == 1; },
            {0x02, 0x21, 0x00, 0x04, 0x00, 0x00, 0x08, 0x00, 0x03}, 2048 + 6, port);
    return 0;
}
