/*
 * Emulates the board's end of a framed request/answer byte protocol over a Chip, with optional
 * injected faults or a caller script shaping the answers. feed and feed_timed both lock mutex_ and
 * go through feed_locked, which splits frames out of buffered input, carries each one out with
 * execute_locked, logs it and turns the answer into timed Output pieces. A fault comes first from
 * per-address entries, then from a counted answer fault, then from random draws, and
 * apply_fault_locked reshapes the answer frame. A kStartAuto request sets a period, and
 * poll_snapshots then produces snapshot frames when called after each period has elapsed.
 */
#include "zebsim/board_emulator.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

namespace zebsim {

namespace {

// Reads a big-endian word; the caller must ensure that index at + 1 exists.
std::uint16_t be16(std::span<const std::uint8_t> p, std::size_t at) {
    return static_cast<std::uint16_t>((p[at] << 8) | p[at + 1]);
}

// The length field counts the status byte plus the data, so a word-read answer has length 3 and is
// 8 bytes long: start, command, two length bytes, status, two data bytes, end.
std::vector<std::uint8_t> frame(std::uint8_t command, std::uint8_t status,
                                std::span<const std::uint8_t> data = {}) {
    const std::size_t length = 1 + data.size();
    std::vector<std::uint8_t> f;
    f.reserve(length + 5);
    f.push_back(BoardEmulator::kStart);
    f.push_back(command);
    f.push_back(static_cast<std::uint8_t>(length >> 8));
    f.push_back(static_cast<std::uint8_t>(length & 0xFF));
    f.push_back(status);
    f.insert(f.end(), data.begin(), data.end());
    f.push_back(BoardEmulator::kEnd);
    return f;
}

constexpr std::array<std::uint8_t, 6> kUnknownFrame{0x02, 0x55, 0x00, 0x01, 0x01, 0x03};
constexpr std::array<std::uint8_t, 3> kGarbage{0x41, 0x42, 0x43};
constexpr std::uint8_t kBadEnd = 0xEE;
constexpr std::uint8_t kExtraByte = 0xEE;

// Address and count must be even, the count non-zero, and the block must end within kBlockLimit:
// address 0 with count kBlockLimit fits, address 2 with the same count does not. The end is
// computed in 32 bits so it cannot wrap.
bool block_fits(std::uint16_t address, std::uint16_t count) {
    return address % 2 == 0 && count != 0 && count % 2 == 0 && count <= BoardEmulator::kBlockLimit &&
           static_cast<std::uint32_t>(address) + count <= BoardEmulator::kBlockLimit;
}

}  // namespace

// "?" covers values outside the enumerators.
std::string_view fault_name(Fault fault) noexcept {
    switch (fault) {
    case Fault::NoAnswer: return "no-answer";
    case Fault::LateAnswer: return "late-answer";
    case Fault::BadStatus: return "bad-status";
    case Fault::ExtraDataByte: return "extra-data-byte";
    case Fault::SplitAnswer: return "split-answer";
    case Fault::LeadingGarbage: return "leading-garbage";
    case Fault::BadEndByte: return "bad-end-byte";
    case Fault::UnknownFrameFirst: return "unknown-frame-first";
    case Fault::ShortSnapshot: return "short-snapshot";
    case Fault::StraySnapshot: return "stray-snapshot";
    case Fault::HeldAnswer: return "held-answer";
    }
    return "?";
}

BoardEmulator::BoardEmulator(Chip& chip) : chip_(chip) {}

// Uses the wall clock and joins all pieces into one buffer, dropping their delays; the lock is
// released before the copying.
std::vector<std::uint8_t> BoardEmulator::feed(std::span<const std::uint8_t> bytes) {
    std::vector<Output> pieces;
    {
        std::lock_guard lock(mutex_);
        pieces = feed_locked(bytes, Clock::now());
    }
    std::vector<std::uint8_t> out;
    for (const auto& p : pieces)
        out.insert(out.end(), p.bytes.begin(), p.bytes.end());
    return out;
}

std::vector<Output> BoardEmulator::feed_timed(std::span<const std::uint8_t> bytes, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    return feed_locked(bytes, now);
}

// Discards partial input only; chip contents, the log, faults and the automatic transfer are kept.
void BoardEmulator::reset_link() {
    std::lock_guard lock(mutex_);
    rx_.clear();
}

// Input is appended to rx_ so a frame split across calls is completed by a later call; pos marks
// how far rx_ has been consumed.
std::vector<Output> BoardEmulator::feed_locked(std::span<const std::uint8_t> bytes, Clock::time_point now) {
    std::vector<Output> out;
    rx_.insert(rx_.end(), bytes.begin(), bytes.end());
    std::size_t pos = 0;
    for (;;) {
        // Hunt for a start byte; whatever lies before it is noise.
        const auto start = std::find(rx_.begin() + static_cast<std::ptrdiff_t>(pos), rx_.end(), kStart);
        pos = static_cast<std::size_t>(start - rx_.begin());
        // With no start byte, pos equals rx_.size() and the whole buffer is dropped as noise at
        // the end; with fewer than 4 bytes from the start byte, the header is waited for.
        if (rx_.size() - pos < 4)
            break;
        const std::size_t length = be16(rx_, pos + 2);
        // Advancing one byte lets the search find a start byte further on, for example inside
        // noise that happened to contain 02h.
        if (length > kMaxRequestPayload) {
            ++pos;  // no request is that long: this 02h was not a frame start
            continue;
        }
        // A request needs length + 5 bytes: start, command, two length bytes, payload and end.
        if (rx_.size() - pos < length + 5)
            break;
        // A missing end byte means this start byte was noise; skipping just one byte keeps any
        // real frame that begins inside it.
        if (rx_[pos + 4 + length] != kEnd) {
            ++pos;
            continue;
        }
        const std::uint8_t command = rx_[pos + 1];
        // These spans point into rx_, which is not resized until the erase after the loop.
        const std::span<const std::uint8_t> payload(rx_.data() + pos + 4, length);
        const std::span<const std::uint8_t> request(rx_.data() + pos, length + 5);
        pos += length + 5;
        // A script replaces fault injection for this request: it decides whether the chip is
        // touched and what is sent, and any held answer stays held.
        if (script_) {
            ScriptedAnswer scripted = script_(request, now);
            Answer answer = execute_locked(command, payload, scripted.carry_out, now);
            if (log_.size() >= kLogLimit)
                log_.erase(log_.begin(), log_.begin() + static_cast<std::ptrdiff_t>(kLogLimit / 2));
            log_.push_back(answer.request);
            ++logged_total_;
            last_request_time_ = now;
            // Scripted pieces are sent instead of the real answer frame; otherwise the real frame
            // goes out after the scripted delay.
            if (scripted.pieces)
                out.insert(out.end(), std::make_move_iterator(scripted.pieces->begin()),
                           std::make_move_iterator(scripted.pieces->end()));
            else
                out.push_back({std::move(answer.frame), scripted.delay});
            continue;
        }

        // The fault is chosen before execution because BadStatus must keep the request from being
        // carried out.
        const std::optional<Fault> fault = next_answer_fault_locked(command, payload);
        Answer answer = execute_locked(command, payload, fault != Fault::BadStatus, now);
        if (fault == Fault::BadStatus) {
            answer.request.status = kStatusFault;
            answer.frame = frame(command, kStatusFault);
        }
        // When the log is full its older half is dropped; logged_total_ still counts every
        // request.
        if (log_.size() >= kLogLimit)
            log_.erase(log_.begin(), log_.begin() + static_cast<std::ptrdiff_t>(kLogLimit / 2));
        log_.push_back(answer.request);
        ++logged_total_;
        last_request_time_ = now;
        // An answer held back from an earlier request goes out ahead of this one, so it arrives
        // one request late.
        if (!held_answer_.empty())
            out.push_back({std::exchange(held_answer_, {}), {}});
        // Faults other than BadStatus leave the chip work done and only change what is sent.
        if (fault && *fault != Fault::BadStatus)
            apply_fault_locked(*fault, answer.frame, out);
        else
            out.push_back({std::move(answer.frame), {}});
    }
    // Removes consumed frames and noise; an incomplete frame stays for the next call.
    rx_.erase(rx_.begin(), rx_.begin() + static_cast<std::ptrdiff_t>(std::min(pos, rx_.size())));
    return out;
}

// Checks the payload size and address for each command, answering kStatusRefused when they are
// wrong and kStatusUnknownCommand for an unknown command. With carry_out false the answer has its
// usual shape, but the chip and the period are left untouched and reads return zeros.
BoardEmulator::Answer BoardEmulator::execute_locked(std::uint8_t command, std::span<const std::uint8_t> payload,
                                                    bool carry_out, Clock::time_point now) {
    Answer a;
    a.request.command = command;
    a.request.length = static_cast<std::uint16_t>(payload.size());
    auto refuse = [&](std::uint8_t status = kStatusRefused) {
        a.request.status = status;
        a.frame = frame(command, status);
        return a;
    };
    auto done = [&](std::span<const std::uint8_t> data = {}) {
        a.request.status = kStatusDone;
        a.frame = frame(command, kStatusDone, data);
        return a;
    };

    switch (command) {
    case kReadWord: {
        if (payload.size() != 2)
            return refuse();
        a.request.address = be16(payload, 0);
        if (!Chip::valid_address(a.request.address))
            return refuse();
        std::uint16_t v = 0;
        // Without carry_out the answered value stays 0.
        if (carry_out)
            v = chip_.read_word(a.request.address);
        const std::array<std::uint8_t, 2> data{static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v & 0xFF)};
        return done(data);
    }
    case kWriteWord: {
        if (payload.size() != 4)
            return refuse();
        a.request.address = be16(payload, 0);
        a.request.value = be16(payload, 2);
        if (!Chip::valid_address(a.request.address))
            return refuse();
        if (carry_out)
            chip_.write_word(a.request.address, a.request.value);
        return done();
    }
    case kReadBlock: {
        if (payload.size() != 4)
            return refuse();
        a.request.address = be16(payload, 0);
        a.request.value = be16(payload, 2);
        if (!block_fits(a.request.address, a.request.value))
            return refuse();
        // For block commands value holds the byte count, and the answer carries that many bytes.
        std::vector<std::uint8_t> data(a.request.value);
        if (carry_out)
            chip_.read_bytes(a.request.address, data);
        return done(data);
    }
    case kWriteBlock: {
        if (payload.size() < 4)
            return refuse();
        a.request.address = be16(payload, 0);
        a.request.value = be16(payload, 2);
        // The payload must be exactly the 4 header bytes plus the count of data bytes.
        if (payload.size() != 4u + a.request.value || !block_fits(a.request.address, a.request.value))
            return refuse();
        if (carry_out)
            chip_.write_bytes(a.request.address, payload.subspan(4));
        return done();
    }
    case kStartAuto: {
        if (payload.size() != 2)
            return refuse();
        a.request.value = be16(payload, 0);
        // The period, in milliseconds, must lie in [kMinPeriod, kMaxPeriod]; the first snapshot
        // falls due one period after this request.
        if (a.request.value < kMinPeriod || a.request.value > kMaxPeriod)
            return refuse();
        if (carry_out) {
            period_ = a.request.value;
            next_due_ = now + std::chrono::milliseconds(period_);
        }
        return done();
    }
    case kStopAuto: {
        if (!payload.empty())
            return refuse();
        if (carry_out)
            period_ = 0;
        return done();
    }
    default:
        return refuse(kStatusUnknownCommand);
    }
}

