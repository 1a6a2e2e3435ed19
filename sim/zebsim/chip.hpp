// The emulated TQ610 chip: its word memory and a small model of the field network.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

namespace zebsim {

// Word memory of byte addresses 000h..F02h (words at even addresses), guarded by one
// mutex so that the server thread, the network model and test code may all touch it.
//
// Network model: writing SCR (580h) with bit 0 set starts the network, bit 0 clear stops
// it; SSR (582h) bit 7 always shows whether it runs. While it runs, every tick() is one
// network cycle that refreshes the Di area (100h..17Fh) and the DRC area (500h..57Fh):
//   Di  word k (at 100h + 2k) = (cycle + k)       mod 10000h  -- a ramp moving by one each cycle
//   DRC word k (at 500h + 2k) = cycle * (k + 1)   mod 10000h  -- 64 counters at different speeds
// where cycle counts the cycles run since the chip was created (it is not reset by a stop).
// Everything else (Control, Do, C1..C7, the other registers, BCR included) keeps what was
// written. F02h holds the board number in its two low bits; writes change only bits 15..2.
class Chip {
public:
    static constexpr std::uint16_t kLastAddress = 0x0F02;
    static constexpr std::size_t kWordCount = kLastAddress / 2 + 1;

    static constexpr std::uint16_t kCtlArea = 0x000;
    static constexpr std::uint16_t kDoArea = 0x080;
    static constexpr std::uint16_t kDiArea = 0x100;
    static constexpr std::uint16_t kDrcArea = 0x500;
    static constexpr std::size_t kAreaBytes = 128;
    static constexpr std::size_t kSnapshotBytes = 3 * kAreaBytes;

    static constexpr std::uint16_t kScr = 0x580;
    static constexpr std::uint16_t kSsr = 0x582;
    static constexpr std::uint16_t kBcr = 0x58E;
    static constexpr std::uint16_t kBoardId = 0xF02;

    static constexpr std::uint16_t kScrRun = 0x0001;
    static constexpr std::uint16_t kSsrRunning = 0x0080;

    // board_number: 0..3, kept in the low two bits of F02h.
    explicit Chip(unsigned board_number = 0);

    Chip(const Chip&) = delete;
    Chip& operator=(const Chip&) = delete;

    // True for an even byte address 0..F02h.
    static bool valid_address(std::uint32_t address) noexcept;

    // Single words. Throw std::out_of_range for an odd address or one above F02h.
    std::uint16_t read_word(std::uint16_t address) const;
    void write_word(std::uint16_t address, std::uint16_t value);

    // Whole words from `address` on, as the host holds them in memory: each word low byte
    // first. The size must be even and the range must lie within 000h..F03h; otherwise
    // std::out_of_range. Each call is atomic with respect to tick().
    void read_bytes(std::uint16_t address, std::span<std::uint8_t> out) const;
    void write_bytes(std::uint16_t address, std::span<const std::uint8_t> in);

    // The Control, Di and DRC areas (000h..07Fh, 100h..17Fh, 500h..57Fh) in that order,
    // words low byte first, taken under one lock.
    std::array<std::uint8_t, kSnapshotBytes> snapshot_areas() const;

    // One network cycle if the network runs; nothing otherwise.
    void tick();

    bool network_running() const;
    std::uint32_t cycles() const;
    unsigned board_number() const noexcept { return board_number_; }

private:
    void store_locked(std::uint16_t address, std::uint16_t value);
    static void check_range(std::uint16_t address, std::size_t bytes);

    const unsigned board_number_;
    mutable std::mutex mutex_;
    std::vector<std::uint16_t> words_;
    bool running_ = false;
    std::uint32_t cycles_ = 0;
};

}  // namespace zebsim
