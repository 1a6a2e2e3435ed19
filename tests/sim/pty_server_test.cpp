/*
 * Tests PtyBoardServer serving BoardEmulator instances on the master ends of pseudo-terminal
 * pairs, with the test acting as the client on the raw slave end. Served wires one chip, its
 * emulator and one pty pair into a server; requests go in with write_all, and answers come back
 * through read_exactly, which gives up at its time-out instead of hanging. The cases cover answers
 * larger than one terminal write, split and late answers, the snapshot stream and its stop,
 * several boards at once, the chip ticking, back-off after a hang-up, and port removal.
 */
#include <gtest/gtest.h>

#include <pty.h>
#include <sys/resource.h>
#include <sys/time.h>

#include <chrono>
#include <thread>

#include "pty_client.hpp"
#include "zebsim/pty_server.hpp"

namespace {

using zebsim::BoardEmulator;
using zebsim::Chip;
using zebsim::Fault;
using zebsim::PtyBoardServer;
using zeb::UniqueFd;
using zebsim_test::read_exactly;
using zebsim_test::write_all;
using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// Reads word 0x0100, which Served preloads with 0xABCD; the 8-byte answer carries the value high
// byte first: 02 01 00 03 01 AB CD 03.
const Bytes kReadWord0100{0x02, 0x01, 0x00, 0x02, 0x01, 0x00, 0x03};

struct PtyPair {
    UniqueFd master;
    UniqueFd slave;
    PtyPair() {
        int m = -1;
        int s = -1;
        if (::openpty(&m, &s, nullptr, nullptr, nullptr) != 0)
            throw std::runtime_error("openpty");
        master.reset(m);
        slave.reset(s);
        // Only the slave side, the test's own end, is put in raw mode; the master side is left to
        // the server.
        zebsim_test::make_raw(slave.get());
    }
};

// One board served on a plain pseudo-terminal pair.
struct Served {
    Chip chip{1};
    BoardEmulator board{chip};
    PtyPair pty;
    // Declared last, so the server is destroyed first, before the board and the terminal it
    // serves.
    PtyBoardServer server;
    Served() {
        chip.write_word(0x0100, 0xABCD);
        server.add_port(pty.master.get(), board);
    }
};

TEST(PtyBoardServer, AnswersARequestOverTheTerminal) {
    Served s;
    write_all(s.pty.slave.get(), kReadWord0100);
    EXPECT_EQ(read_exactly(s.pty.slave.get(), 8), (Bytes{0x02, 0x01, 0x00, 0x03, 0x01, 0xAB, 0xCD, 0x03}));
    EXPECT_EQ(s.board.request_count(), 1u);
    EXPECT_TRUE(::fcntl(s.pty.master.get(), F_GETFD) & FD_CLOEXEC);
}

TEST(PtyBoardServer, BlockAnswersLargerThanOneWriteArriveWhole) {
    Served s;
    // Several full-size block reads back to back: more than the terminal buffers at once
    // while the client is not reading yet, so the server must resume partial writes.
    Bytes requests;
    // A block read of 0x800 bytes from address 0; each answer is 0x800 data bytes plus 6 framing
    // bytes, 2054 in all, so 40 answers make 82160 bytes.
    const Bytes block_read{0x02, 0x21, 0x00, 0x04, 0x00, 0x00, 0x08, 0x00, 0x03};
    constexpr int kReads = 40;
    for (int i = 0; i < kReads; ++i)
        requests.insert(requests.end(), block_read.begin(), block_read.end());
    write_all(s.pty.slave.get(), requests);
    std::this_thread::sleep_for(50ms);  // let the terminal buffer fill up
    const Bytes got = read_exactly(s.pty.slave.get(), kReads * (0x800 + 6));
    ASSERT_EQ(got.size(), kReads * (0x800u + 6));
    for (int i = 0; i < kReads; ++i) {
        const std::size_t at = static_cast<std::size_t>(i) * (0x800 + 6);
        ASSERT_EQ(got[at], 0x02);
        ASSERT_EQ(got[at + 1], 0x21);
        ASSERT_EQ(got[at + 4], 0x01);
        ASSERT_EQ(got[at + 5 + 0x800], 0x03) << "answer " << i;
    }
}

TEST(PtyBoardServer, SplitAnswerArrivesInPiecesAndLateAnswerWaits) {
    Served s;
    s.board.set_split_pause(3ms);
    s.board.inject_fault(Fault::SplitAnswer);
    int chunks = 0;
    auto t0 = std::chrono::steady_clock::now();
    write_all(s.pty.slave.get(), kReadWord0100);
    EXPECT_EQ(read_exactly(s.pty.slave.get(), 8, zebsim_test::kAnswerTimeoutMs, &chunks),
              (Bytes{0x02, 0x01, 0x00, 0x03, 0x01, 0xAB, 0xCD, 0x03}));
    // The whole answer may not arrive in under 7 × 3 ms = 21 ms, and it must come in more than one
    // read.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 7 * 3ms) << "bytes were not held back";
    EXPECT_GT(chunks, 1);

    s.board.set_late_delay(40ms);
    s.board.inject_fault(Fault::LateAnswer);
    t0 = std::chrono::steady_clock::now();
    write_all(s.pty.slave.get(), kReadWord0100);
    EXPECT_EQ(read_exactly(s.pty.slave.get(), 8).size(), 8u);
    // The late answer must not arrive before the 40 ms delay set above.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 40ms);
}

TEST(PtyBoardServer, SendsSnapshotsUntilStopped) {
    Served s;
    s.board.set_snapshot_counter_mode(true);
    write_all(s.pty.slave.get(), Bytes{0x02, 0xB0, 0x00, 0x02, 0x00, 0x08, 0x03});
    // Counter mode is on, and the start request is acknowledged with a one-byte payload 0x01
    // before any snapshot frame arrives.
    EXPECT_EQ(read_exactly(s.pty.slave.get(), 6), (Bytes{0x02, 0xB0, 0x00, 0x01, 0x01, 0x03}));
    for (std::uint8_t seq = 1; seq <= 3; ++seq) {
        // Each frame is 389 bytes with 0xA0 after the start byte; the sequence 1, 2, 3 shows at
        // byte 4 and again at byte 386, byte 387 is 0, and 0x03 closes the frame.
        const Bytes f = read_exactly(s.pty.slave.get(), 389);
        ASSERT_EQ(f.size(), 389u);
        EXPECT_EQ(f[1], 0xA0);
        EXPECT_EQ(f[4], seq);
        EXPECT_EQ(f[386], seq);
        EXPECT_EQ(f[387], 0);
        EXPECT_EQ(f[388], 0x03);
    }
    write_all(s.pty.slave.get(), Bytes{0x02, 0xC0, 0x00, 0x00, 0x03});
    // Snapshots already on their way may come first; the stop answer ends the stream.
    Bytes tail;
    // Each pass reads a two-byte head: 0xC0 marks the stop answer, and anything else must be a
    // snapshot whose remaining 387 bytes are skipped.
    for (;;) {
        const Bytes head = read_exactly(s.pty.slave.get(), 2);
        ASSERT_EQ(head.size(), 2u);
        if (head[1] == 0xC0) {
            EXPECT_EQ(read_exactly(s.pty.slave.get(), 4), (Bytes{0x00, 0x01, 0x01, 0x03}));
            break;
        }
        ASSERT_EQ(head[1], 0xA0);
        ASSERT_EQ(read_exactly(s.pty.slave.get(), 387).size(), 387u);
    }
    EXPECT_TRUE(zebsim_test::silent_for(s.pty.slave.get(), 100));
}

TEST(PtyBoardServer, ServesSeveralBoardsIndependently) {
    // The boards are numbered 0..2, so reading the word at 0x0F02 returns each board's own index.
    Chip chips[3]{Chip{0}, Chip{1}, Chip{2}};
    std::vector<std::unique_ptr<BoardEmulator>> boards;
    std::vector<PtyPair> ptys(3);
    PtyBoardServer server;
    for (int i = 0; i < 3; ++i) {
        boards.push_back(std::make_unique<BoardEmulator>(chips[i]));
        server.add_port(ptys[i].master.get(), *boards[i]);
    }
    boards[1]->set_late_delay(1s);
    boards[1]->inject_fault(Fault::LateAnswer);
    const Bytes read_id{0x02, 0x01, 0x00, 0x02, 0x0F, 0x02, 0x03};
    for (auto& p : ptys)
        write_all(p.slave.get(), read_id);
    // Boards 0 and 2 answer while board 1 still holds its answer back.
    for (const std::uint8_t i : {std::uint8_t{0}, std::uint8_t{2}})
        EXPECT_EQ(read_exactly(ptys[i].slave.get(), 8), (Bytes{0x02, 0x01, 0x00, 0x03, 0x01, 0x00, i, 0x03}));
    // A zero time-out polls once without waiting, so board 1 must still be silent after the other
    // two boards have answered.
    EXPECT_TRUE(zebsim_test::silent_for(ptys[1].slave.get(), 0)) << "the late answer did not wait";
    EXPECT_EQ(read_exactly(ptys[1].slave.get(), 8), (Bytes{0x02, 0x01, 0x00, 0x03, 0x01, 0x00, 0x01, 0x03}));
}

TEST(PtyBoardServer, TicksTheChipsSoARunningNetworkMoves) {
    Served s;
    s.chip.write_word(Chip::kScr, 1);
    const auto start = s.chip.cycles();
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // The server ticks the chip by itself; this loop waits up to 5 s, checking every 5 ms, for
    // three more cycles.
    while (s.chip.cycles() < start + 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    EXPECT_GE(s.chip.cycles(), start + 3);
}

// User plus system CPU time of the whole process, so the work done by the server counts as well.
double cpu_seconds() {
    rusage ru{};
    ::getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

TEST(PtyBoardServer, BacksOffWhileNoClientHoldsTheTerminalAndServesTheNextOne) {
    Served s;
    // Starts the snapshot stream by feeding the start request straight to the emulator, with no
    // client on the terminal.
    s.board.feed(Bytes{0x02, 0xB0, 0x00, 0x02, 0x00, 0x08, 0x03});  // snapshots keep coming
    std::string name(ttyname(s.pty.slave.get()));
    s.pty.slave.reset();  // the master now reports a hang-up
    const double cpu0 = cpu_seconds();
    std::this_thread::sleep_for(400ms);
    // A spinning server burns the whole 400 ms; the back-off costs a few percent.
    EXPECT_LT(cpu_seconds() - cpu0, 0.2);
    // Snapshots produced while nobody holds the terminal are counted as dropped.
    EXPECT_GT(s.server.dropped_snapshots(), 0u);

    // The same slave is reopened by its name, as a new client would do, and the flush below
    // discards anything still left in the terminal.
    UniqueFd again(::open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK));
    ASSERT_TRUE(again);
    zebsim_test::make_raw(again.get());
    ::tcflush(again.get(), TCIOFLUSH);
    write_all(again.get(), Bytes{0x02, 0xC0, 0x00, 0x00, 0x03});
    // Snapshots sent since the client opened may precede the answer.
    for (;;) {
        const Bytes head = read_exactly(again.get(), 2);
        ASSERT_EQ(head.size(), 2u);
        if (head[1] == 0xC0)
            break;
        ASSERT_EQ(read_exactly(again.get(), 387).size(), 387u);
    }
    // The rest of the stop answer: the 0x01 payload and the end byte.
    EXPECT_EQ(read_exactly(again.get(), 4), (Bytes{0x00, 0x01, 0x01, 0x03}));
}

TEST(PtyBoardServer, RemovedPortIsLeftAlone) {
    Served s;
    PtyPair other;
    Chip chip;
    BoardEmulator board(chip);
    const auto id = s.server.add_port(other.master.get(), board);
    s.server.remove_port(id);
    write_all(other.slave.get(), kReadWord0100);
    EXPECT_TRUE(zebsim_test::silent_for(other.slave.get(), 100));
    EXPECT_EQ(board.request_count(), 0u);
    // The other port still works.
    write_all(s.pty.slave.get(), kReadWord0100);
    EXPECT_EQ(read_exactly(s.pty.slave.get(), 8).size(), 8u);
}

}  // namespace