// Address entries win and are used once; then the counted answer fault; then a random draw. Each
// chosen fault is tallied in fault_counts_.
std::optional<Fault> BoardEmulator::next_answer_fault_locked(std::uint8_t command,
                                                              std::span<const std::uint8_t> payload) {
    std::optional<Fault> fault;
    // Only the four memory commands with at least two payload bytes can match an address entry,
    // and the && keeps be16 from reading a shorter payload.
    const bool addressed = payload.size() >= 2 &&
                           (command == kReadWord || command == kWriteWord || command == kReadBlock || command == kWriteBlock);
    const auto at = std::find_if(address_faults_.begin(), address_faults_.end(),
                                 [&](const auto& f) { return addressed && f.second == be16(payload, 0); });
    if (at != address_faults_.end()) {
        fault = at->first;
        address_faults_.erase(at);
    } else if (answer_fault_ && answer_fault_count_ != 0) {
        fault = answer_fault_;
        // A negative count is never decremented, so that fault lasts until cleared; a count of 2
        // faults two answers and then resets.
        if (answer_fault_count_ > 0 && --answer_fault_count_ == 0)
            answer_fault_.reset();
    } else if (random_probability_ > 0.0) {
        std::uniform_real_distribution<double> chance(0.0, 1.0);
        if (chance(rng_) < random_probability_) {
            // random_kinds_ is non-empty whenever the probability is above 0, because
            // set_random_faults fills in every kind for an empty list.
            std::uniform_int_distribution<std::size_t> pick(0, random_kinds_.size() - 1);
            fault = random_kinds_[pick(rng_)];
        }
    }
    if (fault)
        ++fault_counts_[static_cast<std::size_t>(*fault)];
    return fault;
}

