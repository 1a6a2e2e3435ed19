// The soak: random word and block calls against an emulated board that misbehaves
// at random, each call judged against the chip the moment it returns. Shared by the
// soak test and the loaded soak benchmark.
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "zebb610usb.h"
#include "zebsim/board_emulator.hpp"

namespace zebsoak {

using Clock = std::chrono::steady_clock;
using FaultCounts = std::array<uint64_t, zebsim::kFaultKinds>;

inline constexpr auto kSlowCall = std::chrono::milliseconds(100);

// One call, timed, with what the board saw of it.
struct CallTiming {
    long index = 0;
    unsigned kind = 0;  // 0 word read, 1 word write, 2 block read, 3 block write
    double ms = 0;
    double board_read_ms = -1;  // when the board read the call's last request; -1: none during the call
    FaultCounts faults{};       // faults the board put on answers during the call
    bool confirmed = false;
};

struct SoakResult {
    long calls = 0;
    long confirmed = 0;
    long failed_with_6 = 0;
    long wrong = 0;
    long other_errors = 0;
    CallTiming slowest;
    long slow_calls = 0;            // calls over kSlowCall
    std::vector<CallTiming> slow;  // the first few of them
};

// Who was late in a slow call: the board (a late answer injected), the request's way
// to the board, or the caller taking its answer.
inline std::string explain(const CallTiming& call) {
    char text[320];
    const uint64_t late = call.faults[static_cast<size_t>(zebsim::Fault::LateAnswer)];
    uint64_t lost = 0;
    for (auto fault : {zebsim::Fault::NoAnswer, zebsim::Fault::BadEndByte, zebsim::Fault::BadStatus,
                       zebsim::Fault::ExtraDataByte})
        lost += call.faults[static_cast<size_t>(fault)];
    const char* verdict = "";
    if (call.board_read_ms < 0)
        verdict = "the board read no request of it: the caller was late writing, or the board's thread reading";
    else if (call.board_read_ms >= static_cast<double>(kSlowCall.count()) / 2)
        verdict = "its request reached the board late: the caller got no CPU before writing it, or the board's "
                  "thread none before reading it";
    else
        verdict = "the board read its request in time and answers at once but for the faults counted here: "
                  "the caller was late taking the answer (no CPU)";
    std::snprintf(text, sizeof text,
                  "call %ld (kind %u, %s) took %.1f ms; the board read its last request at %.1f ms; late answers "
                  "injected during it: %llu, lost or refused answers: %llu; %s",
                  call.index, call.kind, call.confirmed ? "confirmed" : "failed", call.ms, call.board_read_ms, static_cast<unsigned long long>(late),
                  static_cast<unsigned long long>(lost), verdict);
    return text;
}

// Runs `calls` random calls on the open handle `h` of `board`; `each_call(i)` runs
// before call i (the test takes its memory baseline there).
template <class EachCall>
SoakResult run_soak(ZebHandle h, zebsim::BoardEmulator& board, long calls, EachCall each_call) {
    zebsim::Chip& chip = board.chip();
    std::mt19937 random(42);
    SoakResult result;
    result.calls = calls;
    std::vector<uint16_t> block(64), expected(64);
    for (long i = 0; i < calls; ++i) {
        each_call(i);
        if (i % 4096 == 0) board.take_requests();  // keep the emulator's log small
        // Memory areas only: the registers from 580h on have side effects in the chip.
        const auto address = static_cast<uint16_t>((random() % 0x2C0) * 2);
        const auto words = static_cast<uint16_t>(1 + random() % std::min<unsigned>(64, (0x580 - address) / 2));
        const auto value = static_cast<uint16_t>(random());
        const auto kind = static_cast<unsigned>(random() % 4);
        const FaultCounts faults_before = board.fault_counts();
        int32_t outcome = 0;
        bool right = true;
        const auto start = Clock::now();
        switch (kind) {
            case 0: {
                uint16_t got = 0;
                outcome = ZebReadWord(h, address, &got);
                right = got == chip.read_word(address);
                break;
            }
            case 1:
                outcome = ZebWriteWord(h, address, value);
                right = chip.read_word(address) == value;
                break;
            case 2:
                outcome = ZebReadData(h, address, words, block.data());
                chip.read_bytes(address, std::span<uint8_t>(reinterpret_cast<uint8_t*>(expected.data()), words * 2u));
                right = std::equal(block.begin(), block.begin() + words, expected.begin());
                break;
            default:
                for (uint16_t w = 0; w < words; ++w) block[w] = static_cast<uint16_t>(value + w);
                outcome = ZebWriteData(h, address, words, block.data());
                chip.read_bytes(address, std::span<uint8_t>(reinterpret_cast<uint8_t*>(expected.data()), words * 2u));
                right = std::equal(block.begin(), block.begin() + words, expected.begin());
                break;
        }
        const auto took = Clock::now() - start;
        if (took > std::chrono::duration<double, std::milli>(result.slowest.ms) || took > kSlowCall) {
            CallTiming timing{i, kind, std::chrono::duration<double, std::milli>(took).count(), -1, {}, outcome == 1};
            const auto received = board.last_request_time();
            if (received >= start)
                timing.board_read_ms = std::chrono::duration<double, std::milli>(received - start).count();
            const FaultCounts faults_after = board.fault_counts();
            for (size_t k = 0; k < timing.faults.size(); ++k) timing.faults[k] = faults_after[k] - faults_before[k];
            if (timing.ms > result.slowest.ms) result.slowest = timing;
            if (took > kSlowCall && result.slow_calls++ < 10) result.slow.push_back(timing);
        }
        if (outcome == 1) {
            ++result.confirmed;
            if (!right && ++result.wrong <= 5)
                std::printf("wrong: call %ld kind %u address %03X words %u\n", i, kind, address, words);
        } else if (ZebGetLastError() == ZEB_ERR_NO_ANSWER) {
            ++result.failed_with_6;
        } else if (++result.other_errors <= 5) {
            std::printf("other error: call %ld kind %u last error %d\n", i, kind, ZebGetLastError());
        }
    }
    return result;
}

inline void print_soak(const SoakResult& r, const zebsim::BoardEmulator& board) {
    std::printf("soak: %ld calls, %ld confirmed, %ld failed with last error 6, %ld wrong, %ld other errors\n",
                r.calls, r.confirmed, r.failed_with_6, r.wrong, r.other_errors);
    std::printf("soak: slowest call %.1f ms; %ld calls over %lld ms\n", r.slowest.ms, r.slow_calls,
                static_cast<long long>(kSlowCall.count()));
    if (r.slowest.ms > static_cast<double>(kSlowCall.count()))
        std::printf("soak: slowest: %s\n", explain(r.slowest).c_str());
    for (const auto& call : r.slow) std::printf("soak: slow %s\n", explain(call).c_str());
    const auto counts = board.fault_counts();
    std::printf("soak: faults injected:");
    for (size_t k = 0; k < counts.size(); ++k)
        std::printf(" %s %llu", std::string(zebsim::fault_name(static_cast<zebsim::Fault>(k))).c_str(),
                    static_cast<unsigned long long>(counts[k]));
    std::printf("\n");
}

}  // namespace zebsoak
