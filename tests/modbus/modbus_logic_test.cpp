// zeb modbus's request handling against a fake board: what reaches the board for each
// request, and the answer or exception.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "modbus_logic.h"

namespace mb = zebcli::modbus;

namespace {

// The chip as words by byte address, and every call the handler made, in order:
// "rb 7FC 2" (block read), "rw 800", "wb 100 3", "ww 582".
class FakeBoard final : public mb::BoardPort {
public:
    // Word i holds the register at byte address 2*i, so the 782h words run from byte 0 to the last
    // register at byte F02h (781h * 2).
    std::array<std::uint16_t, 0x782> words{};
    std::vector<std::string> calls;
    // Compared with the index of the call just recorded, so the failing call still shows in
    // `calls`; when empty, every call is confirmed.
    std::optional<std::size_t> fail_at;  // the call (0-based) that fails, with `failure`
    mb::Outcome failure = mb::Outcome::NotConfirmed;

    FakeBoard() {
        // Each word starts as 1000h plus its index, so a value read back tells which word it came
        // from: word 7Fh reads 107Fh.
        for (std::size_t i = 0; i < words.size(); ++i) words[i] = static_cast<std::uint16_t>(0x1000 + i);
    }

    mb::Outcome read_block(std::uint16_t address, std::span<std::uint16_t> into) override {
        // A block must end at or before byte 800h: "rb 7FC 2" ends at 7FCh + 4 = 800h and passes,
        // while one more word would not.
        EXPECT_LT(address + 2 * into.size(), 0x801u) << "a block passes 800h";
        // The call is logged before its outcome is known; on a failure nothing is copied, so
        // `into` keeps what the handler put there.
        if (const auto o = note("rb", address, into.size()); o != mb::Outcome::Confirmed) return o;
        for (std::size_t k = 0; k < into.size(); ++k) into[k] = words[address / 2 + k];
        return mb::Outcome::Confirmed;
    }
    mb::Outcome read_word(std::uint16_t address, std::uint16_t& value) override {
        if (const auto o = note("rw", address, 0); o != mb::Outcome::Confirmed) return o;
        value = words[address / 2];
        return mb::Outcome::Confirmed;
    }
    mb::Outcome write_block(std::uint16_t address, std::span<const std::uint16_t> values) override {
        EXPECT_LT(address + 2 * values.size(), 0x801u) << "a block passes 800h";
        // On a failure the words stay as they were, which the write test relies on when it
        // compares the chip with a fresh one.
        if (const auto o = note("wb", address, values.size()); o != mb::Outcome::Confirmed) return o;
        for (std::size_t k = 0; k < values.size(); ++k) words[address / 2 + k] = values[k];
        return mb::Outcome::Confirmed;
    }
    mb::Outcome write_word(std::uint16_t address, std::uint16_t value) override {
        if (const auto o = note("ww", address, 0); o != mb::Outcome::Confirmed) return o;
        words[address / 2] = value;
        return mb::Outcome::Confirmed;
    }

private:
    // Renders one call as text: the kind, the byte address in uppercase hex, and the count only
    // for block calls, which is why word calls pass 0.
    mb::Outcome note(const char* kind, std::uint16_t address, std::size_t count) {
        char text[32];
        if (count == 0)
            std::snprintf(text, sizeof text, "%s %X", kind, address);
        else
            std::snprintf(text, sizeof text, "%s %X %zu", kind, address, count);
        calls.emplace_back(text);
        // calls.size() - 1 is the index of the entry just added, so fail_at 1 fails the second
        // call.
        return fail_at && *fail_at == calls.size() - 1 ? failure : mb::Outcome::Confirmed;
    }
};

// Appends the low 16 bits of `value` high byte first, the order the MBAP header and PDU fields
// use.
void put16(std::vector<std::uint8_t>& out, unsigned value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

// An ADU: MBAP header (its length right unless `length` says otherwise), unit, PDU.
std::vector<std::uint8_t> adu(std::uint8_t unit, std::vector<std::uint8_t> pdu, std::optional<unsigned> length = {},
                              unsigned protocol = 0) {
    std::vector<std::uint8_t> out;
    put16(out, 0x1234);
    put16(out, protocol);
    // The default length counts the unit byte plus the PDU: a 5-byte read PDU gives 6; passing
    // `length` lets a test announce more than is framed.
    put16(out, length.value_or(static_cast<unsigned>(pdu.size() + 1)));
    out.push_back(unit);
    out.insert(out.end(), pdu.begin(), pdu.end());
    return out;
}

// Function byte, each field as two big-endian bytes, then for functions 16 and 23 a count byte of
// 2 per value and the values; for 23 the fields go read start, read count, write start, write
// count, as the cases below show.
std::vector<std::uint8_t> pdu(std::uint8_t function, std::initializer_list<unsigned> fields,
                              std::vector<std::uint16_t> values = {}) {
    std::vector<std::uint8_t> out{function};
    for (const unsigned f : fields) put16(out, f);
    // The count byte follows all fields, so for function 16 it sits at index 5, the byte the
    // short-count case overwrites.
    if (function == mb::kWriteMany || function == mb::kWriteRead) out.push_back(static_cast<std::uint8_t>(2 * values.size()));
    for (const std::uint16_t v : values) put16(out, v);
    return out;
}

// Copies `count` words from word index `first`; the read tests compare these with the reply after
// the call.
std::vector<std::uint16_t> chip(const FakeBoard& b, unsigned first, unsigned count) {
    return {b.words.begin() + first, b.words.begin() + first + count};
}

// The list holds byte addresses while `writable` is indexed by register; the last test shows odd
// and out-of-map addresses are dropped.
mb::Settings writable(std::initializer_list<std::uint16_t> addresses) {
    mb::Settings s;
    const std::vector<std::uint16_t> list(addresses);
    s.allow(list);
    return s;
}

// One read request with the board calls it must cause and the exception it must get; an empty call
// list means it is refused before the board is touched.
struct ReadCase {
    const char* what;
    unsigned first, count;
    std::vector<std::string> calls;  // what reaches the board
    mb::Exception exception;
};

// Worked split: 3FEh with count 4 starts at byte 7FCh, so registers 3FEh and 3FFh go as a 2-word
// block and 400h, 401h as word reads at 800h and 802h. A count of 2 at 781h would reach register
// 782h, past the map, so nothing is read.
TEST(ModbusReads, BlocksBelow800hWordsAboveNeverMoreThanAsked) {
    const ReadCase cases[] = {
        {"one block from 0", 0, 125, {"rb 0 125"}, mb::Exception::None},
        {"SSR alone", 0x2C1, 1, {"rb 582 1"}, mb::Exception::None},
        {"up to 800h", 0x3F0, 16, {"rb 7E0 16"}, mb::Exception::None},
        {"across 800h: split", 0x3FE, 4, {"rb 7FC 2", "rw 800", "rw 802"}, mb::Exception::None},
        {"from 800h: word by word", 0x400, 3, {"rw 800", "rw 802", "rw 804"}, mb::Exception::None},
        {"the last register", 0x781, 1, {"rw F02"}, mb::Exception::None},
        {"past the last register", 0x781, 2, {}, mb::Exception::IllegalAddress},
        {"beyond the map", 0x782, 1, {}, mb::Exception::IllegalAddress},
        {"far beyond the map", 0xFFFF, 1, {}, mb::Exception::IllegalAddress},
        {"no register", 0, 0, {}, mb::Exception::IllegalValue},
        {"more than 125", 0, 126, {}, mb::Exception::IllegalValue},
    };
    // Both read functions must behave the same for every case.
    for (const std::uint8_t function : {mb::kReadHolding, mb::kReadInput}) {
        for (const ReadCase& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", function " + std::to_string(function));
            FakeBoard board;
            // Default Settings serve unit 1, as the exception-free cases show.
            const mb::Answer a = mb::handle(adu(1, pdu(function, {c.first, c.count})), {}, board);
            EXPECT_EQ(board.calls, c.calls);
            EXPECT_EQ(a.exception, c.exception);
            // The function code comes back even when the answer is an exception.
            EXPECT_EQ(a.function, function);
            if (c.exception == mb::Exception::None) {
                EXPECT_EQ(a.kind, mb::Answer::Kind::Reply);
                // read_register is the register number asked for, not its byte address.
                EXPECT_EQ(a.read_register, c.first);
                EXPECT_EQ(a.registers, chip(board, c.first, c.count));
            } else {
                EXPECT_EQ(a.kind, mb::Answer::Kind::Exception);
            }
        }
    }
}

// Unit 255 is served whatever id is configured; any other id but the configured one, 0 included,
// gets TargetFailed and no board call.
TEST(ModbusUnits, OwnIdAnd255ServedOthersAnswered0Bh) {
    const struct {
        std::uint8_t configured, sent;
        bool served;
    } cases[] = {{1, 1, true}, {1, 255, true}, {1, 2, false}, {1, 0, false}, {247, 247, true}, {247, 1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.configured) + " asked as " + std::to_string(c.sent));
        FakeBoard board;
        mb::Settings s;
        s.unit_id = c.configured;
        // A two-register read at 80h is enough to see whether the board is touched.
        const mb::Answer a = mb::handle(adu(c.sent, pdu(mb::kReadHolding, {0x80, 2})), s, board);
        EXPECT_EQ(a.exception, c.served ? mb::Exception::None : mb::Exception::TargetFailed);
        EXPECT_EQ(board.calls.empty(), !c.served);
    }
}