// Shares the counting rules of answer faults: a negative count shortens every snapshot until
// cleared.
bool BoardEmulator::next_snapshot_short_locked() {
    if (short_snapshot_count_ != 0) {
        if (short_snapshot_count_ > 0)
            --short_snapshot_count_;
        ++fault_counts_[static_cast<std::size_t>(Fault::ShortSnapshot)];
        return true;
    }
    // A random short snapshot is drawn only when ShortSnapshot is among the random kinds.
    if (random_probability_ > 0.0 &&
        std::find(random_kinds_.begin(), random_kinds_.end(), Fault::ShortSnapshot) != random_kinds_.end()) {
        std::uniform_real_distribution<double> chance(0.0, 1.0);
        if (chance(rng_) < random_probability_) {
            ++fault_counts_[static_cast<std::size_t>(Fault::ShortSnapshot)];
            return true;
        }
    }
    return false;
}

// Every case except NoAnswer, SplitAnswer and HeldAnswer falls through to send the altered frame
// at the end; the request itself was already carried out.
void BoardEmulator::apply_fault_locked(Fault fault, std::vector<std::uint8_t>& f, std::vector<Output>& out) {
    switch (fault) {
    case Fault::NoAnswer:
        return;
    case Fault::LateAnswer:
        out.push_back({std::move(f), late_delay_});
        return;
    case Fault::BadStatus:  // handled before the request is carried out
        break;
    case Fault::ExtraDataByte: {
        // Raises the length field by one and slips an extra byte in before the end byte, so a
        // 6-byte write answer of length 1 becomes 7 bytes of length 2.
        const std::size_t length = static_cast<std::size_t>((f[2] << 8) | f[3]) + 1;
        f[2] = static_cast<std::uint8_t>(length >> 8);
        f[3] = static_cast<std::uint8_t>(length & 0xFF);
        f.insert(f.end() - 1, kExtraByte);
        break;
    }
    case Fault::SplitAnswer: {
        // At most kSplitPieces pieces: a byte each for a short answer, and a long one
        // (a block, a resync) in parts as a USB link delivers it, not at a crawl.
        const std::size_t piece = (f.size() + kSplitPieces - 1) / kSplitPieces;
        for (std::size_t i = 0; i < f.size(); i += piece) {
            const auto end = f.begin() + static_cast<std::ptrdiff_t>(std::min(f.size(), i + piece));
            out.push_back({{f.begin() + static_cast<std::ptrdiff_t>(i), end},
                           i == 0 ? std::chrono::microseconds{0} : split_pause_});
        }
        return;
    }
    case Fault::LeadingGarbage:
        // The answer stays intact behind bytes that come before its start byte.
        f.insert(f.begin(), kGarbage.begin(), kGarbage.end());
        break;
    case Fault::BadEndByte:
        f.back() = kBadEnd;
        break;
    case Fault::UnknownFrameFirst:
        // A complete frame goes out ahead of the real answer.
        f.insert(f.begin(), kUnknownFrame.begin(), kUnknownFrame.end());
        break;
    case Fault::ShortSnapshot:
        // The snapshot frame is sent ahead of the answer.
        out.push_back({snapshot_frame_locked(true), {}});
        break;
    case Fault::StraySnapshot:
        out.push_back({snapshot_frame_locked(false), {}});
        break;
    case Fault::HeldAnswer:
        // The answer is sent before the answer to the next request, by feed_locked.
        held_answer_ = std::move(f);
        return;
    }
    out.push_back({std::move(f), {}});
}

