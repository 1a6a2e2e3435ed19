/*
 * Decides the answer to one Modbus TCP request without touching any socket. handle checks the MBAP
 * header and unit id, checks the PDU of the read, write-one, write-many and write-read functions,
 * and checks writes against the --allow-write bitset. It then maps register n to byte address 2n
 * and drives the BoardPort through by_block_then_words, which covers a range with one block call
 * below kBlockLimit and word calls above it. exception_of turns each board outcome into a Modbus
 * exception, and the returned Answer tells the caller to drop, reply or send an exception.
 */
#include "modbus_logic.h"

#include <algorithm>
#include <cstdio>

#include <zebcommon/watch_list.h>

namespace zebcli::modbus {

namespace {

constexpr std::uint16_t kBlockLimit = zeb::chip_map::kBlockEnd;  // the board's blocks end here: word by word above
// The Modbus TCP header: transaction id (bytes 0-1), protocol id (2-3), length (4-5) and unit id
// (6); the function code follows at index 7.
constexpr std::size_t kMbap = 7;

// Big-endian, as Modbus sends words; the caller has checked that at + 1 lies inside bytes.
std::uint16_t be16(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}

Exception exception_of(Outcome outcome) {
    switch (outcome) {
    case Outcome::Confirmed: return Exception::None;
    case Outcome::NotConfirmed: return Exception::TargetFailed;
    case Outcome::Unavailable: return Exception::PathUnavailable;
    case Outcome::Refused: return Exception::DeviceFailure;
    }
    // Reached only for an Outcome value that none of the cases names.
    return Exception::TargetFailed;
}

// For example, register 0x400 is byte address 0x800.
std::uint16_t byte_address(std::uint32_t reg) { return static_cast<std::uint16_t>(2 * reg); }

// [first, first + count) as the board takes it: below 800h one block call, from 800h on
// word by word; never more than asked. `block(address, words)` covers the request's first
// words, `word(address, at)` its word at index `at`.
template <class Block, class Word>
Exception by_block_then_words(std::uint16_t first, std::size_t count, Block block, Word word) {
    // The addresses are 32-bit, so the end of a range near the top does not wrap. Trace with the
    // 800h limit: first 0x3FE and count 4 give address 0x7FC and end 0x804. One block call covers
    // 2 words at 0x7FC, then word calls go to 0x800 (at 2) and 0x802 (at 3).
    std::uint32_t address = byte_address(first);
    const std::uint32_t end = address + 2u * static_cast<std::uint32_t>(count);
    std::size_t at = 0;
    if (address < kBlockLimit) {
        const std::uint32_t block_end = std::min<std::uint32_t>(end, kBlockLimit);
        const std::size_t words = (block_end - address) / 2;
        // It stops at the first call the board does not confirm; words written before that are not
        // undone.
        if (const Outcome o = block(static_cast<std::uint16_t>(address), words); o != Outcome::Confirmed)
            return exception_of(o);
        at = words;
        address = block_end;
    }
    // at continues from the block's word count, so each word lands in its own slot of the request.
    for (; address < end; address += 2, ++at)
        if (const Outcome o = word(static_cast<std::uint16_t>(address), at); o != Outcome::Confirmed)
            return exception_of(o);
    return Exception::None;
}

Exception read(BoardPort& board, std::uint16_t first, std::uint16_t count, std::vector<std::uint16_t>& out) {
    // out is sized before any call, so the block span and the word references point into it.
    out.assign(count, 0);
    return by_block_then_words(
        first, count,
        [&](std::uint16_t address, std::size_t words) { return board.read_block(address, std::span(out).first(words)); },
        [&](std::uint16_t address, std::size_t at) { return board.read_word(address, out[at]); });
}

// A lone word goes to the board as a word write, below 800h too.
Exception write(BoardPort& board, std::uint16_t first, std::span<const std::uint16_t> values) {
    return by_block_then_words(
        first, values.size(),
        [&](std::uint16_t address, std::size_t words) {
            return words == 1 ? board.write_word(address, values[0]) : board.write_block(address, values.first(words));
        },
        [&](std::uint16_t address, std::size_t at) { return board.write_word(address, values[at]); });
}

// The sum is 32-bit, so first 0xFFFF with any count does not wrap back into the map.
bool in_map(std::uint32_t first, std::uint32_t count) { return first + count <= kRegisters; }

// The first register of [first, first + count) that --allow-write leaves out, or -1.
long refused_register(const Settings& s, std::uint16_t first, std::uint16_t count) {
    for (std::uint32_t r = first; r < std::uint32_t{first} + count; ++r)
        if (!s.writable.test(r)) return static_cast<long>(r);
    return -1;
}

// The caller has already checked that the PDU holds exactly 2 * count bytes from at.
std::vector<std::uint16_t> values_at(std::span<const std::uint8_t> pdu, std::size_t at, std::uint16_t count) {
    std::vector<std::uint16_t> out(count);
    for (std::size_t k = 0; k < count; ++k) out[k] = be16(pdu, at + 2 * k);
    return out;
}

}  // namespace

// Odd addresses and addresses past the map are passed over without error; for example, 0x100
// allows register 0x80.
void Settings::allow(std::span<const std::uint16_t> addresses) {
    for (const std::uint16_t a : addresses)
        if (a % 2 == 0 && a / 2 < kRegisters) writable.set(a / 2);
}

std::string register_words(std::uint16_t reg) {
    char address[16];
    // For example, register 0x80 gives "100h"; the register's name, if it has one, goes before it.
    std::snprintf(address, sizeof address, "%03Xh", 2u * reg);
    const std::string name = zeb::watch_list::registerName(byte_address(reg));
    return "register " + std::to_string(reg) + " (" + (name.empty() ? "" : name + ", ") + address + ")";
}

Answer handle(std::span<const std::uint8_t> adu, const Settings& settings, BoardPort& board) {
    Answer a;
    // A default Answer is a Drop: shorter than header plus function, longer than kMaxAdu, or a
    // nonzero protocol id.
    if (adu.size() < kMbap + 1 || adu.size() > kMaxAdu || be16(adu, 2) != 0) return a;  // Drop
    a.function = adu[kMbap];
    const std::span<const std::uint8_t> pdu = adu.subspan(kMbap);
    // The header counts the unit id and the PDU.
    a.close_after = be16(adu, 4) != pdu.size() + 1;
    // Every path stays an Exception unless done receives None.
    a.kind = Answer::Kind::Exception;
    const std::uint8_t unit = adu[6];
    // kAnyUnit is served besides the configured id; any other unit gets TargetFailed.
    if (unit != settings.unit_id && unit != kAnyUnit) {
        a.exception = Exception::TargetFailed;
        return a;
    }
    const auto fail = [&a](Exception e) {
        a.exception = e;
        return a;
    };
    const auto done = [&a](Exception e) {
        if (e == Exception::None) a.kind = Answer::Kind::Reply;
        a.exception = e;
        // A failed read sends no partly filled registers.
        if (e != Exception::None) a.registers.clear();
        return a;
    };
    // The whole request is refused before any board call, naming the first register that is not
    // allowed.
    const auto refuse = [&a](long reg) {
        a.refusal = register_words(static_cast<std::uint16_t>(reg)) + " may not be written (--allow-write)";
        a.refused_register = static_cast<std::uint16_t>(reg);
        a.exception = Exception::IllegalAddress;
        return a;
    };
    switch (a.function) {
    case kReadHolding:
    case kReadInput: {
        // Function, address and count make exactly 5 bytes.
        if (pdu.size() != 5) return fail(Exception::IllegalValue);
        const std::uint16_t first = be16(pdu, 1), count = be16(pdu, 3);
        if (count == 0 || count > kMaxRead) return fail(Exception::IllegalValue);
        if (!in_map(first, count)) return fail(Exception::IllegalAddress);
        a.read_register = first;
        return done(read(board, first, count, a.registers));
    }
    case kWriteOne: {
        if (pdu.size() != 5) return fail(Exception::IllegalValue);
        const std::uint16_t reg = be16(pdu, 1), value = be16(pdu, 3);
        if (!in_map(reg, 1)) return fail(Exception::IllegalAddress);
        if (!settings.writable.test(reg)) return refuse(reg);
        return done(write(board, reg, std::span(&value, 1)));
    }
    case kWriteMany: {
        if (pdu.size() < 6) return fail(Exception::IllegalValue);
        const std::uint16_t first = be16(pdu, 1), count = be16(pdu, 3);
        // The byte count must be 2 * count and must end the PDU: for count 3, pdu[5] is 6 and the
        // PDU is 12 bytes.
        if (count == 0 || count > kMaxWrite || pdu[5] != 2 * count || pdu.size() != 6u + pdu[5])
            return fail(Exception::IllegalValue);
        if (!in_map(first, count)) return fail(Exception::IllegalAddress);
        if (const long r = refused_register(settings, first, count); r >= 0) return refuse(r);
        const std::vector<std::uint16_t> values = values_at(pdu, 6, count);
        return done(write(board, first, values));
    }
    case kWriteRead: {
        // Function, read address, read count, write address, write count and byte count make 10
        // bytes before the values.
        if (pdu.size() < 10) return fail(Exception::IllegalValue);
        const std::uint16_t read_first = be16(pdu, 1), read_count = be16(pdu, 3);
        const std::uint16_t write_first = be16(pdu, 5), write_count = be16(pdu, 7);
        if (read_count == 0 || read_count > kMaxRead || write_count == 0 || write_count > kMaxWriteRead ||
            pdu[9] != 2 * write_count || pdu.size() != 10u + pdu[9])
            return fail(Exception::IllegalValue);
        if (!in_map(read_first, read_count) || !in_map(write_first, write_count)) return fail(Exception::IllegalAddress);
        if (const long r = refused_register(settings, write_first, write_count); r >= 0) return refuse(r);
        const std::vector<std::uint16_t> values = values_at(pdu, 10, write_count);
        // The write goes first, so the read returns the words after it; a failed write skips the
        // read.
        if (const Exception e = write(board, write_first, values); e != Exception::None) return fail(e);
        a.read_register = read_first;
        return done(read(board, read_first, read_count, a.registers));
    }
    // Any other function code gets IllegalFunction.
    default: return fail(Exception::IllegalFunction);
    }
}

}  // namespace zebcli::modbus
