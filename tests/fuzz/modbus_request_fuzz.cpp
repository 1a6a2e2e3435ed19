// Feeds arbitrary requests to zeb modbus's request handling against a fake board whose
// calls fail as the input says. The first byte picks the failing call and how it fails,
// the second which registers may be written; the rest is the ADU. Whatever comes in, the
// board sees only even addresses in the map, blocks below 800h, writes of allowed words
// only and none for a refused request; a reply answers exactly what was asked.
#include <cstddef>
#include <cstdint>
#include <span>

#include "modbus_logic.h"

namespace mb = zebcli::modbus;

namespace {

class FakeBoard final : public mb::BoardPort {
public:
    FakeBoard(std::uint8_t behaviour, const mb::Settings& settings) : fail_at_(behaviour & 7), settings_(settings) {
        constexpr mb::Outcome kFailures[] = {mb::Outcome::NotConfirmed, mb::Outcome::Unavailable, mb::Outcome::Refused,
                                             mb::Outcome::Confirmed};
        failure_ = kFailures[(behaviour >> 3) & 3];
    }
    int writes = 0;

    mb::Outcome read_block(std::uint16_t address, std::span<std::uint16_t> into) override {
        check(address, into.size(), true);
        for (std::uint16_t& w : into) w = address;
        return next();
    }
    mb::Outcome read_word(std::uint16_t address, std::uint16_t& value) override {
        check(address, 1, false);
        value = address;
        return next();
    }
    mb::Outcome write_block(std::uint16_t address, std::span<const std::uint16_t> words) override {
        check(address, words.size(), true);
        wrote(address, words.size());
        return next();
    }
    mb::Outcome write_word(std::uint16_t address, std::uint16_t) override {
        check(address, 1, false);
        wrote(address, 1);
        return next();
    }

private:
    static void check(std::uint16_t address, std::size_t words, bool block) {
        if (address % 2 != 0 || words == 0 || address / 2 + words > mb::kRegisters) __builtin_trap();
        if (block && address + 2 * words > 0x800) __builtin_trap();
    }
    void wrote(std::uint16_t address, std::size_t words) {
        for (std::size_t k = 0; k < words; ++k)
            if (!settings_.writable.test(address / 2 + k)) __builtin_trap();
        ++writes;
    }
    mb::Outcome next() { return calls_++ == fail_at_ ? failure_ : mb::Outcome::Confirmed; }

    unsigned calls_ = 0;
    unsigned fail_at_;
    mb::Outcome failure_;
    const mb::Settings& settings_;
};

std::uint16_t be16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    mb::Settings settings;
    settings.unit_id = 1;
    // Every register, none, or a stripe of them.
    for (std::size_t r = 0; r < mb::kRegisters; ++r)
        if (data[1] == 0xFF || (data[1] != 0 && (r / ((data[1] & 0x3F) | 1)) % 2 == 0)) settings.writable.set(r);
    FakeBoard board(data[0], settings);
    const std::span<const std::uint8_t> adu(data + 2, size - 2);
    const mb::Answer a = mb::handle(adu, settings, board);

    if (a.kind == mb::Answer::Kind::Drop) return 0;
    if (adu.size() < 8 || adu.size() > mb::kMaxAdu || be16(adu, 2) != 0) __builtin_trap();
    if (a.kind == mb::Answer::Kind::Exception) {
        if (a.exception == mb::Exception::None || !a.registers.empty()) __builtin_trap();
        const bool refused_before = a.exception == mb::Exception::IllegalFunction ||
                                    a.exception == mb::Exception::IllegalAddress ||
                                    a.exception == mb::Exception::IllegalValue;
        if (refused_before && board.writes != 0) __builtin_trap();
        return 0;
    }
    // A reply: a served unit, a function served, and a read of exactly the count asked for.
    if (adu[6] != 1 && adu[6] != 255) __builtin_trap();
    const std::span<const std::uint8_t> pdu = adu.subspan(7);
    switch (a.function) {
    case mb::kReadHolding:
    case mb::kReadInput:
        if (a.registers.size() != be16(pdu, 3) || a.read_register != be16(pdu, 1)) __builtin_trap();
        break;
    case mb::kWriteRead:
        if (a.registers.size() != be16(pdu, 3) || board.writes == 0) __builtin_trap();
        break;
    case mb::kWriteOne:
    case mb::kWriteMany:
        if (board.writes == 0 || !a.registers.empty()) __builtin_trap();
        break;
    default: __builtin_trap();
    }
    return 0;
}