// Snapshot frames have no status byte: the length field counts only the data. Every call,
// including the one behind make_snapshot_frame, raises snapshots_sent_.
std::vector<std::uint8_t> BoardEmulator::snapshot_frame_locked(bool short_frame) {
    ++snapshots_sent_;
    std::array<std::uint8_t, Chip::kSnapshotBytes> data{};
    if (counter_mode_) {
        // Counter mode fills every word with the snapshot count, low byte first.
        for (std::size_t i = 0; i < data.size(); i += 2) {
            data[i] = static_cast<std::uint8_t>(snapshots_sent_ & 0xFF);
            data[i + 1] = static_cast<std::uint8_t>((snapshots_sent_ >> 8) & 0xFF);
        }
    } else {
        data = chip_.snapshot_areas();
    }
    if (timestamp_mode_) {
        // The real clock is used here, even when poll_snapshots or feed_timed were given another
        // time, and its raw count goes into the first 8 data bytes in native byte order.
        const std::int64_t stamp = Clock::now().time_since_epoch().count();
        std::memcpy(data.data(), &stamp, sizeof stamp);
    }
    // A short frame drops the last data byte, and its length field matches the shortened data.
    const std::size_t length = short_frame ? data.size() - 1 : data.size();
    std::vector<std::uint8_t> f;
    f.reserve(length + 5);
    f.push_back(kStart);
    f.push_back(kSnapshot);
    f.push_back(static_cast<std::uint8_t>(length >> 8));
    f.push_back(static_cast<std::uint8_t>(length & 0xFF));
    f.insert(f.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(length));
    f.push_back(kEnd);
    return f;
}

