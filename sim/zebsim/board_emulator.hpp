// The board side of the serial link: a protocol engine without I/O.
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <random>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "zebsim/chip.hpp"

namespace zebsim {

using Clock = std::chrono::steady_clock;

// Faults the emulator can put on what it sends.
enum class Fault : std::uint8_t {
    NoAnswer,           // the request is carried out, no answer is sent
    LateAnswer,         // the answer goes out after set_late_delay() (default 30 ms)
    BadStatus,          // the request is NOT carried out; answer status 07h, no data (L = 1)
    ExtraDataByte,      // the answer carries one data byte too many (L one too large)
    SplitAnswer,        // the answer goes out in kSplitPieces writes (one byte each for answers
                        // of up to kSplitPieces bytes), set_split_pause() apart
    LeadingGarbage,     // 41 42 43 go out before the answer
    BadEndByte,         // the answer's end byte is EEh instead of 03h
    UnknownFrameFirst,  // a well-formed frame with command 55h (02 55 00 01 01 03) precedes the answer
    ShortSnapshot,      // a snapshot frame of 383 bytes (L = 017Fh); see inject_fault()
    StraySnapshot,      // a complete unrequested snapshot frame precedes the answer
    HeldAnswer,         // the answer is held back and goes out just after the next request
                        // arrives, before that request's answer (as an answer owed to a
                        // program that gave up arrives right after the next program asks)
};
inline constexpr std::size_t kFaultKinds = 11;
inline constexpr std::size_t kSplitPieces = 8;
std::string_view fault_name(Fault fault) noexcept;

// One request frame as the board received it.
struct Request {
    std::uint8_t command = 0;
    std::uint16_t length = 0;   // L of the request frame
    std::uint16_t address = 0;  // 01h, 11h, 21h, 22h: the word address; otherwise 0
    std::uint16_t value = 0;    // 11h: the value; 21h/22h: the byte count; B0h: the period; otherwise 0
    std::uint8_t status = 0;    // the status the board answered with (01h carried out)
    bool operator==(const Request&) const = default;
};

// A piece of output: write `bytes` once `delay` has passed after the previous piece
// (or, for the first piece, after the moment given to the call that produced it).
struct Output {
    std::vector<std::uint8_t> bytes;
    std::chrono::microseconds delay{0};
};

// A replay's decision on one request (see BoardEmulator::set_answer_script()).
struct ScriptedAnswer {
    bool carry_out = true;                     // the chip carries the request out
    std::optional<std::vector<Output>> pieces; // sent instead of the chip's answer (empty: nothing)
    std::chrono::microseconds delay{0};        // before the chip's answer, when that goes out
};
// Called with the whole request frame and the moment it arrived.
using AnswerScript = std::function<ScriptedAnswer(std::span<const std::uint8_t> request, Clock::time_point now)>;

// Parses request frames (02h, command, L high, L low, L payload bytes, 03h) from the host's
// byte stream, carries them out on the Chip and builds the answers. Bytes before a start
// byte are skipped; a frame whose end byte is not 03h, or whose L exceeds the longest
// request (4 + 800h), is not a frame: its start byte is dropped and hunting resumes at the
// next byte. A frame may arrive in any number of pieces.
//
// Answers: the request's command, L = 1 + data, status, data, 03h. Status 01h = carried out.
// A request it cannot carry out (odd address, address above F02h, a block that is empty,
// of odd size, larger than 800h bytes or reaching beyond 800h, a period outside 8..800,
// a payload length that does not fit the command) is answered with kStatusRefused and no
// data; an unknown command code with that code, kStatusUnknownCommand and no data.
// Block data travels as the host holds words in memory: each word low byte first.
//
// Automatic transfer: after a carried-out B0h request the board sends, every `period`
// milliseconds, the snapshot frame 02 A0 01 80 <Control, Di, DRC areas> 03; C0h stops it.
//
// Every member function is thread-safe. The request/answer path (feed, feed_timed,
// poll_snapshots) is meant to be driven by one thread (the server's); fault settings, the
// request log and the counters may be used from any thread at any time.
class BoardEmulator {
public:
    static constexpr std::uint8_t kStart = 0x02;
    static constexpr std::uint8_t kEnd = 0x03;
    static constexpr std::uint8_t kStatusDone = 0x01;
    static constexpr std::uint8_t kStatusRefused = 0x05;
    static constexpr std::uint8_t kStatusUnknownCommand = 0x09;
    static constexpr std::uint8_t kStatusFault = 0x07;  // used by Fault::BadStatus

    static constexpr std::uint8_t kReadWord = 0x01;
    static constexpr std::uint8_t kWriteWord = 0x11;
    static constexpr std::uint8_t kReadBlock = 0x21;
    static constexpr std::uint8_t kWriteBlock = 0x22;
    static constexpr std::uint8_t kStartAuto = 0xB0;
    static constexpr std::uint8_t kStopAuto = 0xC0;
    static constexpr std::uint8_t kSnapshot = 0xA0;

    static constexpr std::uint16_t kBlockLimit = 0x800;
    static constexpr std::uint16_t kMinPeriod = 8;
    static constexpr std::uint16_t kMaxPeriod = 800;
    static constexpr std::size_t kMaxRequestPayload = 4 + kBlockLimit;

