/*
 * Models a board's chip as an array of 16-bit words behind one mutex, addressed by even byte
 * addresses, with byte views that put the low byte at the even address. Every access checks its
 * range first and then locks. All writes pass through store_locked, which keeps the status word's
 * run bit in line with the control word and forces the board-id word's low two bits to the board
 * number. tick advances a cycle counter while the network runs and fills two data areas from it.
 * snapshot_areas copies three areas under a single lock, so they agree with each other.
 */
#include "zebsim/chip.hpp"

#include <stdexcept>
#include <string>

namespace zebsim {

namespace {
// Number of words in each area that snapshot_areas copies and tick fills.
constexpr std::size_t kAreaWords = Chip::kAreaBytes / 2;

// Uppercase hex without leading zeros plus an h suffix, for error messages. The do-while makes 0
// print as 0h.
std::string hex(std::uint32_t v) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string s;
    do {
        s.insert(s.begin(), digits[v & 0xF]);
        v >>= 4;
    } while (v != 0);
    return s + "h";
}
}  // namespace

// The board number is masked to two bits, so 5 becomes 1. The id word is set directly here, not
// through store_locked.
Chip::Chip(unsigned board_number) : board_number_(board_number & 3u), words_(kWordCount, 0) {
    words_[kBoardId / 2] = static_cast<std::uint16_t>(board_number_);
}

bool Chip::valid_address(std::uint32_t address) noexcept {
    return address % 2 == 0 && address <= kLastAddress;
}

void Chip::check_range(std::uint16_t address, std::size_t bytes) {
    // Whole words only: start and length must be even, and the range may end just after the last
    // word's high byte. Widening to size_t keeps the sum from wrapping at 16 bits.
    if (address % 2 != 0 || bytes % 2 != 0 ||
        static_cast<std::size_t>(address) + bytes > static_cast<std::size_t>(kLastAddress) + 2)
        throw std::out_of_range("chip range " + hex(address) + " + " + std::to_string(bytes) +
                                " bytes is not within whole words 000h..F03h");
}

std::uint16_t Chip::read_word(std::uint16_t address) const {
    check_range(address, 2);
    std::lock_guard lock(mutex_);
    return words_[address / 2];
}

void Chip::write_word(std::uint16_t address, std::uint16_t value) {
    check_range(address, 2);
    std::lock_guard lock(mutex_);
    store_locked(address, value);
}

void Chip::read_bytes(std::uint16_t address, std::span<std::uint8_t> out) const {
    check_range(address, out.size());
    std::lock_guard lock(mutex_);
    // out.size() is even after check_range, so i + 1 always stays in range.
    for (std::size_t i = 0; i < out.size(); i += 2) {
        const std::uint16_t w = words_[address / 2 + i / 2];
        out[i] = static_cast<std::uint8_t>(w & 0xFF);
        out[i + 1] = static_cast<std::uint8_t>(w >> 8);
    }
}

void Chip::write_bytes(std::uint16_t address, std::span<const std::uint8_t> in) {
    check_range(address, in.size());
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < in.size(); i += 2) {
        const auto w = static_cast<std::uint16_t>(in[i] | (in[i + 1] << 8));
        // Each word goes through store_locked, so the control, status and board-id rules hold
        // inside a bulk write too.
        store_locked(static_cast<std::uint16_t>(address + i), w);
    }
}

std::array<std::uint8_t, Chip::kSnapshotBytes> Chip::snapshot_areas() const {
    std::array<std::uint8_t, kSnapshotBytes> out{};
    std::lock_guard lock(mutex_);
    std::size_t pos = 0;
    // Areas are laid out in this order, each as little-endian words.
    for (const std::uint16_t area : {kCtlArea, kDiArea, kDrcArea}) {
        for (std::size_t k = 0; k < kAreaWords; ++k) {
            const std::uint16_t w = words_[area / 2 + k];
            out[pos++] = static_cast<std::uint8_t>(w & 0xFF);
            out[pos++] = static_cast<std::uint8_t>(w >> 8);
        }
    }
    return out;
}

void Chip::store_locked(std::uint16_t address, std::uint16_t value) {
    switch (address) {
    case kScr:
        words_[kScr / 2] = value;
        // Writing the control word also copies its run bit into the status word's running bit.
        running_ = (value & kScrRun) != 0;
        words_[kSsr / 2] = static_cast<std::uint16_t>(
            (words_[kSsr / 2] & ~kSsrRunning) | (running_ ? kSsrRunning : 0));
        break;
    case kSsr:
        // The run bit is status, not a setting: it keeps showing the network state.
        words_[kSsr / 2] = static_cast<std::uint16_t>((value & ~kSsrRunning) | (running_ ? kSsrRunning : 0));
        break;
    case kBoardId:
        // Any value written keeps the board number in its low two bits.
        words_[kBoardId / 2] = static_cast<std::uint16_t>((value & ~3u) | board_number_);
        break;
    default:
        words_[address / 2] = value;
        break;
    }
}

void Chip::tick() {
    std::lock_guard lock(mutex_);
    // While stopped, cycles_ and both data areas stay unchanged.
    if (!running_)
        return;
    ++cycles_;
    for (std::size_t k = 0; k < kAreaWords; ++k) {
        // With cycles_ at 5, DI word k becomes 5 + k and DRC word k becomes 5 * (k + 1), both
        // truncated to 16 bits.
        words_[kDiArea / 2 + k] = static_cast<std::uint16_t>(cycles_ + k);
        words_[kDrcArea / 2 + k] = static_cast<std::uint16_t>(cycles_ * (k + 1));
    }
}

bool Chip::network_running() const {
    std::lock_guard lock(mutex_);
    return running_;
}

std::uint32_t Chip::cycles() const {
    std::lock_guard lock(mutex_);
    return cycles_;
}

}  // namespace zebsim
