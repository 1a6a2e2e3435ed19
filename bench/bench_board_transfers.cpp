// Round trips to the emulated board (umockdev, pseudo-terminal, emulator thread):
// ZebReadWord (7 bytes out, 8 back) and a 2048-byte ZebReadData (9 out, 2054 back)
// through the library, against a raw client that speaks the same frames to the same
// board through the same tty (blocking write, then poll and read). The bare
// pseudo-terminal pair with a fixed responder is the physical floor.
//
// Everything runs twice: idle, and under a load the benchmark starts itself (one
// plain busy process per core at nice 0). After each open a subject first makes
// untimed calls for a while (see kWarmUp). The subjects take turns within each round,
// so a change in the machine's background load hits them alike; every figure is the
// median over the rounds. Targets: library / raw client at least 0.9 idle and 0.8
// loaded; CPU per call at most 1.5 times the raw client's; no failed call.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "bench_util.h"
#include "raw_pty.h"
#include "zebb610usb.h"
#include "zebsim/preload.hpp"
#include "zebsim/testbed.hpp"

namespace {

using namespace zebbench;

// One subject's share of a round: calls, their wall time and CPU time (the calling
// thread plus the threads the subject started), calls that failed.
struct Round {
    long calls = 0;
    double seconds = 0;
    double cpu = 0;
    long failed = 0;

    double rate() const { return static_cast<double>(calls) / seconds; }
    double cpu_per_call() const { return cpu / static_cast<double>(calls); }
};

template <class Call>
void run_slice(Round& round, Call call, std::chrono::milliseconds duration, const std::set<int>& helper_threads = {}) {
    const auto cpu = [&] {
        double sum = this_thread_cpu_seconds();
        for (int tid : helper_threads) sum += thread_cpu_seconds(tid);
        return sum;
    };
    const double cpu_start = cpu();
    const auto start = Clock::now();
    do {
        round.failed += call() ? 0 : 1;
        ++round.calls;
    } while (Clock::now() - start < duration);
    round.seconds += std::chrono::duration<double>(Clock::now() - start).count();
    round.cpu += cpu() - cpu_start;
}

// Calls made untimed after each open, by both subjects alike. Right after an open
// round trips are slower for reasons that are not the cost of a call: the emulated
// board notices a new client only a few milliseconds after the last one closed,
// and a newly created thread (the library's receive thread) skews where the kernel
// wakes the caller and the board for some 100 ms; a raw client given one sleeping
// thread of its own slows down the same way. A failed call still counts.
constexpr auto kWarmUp = std::chrono::milliseconds(100);

template <class Call>
void warm_up(Round& round, Call call) {
    Round untimed;
    run_slice(untimed, call, kWarmUp);
    round.failed += untimed.failed;
}

// Wraps a call against the emulated board so that a failed one is explained on the
// spot: either the board read the request late (or not at all before the call gave
// up), or it read it in time and answered at once, so the client side was late.
template <class Call>
auto explained(const zebsim::BoardEmulator& board, const char* who, Call call) {
    return [&board, who, call]() mutable {
        const auto sent = Clock::now();
        if (call()) return true;
        const auto gave_up = Clock::now();
        const auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
        const auto received = board.last_request_time();
        if (received >= sent)
            std::printf("failed call (%s): the board read the request %.2f ms after it was sent and answered; "
                        "the call ended after %.2f ms\n",
                        who, ms(received - sent), ms(gave_up - sent));
        else
            std::printf("failed call (%s): the board had not read the request when the call ended after %.2f ms\n",
                        who, ms(gave_up - sent));
        return false;
    };
}

enum Subject { kLibWord, kRawWord, kFloorWord, kLibBlock, kRawBlock, kFloorBlock, kSubjects };

const std::vector<uint8_t> kWordRequest{0x02, 0x01, 0x00, 0x02, 0x01, 0x00, 0x03};
const std::vector<uint8_t> kBlockRequest{0x02, 0x21, 0x00, 0x04, 0x00, 0x00, 0x08, 0x00, 0x03};
constexpr size_t kBlockAnswer = 5 + 1 + 2048;

struct Condition {
    std::vector<Round> rounds[kSubjects];