TEST(ModbusFunctions, BitAndOtherFunctionsAreIllegal) {
    // Bit functions, other word functions, 0 and codes with the high bit set all get
    // IllegalFunction without touching the board.
    for (const unsigned function : {0x01, 0x02, 0x05, 0x0F, 0x07, 0x08, 0x16, 0x2B, 0x00, 0x83, 0xFF}) {
        SCOPED_TRACE(function);
        FakeBoard board;
        // The same two fields go with each code; for these codes no count byte is appended.
        const mb::Answer a = mb::handle(adu(1, pdu(static_cast<std::uint8_t>(function), {0, 1})), {}, board);
        EXPECT_EQ(a.kind, mb::Answer::Kind::Exception);
        EXPECT_EQ(a.exception, mb::Exception::IllegalFunction);
        EXPECT_TRUE(board.calls.empty());
    }
}

// A bare PDU, wrapped when sent in an ADU for unit 1, with the settings it is checked against;
// `refusal` must appear inside the answer's refusal text.
struct WriteCase {
    const char* what;
    std::vector<std::uint8_t> request;
    mb::Settings settings;
    std::vector<std::string> calls;
    mb::Exception exception;
    std::string refusal;  // part of the log line
};

TEST(ModbusWrites, TheWholeRequestIsCheckedBeforeAnyWordIsWritten) {
    // Every register writable, for cases that test limits other than the allow list.
    const auto all = [] {
        mb::Settings s;
        s.writable.set();
        return s;
    }();
    // Refusal texts name the register in decimal with its byte address: 2C1h is register 705 at
    // 582h. Writing 3 words at 80h covers bytes 100h to 104h; with only two allowed, 82h (130) is
    // refused and none is written. 123 words is the most function 16 fits: 7 header bytes,
    // function, two fields, count and 246 value bytes make 259 bytes.
    const WriteCase cases[] = {
        {"06 allowed", pdu(mb::kWriteOne, {0x2C1, 0x55}), writable({0x582}), {"ww 582"}, mb::Exception::None, ""},
        {"06 refused", pdu(mb::kWriteOne, {0x2C1, 0x55}), writable({0x100}), {}, mb::Exception::IllegalAddress,
         "register 705 (SSR, 582h)"},
        {"06 nothing allowed", pdu(mb::kWriteOne, {0x80, 1}), {}, {}, mb::Exception::IllegalAddress, "register 128 (100h)"},
        {"06 beyond the map", pdu(mb::kWriteOne, {0x782, 1}), all, {}, mb::Exception::IllegalAddress, ""},
        {"16 one block", pdu(mb::kWriteMany, {0x80, 3}, {1, 2, 3}), writable({0x100, 0x102, 0x104}), {"wb 100 3"},
         mb::Exception::None, ""},
        {"16 one word", pdu(mb::kWriteMany, {0x80, 1}, {1}), writable({0x100}), {"ww 100"}, mb::Exception::None, ""},
        {"16 the last word refused: none written", pdu(mb::kWriteMany, {0x80, 3}, {1, 2, 3}), writable({0x100, 0x102}),
         {}, mb::Exception::IllegalAddress, "register 130 (104h)"},
        {"16 across 800h: split", pdu(mb::kWriteMany, {0x3FE, 3}, {1, 2, 3}), all, {"wb 7FC 2", "ww 800"},
         mb::Exception::None, ""},
        {"16 the last register", pdu(mb::kWriteMany, {0x781, 1}, {7}), all, {"ww F02"}, mb::Exception::None, ""},
        {"16 past the last register", pdu(mb::kWriteMany, {0x781, 2}, {7, 8}), all, {}, mb::Exception::IllegalAddress, ""},
        {"16 no word", pdu(mb::kWriteMany, {0x80, 0}), all, {}, mb::Exception::IllegalValue, ""},
        {"16 the most words", pdu(mb::kWriteMany, {0, 123}, std::vector<std::uint16_t>(123)), all, {"wb 0 123"},
         mb::Exception::None, ""},
        {"16 byte count short", [] {
             // Byte 5 is the count after the function and two fields; 2 while 4 value bytes follow
             // must give IllegalValue.
             auto p = pdu(mb::kWriteMany, {0x80, 2}, {1, 2});
             p[5] = 2;
             return p;
         }(), all, {}, mb::Exception::IllegalValue, ""},
        {"23 write then read", pdu(mb::kWriteRead, {0x2C1, 2, 0x80, 2}, {9, 9}), all, {"wb 100 2", "rb 582 2"},
         mb::Exception::None, ""},
        {"23 refused: nothing written or read", pdu(mb::kWriteRead, {0, 2, 0x80, 2}, {9, 9}), writable({0x100}), {},
         mb::Exception::IllegalAddress, "register 129 (102h)"},
        {"23 no word written", pdu(mb::kWriteRead, {0, 1, 0, 0}), all, {}, mb::Exception::IllegalValue, ""},
        {"23 the most words", pdu(mb::kWriteRead, {0x400, 125, 0, 121}, std::vector<std::uint16_t>(121)), all,
         [] {
             // The read of 125 registers from 400h lies wholly at or above byte 800h, so after the
             // write block come 125 word reads from 800h to 8F8h; 121 written words is the most
             // that fits, 7 + 1 + 8 + 1 + 242 = 259 bytes.
             std::vector<std::string> calls{"wb 0 121"};
             for (unsigned a = 0x800; a < 0x800 + 250; a += 2) {
                 char text[16];
                 std::snprintf(text, sizeof text, "rw %X", a);
                 calls.emplace_back(text);
             }
             return calls;
         }(),
         mb::Exception::None, ""},
        {"23 more than 125 read", pdu(mb::kWriteRead, {0, 126, 0, 1}, {1}), all, {}, mb::Exception::IllegalValue, ""},
        {"23 read beyond the map", pdu(mb::kWriteRead, {0x780, 3, 0, 1}, {1}), all, {}, mb::Exception::IllegalAddress, ""},
    };
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.what);
        FakeBoard board;
        // A fresh fake has the same starting words, so it stands for the chip before the request.
        const FakeBoard before;
        const mb::Answer a = mb::handle(adu(1, c.request), c.settings, board);
        EXPECT_EQ(board.calls, c.calls);
        EXPECT_EQ(a.exception, c.exception);
        // When no call is expected the chip must be unchanged, which shows the whole request is
        // checked before any write.
        if (c.calls.empty()) {
            EXPECT_EQ(board.words, before.words);
        }
        // Refusals not caused by the allow list, such as beyond the map, leave the text empty.
        if (c.refusal.empty()) {
            EXPECT_EQ(a.refusal, "");
        } else {
            EXPECT_NE(a.refusal.find(c.refusal), std::string::npos) << a.refusal;
        }
    }
}

