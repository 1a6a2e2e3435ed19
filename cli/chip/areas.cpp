/*
 * Builds compile-time copies of the shared chip map's area and register tables in the tool's own
 * Area and Register types, and answers lookups on them. Name lookups go through the chip map's own
 * finders and turn the entry they return into the same index in the copied table. The two tables
 * must therefore keep the same size and order, and the copy loops take their sizes from the chip
 * map for that reason. Lookups by snapshot part or by address scan the copied areas in table
 * order.
 */
#include "areas.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <iterator>

#include <zebcommon/chip_map.h>

namespace zebcli {

namespace {

// Maps the chip map's snapshot text to the enum; any other text, an empty one included, gives
// None.
constexpr SnapshotPart snapshot_part(std::string_view name) {
    if (name == "ctl") return SnapshotPart::Ctl;
    if (name == "di") return SnapshotPart::Di;
    if (name == "drc") return SnapshotPart::Drc;
    return SnapshotPart::None;
}

// The chip map's tables in the tool's types.
constexpr auto kAreas = [] {
    std::array<Area, std::size(zeb::chip_map::kAreas)> out{};
    for (std::size_t i = 0; i < out.size(); ++i) {
        const auto& a = zeb::chip_map::kAreas[i];
        out[i] = Area{a.name, a.address, a.words, snapshot_part(a.snapshot)};
    }
    return out;
}();

constexpr auto kRegisters = [] {
    std::array<Register, std::size(zeb::chip_map::kRegisters)> out{};
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = Register{zeb::chip_map::kRegisters[i].name, zeb::chip_map::kRegisters[i].address};
    return out;
}();

}  // namespace

std::span<const Area> areas() { return kAreas; }
std::span<const Register> registers() { return kRegisters; }

const Area& area_of(SnapshotPart part) {
    // Precondition: some area carries `part`, since the match is dereferenced unchecked; the first
    // such area in table order is returned.
    return *std::find_if(kAreas.begin(), kAreas.end(), [&](const Area& a) { return a.snapshot == part; });
}

const Area* find_area(std::string_view name) {
    const auto* entry = zeb::chip_map::find_area(name);
    // The entry's offset from the start of the chip map's table is the index of its copy, so the
    // fourth chip map area gives kAreas[3].
    return entry == nullptr ? nullptr : &kAreas[static_cast<std::size_t>(entry - std::begin(zeb::chip_map::kAreas))];
}

const Area& area_holding(std::uint16_t address) {
    // An area spans 2 * words bytes from its first byte: an area at 0x100 with 4 words holds 0x100
    // through 0x107, and 0x108 falls to the next area; the address must lie in some area.
    return *std::find_if(kAreas.begin(), kAreas.end(),
                         [&](const Area& a) { return address >= a.address && address < a.address + 2u * a.words; });
}

const Register* find_register(std::string_view name) {
    const auto* entry = zeb::chip_map::find_register(name);
    return entry == nullptr ? nullptr
                            : &kRegisters[static_cast<std::size_t>(entry - std::begin(zeb::chip_map::kRegisters))];
}

std::string area_names() { return zeb::chip_map::area_names(); }

BcrFields decode_bcr(std::uint16_t bcr) {
    static constexpr std::array<std::string_view, 4> kSpeeds{"EXC", "3Mbps", "6Mbps", "12Mbps"};
    // Bits 0-1 pick the speed, bit 4 is full duplex and bits 8-10 are LF: 0x0112 gives "6Mbps",
    // full duplex, LF 1.
    return {kSpeeds[bcr & 3u], (bcr & 0x10u) != 0, (bcr >> 8) & 7u};
}

}  // namespace zebcli
