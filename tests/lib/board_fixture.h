// End-to-end fixture: emulated boards in a umockdev testbed, reached by the
// library through ordinary discovery and a real serial byte stream.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

#include "zebb610usb.h"
#include "zebsim/preload.hpp"
#include "zebsim/testbed.hpp"

namespace zebtest {

using Clock = std::chrono::steady_clock;
using Fault = zebsim::Fault;

// Runs `body` and returns how long it took.
template <class Body>
std::chrono::milliseconds timed(Body body) {
    const auto start = Clock::now();
    body();
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

// The requests a board logged, with the two resyncs that a new handle sends before its
// first request (block reads at 000h) checked and taken off the front.
inline std::vector<zebsim::Request> after_opening_resyncs(std::vector<zebsim::Request> requests) {
    for (int i = 0; i < 2 && !requests.empty(); ++i) {
        EXPECT_EQ(requests.front().command, 0x21) << "opening resync " << i;
        EXPECT_EQ(requests.front().address, 0) << "opening resync " << i;
        requests.erase(requests.begin());
    }
    return requests;
}

class BoardTest : public ::testing::Test {
protected:
    void start_boards(int count, zebsim::TestbedOptions options = {}) {
        testbed_ = std::make_unique<zebsim::Testbed>(count, std::move(options));
    }
    void TearDown() override {
        for (ZebHandle h : opened_) ZebCloseHandle(h);
        testbed_.reset();
    }
    ZebHandle open(int index) {
        const ZebHandle h = ZebOpenHandle(index);
        if (h != ZEB_INVALID_HANDLE) opened_.push_back(h);
        return h;
    }
    void forget(ZebHandle h) { std::erase(opened_, h); }
    zebsim::Testbed& bed() { return *testbed_; }
    zebsim::BoardEmulator& board(size_t i = 0) { return testbed_->board(i); }
    zebsim::Chip& chip(size_t i = 0) { return testbed_->chip(i); }

private:
    std::unique_ptr<zebsim::Testbed> testbed_;
    std::vector<ZebHandle> opened_;
};

}  // namespace zebtest

// main() of every end-to-end test binary: re-run under the umockdev preload first.
#define ZEBTEST_MAIN_UNDER_PRELOAD()                                     \
    int main(int argc, char** argv) {                                    \
        if (!zebsim::reexec_under_preload(argc, argv)) {                 \
            std::perror("cannot re-execute under the umockdev preload"); \
            return 2;                                                    \
        }                                                                \
        ::testing::InitGoogleTest(&argc, argv);                          \
        return RUN_ALL_TESTS();                                          \
    }