// Reads 7Fh to 81h after writing 80h and 81h: the first word keeps its starting 107Fh and the
// other two show the written values, so the read came after the write.
TEST(ModbusWrites, WrittenValuesReachTheChipAndFunction23ReadsAfterWriting) {
    FakeBoard board;
    mb::Settings s;
    s.writable.set();
    const mb::Answer a = mb::handle(adu(1, pdu(mb::kWriteRead, {0x7F, 3, 0x80, 2}, {0xBEEF, 0xCAFE})), s, board);
    ASSERT_EQ(a.kind, mb::Answer::Kind::Reply);
    EXPECT_EQ(a.read_register, 0x7F);
    EXPECT_EQ(a.registers, (std::vector<std::uint16_t>{0x107F, 0xBEEF, 0xCAFE}));
}

// Each failing outcome maps to its own exception, the reply carries no registers, and no call
// follows the failed one.
TEST(ModbusBoard, AnUnconfirmedCallAnswersByWhatItMeansAndNoValue) {
    const struct {
        mb::Outcome outcome;
        mb::Exception exception;
    } outcomes[] = {{mb::Outcome::NotConfirmed, mb::Exception::TargetFailed},
                    {mb::Outcome::Unavailable, mb::Exception::PathUnavailable},
                    {mb::Outcome::Refused, mb::Exception::DeviceFailure}};
    mb::Settings s;
    s.writable.set();
    // Reading 3 from 3FFh is a block word at 7FEh then words at 800h and 802h; failing the second
    // call leaves the third unmade, so 2 calls.
    const struct {
        const char* what;
        std::vector<std::uint8_t> request;
        std::size_t failing_call;
        std::size_t calls;
    } requests[] = {
        {"block read", pdu(mb::kReadHolding, {0, 10}), 0, 1},
        {"the word after the block", pdu(mb::kReadInput, {0x3FF, 3}), 1, 2},
        {"write", pdu(mb::kWriteOne, {0x80, 1}), 0, 1},
        {"23's write: no read", pdu(mb::kWriteRead, {0, 2, 0x80, 1}, {1}), 0, 1},
        {"23's read", pdu(mb::kWriteRead, {0, 2, 0x80, 1}, {1}), 1, 2},
    };
    for (const auto& o : outcomes) {
        for (const auto& r : requests) {
            SCOPED_TRACE(r.what);
            FakeBoard board;
            board.fail_at = r.failing_call;
            board.failure = o.outcome;
            // Unit 255 is always served, so the configured unit id does not matter here.
            const mb::Answer a = mb::handle(adu(255, r.request), s, board);
            EXPECT_EQ(a.kind, mb::Answer::Kind::Exception);
            EXPECT_EQ(a.exception, o.exception);
            EXPECT_TRUE(a.registers.empty());
            EXPECT_EQ(board.calls.size(), r.calls);
        }
    }
}

