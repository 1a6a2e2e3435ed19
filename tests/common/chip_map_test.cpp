// The chip map (common/chip_map/chip_map.json), which zeb, the editor and the Python
// module take the chip's facts from, against the emulator's own constants and the
// library's public macros. Those keep their own numbers on purpose: they stand in for the
// chip, so a wrong map fails here instead of passing every other test.
#include <gtest/gtest.h>

#include <cstddef>
#include <string_view>

#include <zebb610usb.h>
#include <zebcommon/chip_map.h>

#include "zebsim/chip.hpp"

namespace {

namespace map = zeb::chip_map;
using zebsim::Chip;

TEST(ChipMap, LastWordAndBlockEndAreTheLibrarysAndTheEmulators)
{
    EXPECT_EQ(map::kLastWordAddress, ZEB_LAST_WORD_ADDRESS);
    EXPECT_EQ(map::kLastWordAddress, Chip::kLastAddress);
    EXPECT_EQ(map::kLastWordAddress, Chip::kBoardId);
    EXPECT_EQ(map::kBlockEnd, ZEB_BLOCK_LIMIT);
}

TEST(ChipMap, AreasAndRegistersAreTheEmulators)
{
    const struct {
        std::string_view name;
        std::uint16_t address;
    } areas[] = {{"control", Chip::kCtlArea}, {"do", Chip::kDoArea}, {"di", Chip::kDiArea}, {"drc", Chip::kDrcArea}};
    for (const auto& a : areas) {
        const map::AreaEntry* entry = map::find_area(a.name);
        ASSERT_NE(entry, nullptr) << a.name;
        EXPECT_EQ(entry->address, a.address) << a.name;
        EXPECT_EQ(2u * entry->words, Chip::kAreaBytes) << a.name;
    }
    std::size_t snapshot_bytes = 0;
    for (const auto& a : map::kAreas)
        if (!a.snapshot.empty()) snapshot_bytes += 2u * a.words;
    EXPECT_EQ(snapshot_bytes, Chip::kSnapshotBytes);

    const struct {
        std::string_view name;
        std::uint16_t address;
    } registers[] = {{"SCR", Chip::kScr}, {"SSR", Chip::kSsr}, {"BCR", Chip::kBcr}};
    for (const auto& r : registers) {
        const map::RegisterEntry* entry = map::find_register(r.name);
        ASSERT_NE(entry, nullptr) << r.name;
        EXPECT_EQ(entry->address, r.address) << r.name;
    }
}

// The areas the emulator has no constant for (C1 to C7, the registers) are held by the
// map's own shape: areas follow each other without a gap or an overlap, below the block
// end, and every register lies in the register area.
TEST(ChipMap, AreasTileTheBlockWordsAndHoldTheRegisters)
{
    std::uint32_t next = 0;
    for (const auto& a : map::kAreas) {
        EXPECT_EQ(a.address, next) << a.name;
        next = a.address + 2u * a.words;
    }
    EXPECT_LE(next, map::kBlockEnd);
    const map::AreaEntry& regs = map::area("regs");
    for (const auto& r : map::kRegisters) {
        EXPECT_GE(r.address, regs.address) << r.name;
        EXPECT_LT(r.address, regs.address + 2u * regs.words) << r.name;
    }
}

}  // namespace