bool BoardEmulator::auto_transfer_running() const {
    std::lock_guard lock(mutex_);
    return period_ != 0;
}

std::uint16_t BoardEmulator::auto_period() const {
    std::lock_guard lock(mutex_);
    return period_;
}

std::optional<Clock::time_point> BoardEmulator::next_snapshot_due() const {
    std::lock_guard lock(mutex_);
    if (period_ == 0)
        return std::nullopt;
    return next_due_;
}

// Returns at most one frame per call. With a period of 100 ms, a snapshot due at t = 1000 and a
// call at t = 1350, one frame is sent and the next one falls due at 1450, not 1100.
std::vector<Output> BoardEmulator::poll_snapshots(Clock::time_point now) {
    std::lock_guard lock(mutex_);
    std::vector<Output> out;
    if (period_ == 0 || now < next_due_)
        return out;
    const bool short_frame = next_snapshot_short_locked();
    out.push_back({snapshot_frame_locked(short_frame), {}});
    const auto period = std::chrono::milliseconds(period_);
    next_due_ += period;
    if (next_due_ <= now)
        next_due_ = now + period;  // fell behind: keep the rhythm instead of sending a burst
    return out;
}

std::vector<std::uint8_t> BoardEmulator::make_snapshot_frame() {
    std::lock_guard lock(mutex_);
    return snapshot_frame_locked(false);
}