    double median_of(Subject s, double (Round::*field)() const) const {
        std::vector<double> v;
        for (const Round& r : rounds[s]) v.push_back((r.*field)());
        return median(v);
    }
    // Median of the ratios taken round by round, so the pair shares one background.
    double ratio(Subject a, Subject b, double (Round::*field)() const) const {
        std::vector<double> v;
        for (size_t i = 0; i < rounds[a].size(); ++i) v.push_back((rounds[a][i].*field)() / (rounds[b][i].*field)());
        return median(v);
    }
    long failed(Subject s) const {
        long sum = 0;
        for (const Round& r : rounds[s]) sum += r.failed;
        return sum;
    }
};

// Each round gives every subject kSlices slices of `slice` each, taking turns, so
// the subjects of a round see nearly the same background load.
constexpr int kSlices = 4;

Condition measure(zebsim::Testbed& bed, int rounds, std::chrono::milliseconds slice) {
    Condition result;
    const zebsim::BoardEmulator& emulator = bed.board(0);
    RawPtyPair floor_word(kWordRequest.size(), {0x02, 0x01, 0x00, 0x03, 0x01, 0x12, 0x34, 0x03});
    std::vector<uint8_t> floor_reply{0x02, 0x21, 0x08, 0x01, 0x01};
    floor_reply.resize(kBlockAnswer - 1, 0x5A);
    floor_reply.push_back(0x03);
    RawPtyPair floor_block(kBlockRequest.size(), floor_reply);
    std::vector<uint8_t> answer(kBlockAnswer);
    std::vector<uint16_t> block(1024);

    for (int r = 0; r < rounds; ++r) {
        Round round[kSubjects];
        const auto library = [&] {
            const std::set<int> before = thread_ids();
            const ZebHandle board = ZebOpenHandle(0);
            if (board == ZEB_INVALID_HANDLE) {
                std::printf("cannot open the emulated board (last error %d)\n", ZebGetLastError());
                std::exit(1);
            }
            std::set<int> started;
            for (int tid : thread_ids())
                if (!before.count(tid)) started.insert(tid);
            uint16_t word = 0;
            const auto read_word =
                explained(emulator, "library word", [&] { return ZebReadWord(board, 0x100, &word) == 1; });
            warm_up(round[kLibWord], read_word);
            run_slice(round[kLibWord], read_word, slice, started);
            run_slice(round[kLibBlock],
                      explained(emulator, "library block",
                                [&] { return ZebReadData(board, 0, 1024, block.data()) == 1; }),
                      slice, started);
            ZebCloseHandle(board);
        };
        const auto raw_client = [&] {
            RawTtyClient client(bed.device_node(0));
            const auto read_word =
                explained(emulator, "raw client word", [&] { return client.exchange(kWordRequest, answer); });
            warm_up(round[kRawWord], read_word);
            run_slice(round[kRawWord], read_word, slice);
            run_slice(round[kRawBlock],
                      explained(emulator, "raw client block", [&] { return client.exchange(kBlockRequest, answer); }),
                      slice);
        };
        const auto bare_pty = [&] {
            run_slice(round[kFloorWord], [&] {
                floor_word.exchange(kWordRequest, answer);
                return true;
            }, slice);
            run_slice(round[kFloorBlock], [&] {
                floor_block.exchange(kBlockRequest, answer);
                return true;
            }, slice);
        };
        for (int s = 0; s < kSlices; ++s) {
            // Alternate who goes first, so a drift in the background load favours neither.
            if (s % 2 == 0) {
                library();
                raw_client();
            } else {
                raw_client();
                library();
            }
            bare_pty();
        }
        for (int subject = 0; subject < kSubjects; ++subject) result.rounds[subject].push_back(round[subject]);
    }
    return result;
}

void report(const char* name, const Condition& c, double target) {
    std::printf("\n== %s\n", name);
    std::printf("%-22s %12s %12s %12s\n", "calls/s (median)", "library", "raw client", "bare pty");
    std::printf("%-22s %12.0f %12.0f %12.0f\n", "ZebReadWord", c.median_of(kLibWord, &Round::rate),
                c.median_of(kRawWord, &Round::rate), c.median_of(kFloorWord, &Round::rate));
    std::printf("%-22s %12.0f %12.0f %12.0f\n", "ZebReadData 2048 B", c.median_of(kLibBlock, &Round::rate),
                c.median_of(kRawBlock, &Round::rate), c.median_of(kFloorBlock, &Round::rate));
    std::printf("%-22s %12.1f %12.1f\n", "CPU us/call word", c.median_of(kLibWord, &Round::cpu_per_call) * 1e6,
                c.median_of(kRawWord, &Round::cpu_per_call) * 1e6);
    std::printf("%-22s %12.1f %12.1f\n", "CPU us/call block", c.median_of(kLibBlock, &Round::cpu_per_call) * 1e6,
                c.median_of(kRawBlock, &Round::cpu_per_call) * 1e6);
    std::printf("raw client / bare pty: word %.3f, block %.3f\n", c.ratio(kRawWord, kFloorWord, &Round::rate),
                c.ratio(kRawBlock, kFloorBlock, &Round::rate));
    std::printf("failed calls: library %ld, raw client %ld\n", c.failed(kLibWord) + c.failed(kLibBlock),
                c.failed(kRawWord) + c.failed(kRawBlock));
    char target_text[32];
    std::snprintf(target_text, sizeof target_text, "target >= %.1f", target);
    std::printf("-- %s\n", name);
    print_ratio("ZebReadWord / raw client", c.ratio(kLibWord, kRawWord, &Round::rate), target_text);
    print_ratio("ZebReadData / raw client", c.ratio(kLibBlock, kRawBlock, &Round::rate), target_text);
    print_ratio("CPU per call word, library / raw client", c.ratio(kLibWord, kRawWord, &Round::cpu_per_call),
                "target <= 1.5");
    print_ratio("CPU per call block, library / raw client", c.ratio(kLibBlock, kRawBlock, &Round::cpu_per_call),
                "target <= 1.5");
    std::printf("failed calls against the healthy board: %ld (target 0)\n", c.failed(kLibWord) + c.failed(kLibBlock));
}

int option(int argc, char** argv, const char* name, int fallback) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0) return std::atoi(argv[i + 1]);
    return fallback;
}

}  // namespace

int main(int argc, char** argv) {
    if (!zebsim::reexec_under_preload(argc, argv)) return 2;
    const int rounds = option(argc, argv, "--rounds", 7);
    const auto slice = std::chrono::milliseconds(option(argc, argv, "--slice-ms", 75));
    zebsim::Testbed bed(1);

    const Condition idle = measure(bed, rounds, slice);
    std::optional<Condition> loaded;
    size_t load_processes = 0;
    {
        BusyLoad load;
        load_processes = load.processes();
        loaded = measure(bed, rounds, slice);
    }
    std::printf("%d rounds per condition; in each, every subject runs %d slices of %lld ms\n", rounds, kSlices,
                static_cast<long long>(slice.count()));
    report("idle", idle, 0.9);
    char name[64];
    std::snprintf(name, sizeof name, "loaded (%zu busy processes, nice 0)", load_processes);
    report(name, *loaded, 0.8);
    return 0;
}