    explicit BoardEmulator(Chip& chip);
    BoardEmulator(const BoardEmulator&) = delete;
    BoardEmulator& operator=(const BoardEmulator&) = delete;

    Chip& chip() noexcept { return chip_; }

    // Takes bytes from the host and returns everything the board answers, in order
    // (timing faults are ignored here: a late or split answer is returned whole).
    std::vector<std::uint8_t> feed(std::span<const std::uint8_t> bytes);

    // The same with the board's timing: the answers as timed pieces. `now` starts an
    // automatic transfer's clock.
    std::vector<Output> feed_timed(std::span<const std::uint8_t> bytes, Clock::time_point now);

    // Forgets a partly received request (the host closed the port).
    void reset_link();

    // Automatic transfer.
    bool auto_transfer_running() const;
    std::uint16_t auto_period() const;  // 0 while stopped
    std::optional<Clock::time_point> next_snapshot_due() const;
    // The snapshot frames due at `now` (at most one; a late caller does not get a burst).
    std::vector<Output> poll_snapshots(Clock::time_point now);
    // Builds the next snapshot frame now, whatever the schedule (for tests).
    std::vector<std::uint8_t> make_snapshot_frame();
    // When on, every word of each snapshot carries the snapshot's sequence number
    // (1 for the first snapshot the board sends, then 2, ...), so a torn copy shows.
    void set_snapshot_counter_mode(bool on);
    // When on, the first 8 bytes of each snapshot carry the steady clock's count
    // (host byte order) taken as the frame is built, just before it is written:
    // benchmarks measure the delivery time with it.
    void set_snapshot_timestamp_mode(bool on);
    std::uint32_t snapshots_sent() const;

    // Faults. inject_fault() applies `fault` to the next `count` answers (count -1: to
    // every answer until clear_faults()); Fault::ShortSnapshot applies to the next
    // `count` snapshot frames of the automatic transfer instead. An answer fault and a
    // snapshot fault can be pending at once; a new inject_fault() replaces the pending
    // one of its group.
    void inject_fault(Fault fault, int count = 1);
    // Applies `fault` to the next request for `address` alone (a word request's address,
    // a block request's start address), ahead of any fault pending for all answers.
    // Several can be pending, for different addresses or the same one.
    void inject_fault_at(Fault fault, std::uint16_t address);
    void clear_faults();
    // Replay: the script decides each request's answer; faults are not applied. The
    // script runs on the server's thread with the board's lock held.
    void set_answer_script(AnswerScript script);
    void set_late_delay(std::chrono::microseconds delay);
    void set_split_pause(std::chrono::microseconds pause);
    // Random faults for soak tests: each answer gets, with `probability`, one fault drawn
    // uniformly from `kinds` (all kinds when empty; ShortSnapshot then means a short
    // snapshot frame before the answer), and each automatic snapshot is sent short with
    // the same probability when `kinds` allows ShortSnapshot. probability 0 turns it off.
    void set_random_faults(double probability, std::uint32_t seed, std::vector<Fault> kinds = {});
    // How often each fault was applied, indexed by the Fault value.
    std::array<std::uint64_t, kFaultKinds> fault_counts() const;

    // The log of received request frames (refused ones included), oldest first. It keeps
    // at most kLogLimit entries (the oldest half goes when it is full). take_requests()
    // empties it; request_count() counts every request received since construction.
    static constexpr std::size_t kLogLimit = std::size_t{1} << 20;
    std::vector<Request> take_requests();
    std::size_t request_count() const;
    // When the latest request frame was received (the epoch before the first): lets a
    // benchmark tell a board that was late from a client that was.
    Clock::time_point last_request_time() const;

private:
    struct Answer {
        Request request;
        std::vector<std::uint8_t> frame;
    };
    std::vector<Output> feed_locked(std::span<const std::uint8_t> bytes, Clock::time_point now);
    Answer execute_locked(std::uint8_t command, std::span<const std::uint8_t> payload,
                          bool carry_out, Clock::time_point now);
    std::optional<Fault> next_answer_fault_locked(std::uint8_t command, std::span<const std::uint8_t> payload);
    bool next_snapshot_short_locked();
    std::vector<std::uint8_t> snapshot_frame_locked(bool short_frame);
    void apply_fault_locked(Fault fault, std::vector<std::uint8_t>& frame, std::vector<Output>& out);

    Chip& chip_;
    mutable std::mutex mutex_;
    std::vector<std::uint8_t> rx_;
    std::vector<Request> log_;
    std::size_t logged_total_ = 0;
    Clock::time_point last_request_time_{};

    std::uint16_t period_ = 0;
    Clock::time_point next_due_{};
    bool counter_mode_ = false;
    bool timestamp_mode_ = false;
    std::uint32_t snapshots_sent_ = 0;

    AnswerScript script_;
    std::optional<Fault> answer_fault_;
    int answer_fault_count_ = 0;
    std::vector<std::pair<Fault, std::uint16_t>> address_faults_;
    std::vector<std::uint8_t> held_answer_;  // Fault::HeldAnswer: goes out after the next request
    int short_snapshot_count_ = 0;
    std::chrono::microseconds late_delay_{30000};
    std::chrono::microseconds split_pause_{200};
    double random_probability_ = 0.0;
    std::vector<Fault> random_kinds_;
    std::mt19937 rng_;
    std::array<std::uint64_t, kFaultKinds> fault_counts_{};
};

}  // namespace zebsim
