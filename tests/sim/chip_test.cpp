/*
 * Unit tests for Chip alone: the word memory and its byte view, the address checks, the board
 * number register, the SCR/SSR pair that starts and shows the network, what tick() writes while
 * the network runs, and the byte layout snapshot_areas() returns. Each test builds a fresh Chip,
 * so no state carries from one test to the next.
 */
#include <gtest/gtest.h>

#include <array>
#include <stdexcept>

#include "zebsim/chip.hpp"

namespace {

using zebsim::Chip;

TEST(Chip, WordsAndBlocksShareOneLittleEndianMemory) {
    Chip chip;
    chip.write_word(0x0010, 0x1122);
    chip.write_word(0x0012, 0x3344);
    std::array<std::uint8_t, 4> bytes{};
    chip.read_bytes(0x0010, bytes);
    // Little-endian: word 0x1122 at 0x0010 is stored as 0x22 then 0x11, and the next word follows
    // directly at 0x0012.
    EXPECT_EQ(bytes, (std::array<std::uint8_t, 4>{0x22, 0x11, 0x44, 0x33}));

    const std::array<std::uint8_t, 2> in{0xCD, 0xAB};
    chip.write_bytes(0x07FE, in);
    EXPECT_EQ(chip.read_word(0x07FE), 0xABCD);
    chip.write_word(0x0EFE, 0xBEEF);
    EXPECT_EQ(chip.read_word(0x0EFE), 0xBEEF);
}

TEST(Chip, RejectsAddressesOutsideTheWordMemory) {
    Chip chip;
    // Word access needs an even address, so 0x0001 is refused outright rather than rounded down.
    EXPECT_THROW((void)chip.read_word(0x0001), std::out_of_range);
    // 0x0F02 is the last valid word, so 0x0F04 is past the end for reads and writes alike.
    EXPECT_THROW((void)chip.read_word(0x0F04), std::out_of_range);
    EXPECT_THROW(chip.write_word(0x0F04, 1), std::out_of_range);
    std::array<std::uint8_t, 4> bytes{};
    // Four bytes from 0x0F02 would run past the last word, so the whole block is refused, not cut
    // short.
    EXPECT_THROW(chip.read_bytes(0x0F02, bytes), std::out_of_range);
    std::array<std::uint8_t, 3> odd{};
    EXPECT_THROW(chip.read_bytes(0x0000, odd), std::out_of_range);
    EXPECT_NO_THROW((void)chip.read_word(0x0F02));
}

TEST(Chip, BoardNumberSitsInTheLowBitsOfF02AndSurvivesWrites) {
    for (unsigned n = 0; n < 4; ++n) {
        Chip chip(n);
        EXPECT_EQ(chip.read_word(Chip::kBoardId), n);
        chip.write_word(Chip::kBoardId, 0x1234);
        // Only the two low bits are held: for n = 2, writing 0x1234 reads back (0x1234 & ~3) | 2 =
        // 0x1236.
        EXPECT_EQ(chip.read_word(Chip::kBoardId), (0x1234 & ~3u) | n);
    }
}

TEST(Chip, ScrStartsAndStopsTheNetworkAndSsrShowsIt) {
    Chip chip;
    chip.write_word(Chip::kBcr, 0x0013);
    EXPECT_FALSE(chip.network_running());
    // Writing BCR alone does not start the network.
    EXPECT_EQ(chip.read_word(Chip::kSsr) & 0x80, 0);

    chip.write_word(Chip::kScr, 0x0001);
    EXPECT_TRUE(chip.network_running());
    EXPECT_EQ(chip.read_word(Chip::kSsr) & 0x80, 0x80);

    // The run bit of SSR is status: writing SSR cannot change it.
    chip.write_word(Chip::kSsr, 0x0000);
    // Writing 0 still reads back 0x0080, because bit 7 follows the network and not the write.
    EXPECT_EQ(chip.read_word(Chip::kSsr), 0x0080);

    chip.write_word(Chip::kScr, 0x0000);
    EXPECT_FALSE(chip.network_running());
    EXPECT_EQ(chip.read_word(Chip::kSsr) & 0x80, 0);
    chip.write_word(Chip::kSsr, 0x00FF);
    // Once stopped, the other SSR bits take the write while bit 7 stays clear: 0x00FF reads back
    // as 0x007F.
    EXPECT_EQ(chip.read_word(Chip::kSsr), 0x007F);
    EXPECT_EQ(chip.read_word(Chip::kBcr), 0x0013);
}

TEST(Chip, RunningNetworkMovesDiAndDrcOnlyWhileRunning) {
    Chip chip;
    chip.write_word(0x0100, 0xAAAA);
    chip.write_word(0x0080, 0x5555);  // Do area: host data, never touched by the model
    chip.write_word(Chip::kBcr, 0x0013);
    chip.tick();
    EXPECT_EQ(chip.read_word(0x0100), 0xAAAA) << "a stopped network changes nothing";

    chip.write_word(Chip::kScr, 1);
    chip.tick();
    chip.tick();
    EXPECT_EQ(chip.cycles(), 2u);
    EXPECT_EQ(chip.read_word(0x0100), 2);       // Di word 0 = cycle
    // At cycle 2 the tested words are Di[0] = 2, Di[63] = 65, DRC[0] = 2 and DRC[63] = 128, while
    // Do and BCR keep their host values.
    EXPECT_EQ(chip.read_word(0x017E), 2 + 63);  // Di word 63 = cycle + 63
    EXPECT_EQ(chip.read_word(0x0500), 2);       // DRC word 0 = cycle
    EXPECT_EQ(chip.read_word(0x057E), 2 * 64);  // DRC word 63 = cycle * 64
    EXPECT_EQ(chip.read_word(0x0080), 0x5555);
    EXPECT_EQ(chip.read_word(Chip::kBcr), 0x0013);

    chip.write_word(Chip::kScr, 0);
    const auto before = chip.snapshot_areas();
    chip.tick();
    // A stopped network must leave all three snapshot areas byte for byte unchanged.
    EXPECT_EQ(chip.snapshot_areas(), before);
}

TEST(Chip, SnapshotAreasAreControlDiAndDrcInOrder) {
    Chip chip;
    chip.write_word(0x0000, 0x0201);
    chip.write_word(0x007E, 0x7F7E);
    chip.write_word(0x0100, 0x8180);
    chip.write_word(0x0500, 0x0100 | 0xFF);
    chip.write_word(0x057E, 0xABCD);
    chip.write_word(0x0080, 0x9999);  // Do is not part of a snapshot
    // Bytes 0..127 are the control area 0x0000..0x007F, bytes 128..255 the Di area from 0x0100,
    // and bytes 256..383 the DRC area from 0x0500, each little-endian.
    const auto s = chip.snapshot_areas();
    EXPECT_EQ(s[0], 0x01);
    EXPECT_EQ(s[1], 0x02);
    EXPECT_EQ(s[126], 0x7E);
    EXPECT_EQ(s[127], 0x7F);
    EXPECT_EQ(s[128], 0x80);
    EXPECT_EQ(s[129], 0x81);
    // 0x0100 | 0xFF = 0x01FF, stored as FF then 01.
    EXPECT_EQ(s[256], 0xFF);
    EXPECT_EQ(s[257], 0x01);
    EXPECT_EQ(s[382], 0xCD);
    EXPECT_EQ(s[383], 0xAB);
}

}  // namespace