TEST(ModbusFraming, WhatIsNotModbusTcpIsDroppedOrClosedAfter) {
    // One board shared by all requests; none of them may reach it.
    FakeBoard board;
    EXPECT_EQ(mb::handle(adu(1, pdu(mb::kReadHolding, {0, 1}), {}, 1), {}, board).kind, mb::Answer::Kind::Drop)
        << "protocol id 1";
    // Transaction 1, protocol 0, length 1 and a unit byte, but no function byte.
    EXPECT_EQ(mb::handle(std::vector<std::uint8_t>{0, 1, 0, 0, 0, 1, 1}, {}, board).kind, mb::Answer::Kind::Drop)
        << "no function";
    // 261 bytes, one past the largest ADU the handler takes.
    EXPECT_EQ(mb::handle(std::vector<std::uint8_t>(261, 0), {}, board).kind, mb::Answer::Kind::Drop) << "over 260 bytes";
    // 124 words make 7 + 1 + 4 + 1 + 248 = 261 bytes.
    EXPECT_EQ(mb::handle(adu(1, pdu(mb::kWriteMany, {0, 124}, std::vector<std::uint16_t>(124))), {}, board).kind,
              mb::Answer::Kind::Drop)
        << "124 words do not fit in an ADU";
    // The framed PDU is 3 bytes plus the unit, 4 in all, while the header announces 9; the
    // function is still answered, then the connection is to be closed.
    const mb::Answer longer = mb::handle(adu(1, pdu(0x2B, {0x0E01}), 9), {}, board);
    EXPECT_EQ(longer.exception, mb::Exception::IllegalFunction);
    EXPECT_TRUE(longer.close_after) << "the header announces more than was framed";
    // A read PDU cut to three bytes after the function code gets IllegalValue rather than a drop.
    const mb::Answer truncated = mb::handle(adu(1, {mb::kReadHolding, 0, 0, 0}), {}, board);
    EXPECT_EQ(truncated.exception, mb::Exception::IllegalValue);
    EXPECT_TRUE(board.calls.empty());
    // A well-formed request leaves the connection open.
    EXPECT_FALSE(mb::handle(adu(1, pdu(mb::kReadHolding, {0, 1})), {}, board).close_after);
}

TEST(ModbusWriteList, OddOrOutOfMapAddressesAreNotAllowed) {
    // 101h is odd and F04h is register 782h, past the map, so only F02h (register 781h) and 0
    // (register 0) remain.
    const mb::Settings s = writable({0x101, 0xF04, 0xF02, 0});
    EXPECT_TRUE(s.writable.test(0));
    EXPECT_TRUE(s.writable.test(0x781));
    EXPECT_EQ(s.writable.count(), 2u);
}

}  // namespace