void BoardEmulator::set_snapshot_counter_mode(bool on) {
    std::lock_guard lock(mutex_);
    counter_mode_ = on;
}

void BoardEmulator::set_snapshot_timestamp_mode(bool on) {
    std::lock_guard lock(mutex_);
    timestamp_mode_ = on;
}

std::uint32_t BoardEmulator::snapshots_sent() const {
    std::lock_guard lock(mutex_);
    return snapshots_sent_;
}

// ShortSnapshot has its own counter and leaves the answer fault alone; for any other kind the new
// fault and count replace the previous ones, 0 turns it off and a negative count keeps it on until
// cleared.
void BoardEmulator::inject_fault(Fault fault, int count) {
    std::lock_guard lock(mutex_);
    if (fault == Fault::ShortSnapshot) {
        short_snapshot_count_ = count;
        return;
    }
    answer_fault_ = count == 0 ? std::nullopt : std::optional<Fault>(fault);
    answer_fault_count_ = count;
}

// Entries are appended, the first one matching an address is used, and each fires once.
void BoardEmulator::inject_fault_at(Fault fault, std::uint16_t address) {
    std::lock_guard lock(mutex_);
    address_faults_.emplace_back(fault, address);
}

// The random kinds, the script, any held answer and the fault tallies are left as they are.
void BoardEmulator::clear_faults() {
    std::lock_guard lock(mutex_);
    address_faults_.clear();
    answer_fault_.reset();
    answer_fault_count_ = 0;
    short_snapshot_count_ = 0;
    random_probability_ = 0.0;
}

void BoardEmulator::set_answer_script(AnswerScript script) {
    std::lock_guard lock(mutex_);
    script_ = std::move(script);
}

void BoardEmulator::set_late_delay(std::chrono::microseconds delay) {
    std::lock_guard lock(mutex_);
    late_delay_ = delay;
}

void BoardEmulator::set_split_pause(std::chrono::microseconds pause) {
    std::lock_guard lock(mutex_);
    split_pause_ = pause;
}

// An empty list means every kind, ShortSnapshot included; the probability is clamped to [0, 1],
// and reseeding makes a given seed repeat the same draws for the same traffic.
void BoardEmulator::set_random_faults(double probability, std::uint32_t seed, std::vector<Fault> kinds) {
    std::lock_guard lock(mutex_);
    if (kinds.empty())
        for (std::size_t i = 0; i < kFaultKinds; ++i)
            kinds.push_back(static_cast<Fault>(i));
    random_kinds_ = std::move(kinds);
    random_probability_ = std::clamp(probability, 0.0, 1.0);
    rng_.seed(seed);
}

std::array<std::uint64_t, kFaultKinds> BoardEmulator::fault_counts() const {
    std::lock_guard lock(mutex_);
    return fault_counts_;
}

// Hands over the log and leaves it empty; request_count keeps counting from its total.
std::vector<Request> BoardEmulator::take_requests() {
    std::lock_guard lock(mutex_);
    return std::exchange(log_, {});
}

std::size_t BoardEmulator::request_count() const {
    std::lock_guard lock(mutex_);
    return logged_total_;
}

Clock::time_point BoardEmulator::last_request_time() const {
    std::lock_guard lock(mutex_);
    return last_request_time_;
}

}  // namespace zebsim
