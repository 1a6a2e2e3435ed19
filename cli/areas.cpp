/*
 * Holds the board's memory map as two constant tables, areas and named registers, and answers
 * lookups on them by name, by snapshot part or by address. Name lookups fold both the input and
 * the table names, so case and parentheses do not matter. The lookups by part and by address
 * dereference what they find without a check, so the caller must pass a value some area has.
 * decode_bcr splits a BCR value into its speed, flag and three-bit field.
 */
#include "areas.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace zebcli {

namespace {

// Each area spans 2·words bytes, so the areas are contiguous. For example, control covers 0x000 to
// 0x07F and do begins at 0x080. regs covers only 22 bytes, 0x580 to 0x595.
constexpr std::array kAreas{
    Area{"control", 0x000, 64, SnapshotPart::Ctl},
    Area{"do", 0x080, 64},
    Area{"di", 0x100, 64, SnapshotPart::Di},
    Area{"c1", 0x180, 64},
    Area{"c2", 0x200, 64},
    Area{"c3", 0x280, 64},
    Area{"c4", 0x300, 64},
    Area{"c5", 0x380, 64},
    Area{"c6", 0x400, 64},
    Area{"c7", 0x480, 64},
    Area{"drc", 0x500, 64, SnapshotPart::Drc},
    Area{"regs", 0x580, 11},
};

// Eleven registers, two bytes apart, filling the eleven words of regs.
constexpr std::array kRegisters{
    Register{"SCR", 0x580},    Register{"SSR", 0x582},    Register{"HPR", 0x584},    Register{"INT0R", 0x586},
    Register{"INT1R", 0x588},  Register{"C1CR", 0x58A},   Register{"C2CR", 0x58C},   Register{"BCR", 0x58E},
    Register{"CCR(1)", 0x590}, Register{"CCR(2)", 0x592}, Register{"CCR(3)", 0x594},
};

// Lower case without parentheses, so that "CCR(1)", "ccr1" and "Ccr(1)" meet.
std::string folded(std::string_view text) {
    std::string out;
    for (char c : text)
        if (c != '(' && c != ')') out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    return out;
}

}  // namespace

std::span<const Area> areas() { return kAreas; }
std::span<const Register> registers() { return kRegisters; }

const Area& area_of(SnapshotPart part) {
    return *std::find_if(kAreas.begin(), kAreas.end(), [&](const Area& a) { return a.snapshot == part; });
}

const Area* find_area(std::string_view name) {
    std::string key = folded(name);
    // The table names are stored in lower case, so only the folded input needs comparing. "ctl",
    // "CTL" and "Ctl" all become control.
    if (key == "ctl") key = "control";
    const auto it = std::find_if(kAreas.begin(), kAreas.end(), [&](const Area& a) { return a.name == key; });
    return it == kAreas.end() ? nullptr : &*it;
}

const Area& area_holding(std::uint16_t address) {
    return *std::find_if(kAreas.begin(), kAreas.end(),
                         [&](const Area& a) { return address >= a.address && address < a.address + 2u * a.words; });
}

const Register* find_register(std::string_view name) {
    const std::string key = folded(name);
    const auto it =
        std::find_if(kRegisters.begin(), kRegisters.end(), [&](const Register& r) { return folded(r.name) == key; });
    return it == kRegisters.end() ? nullptr : &*it;
}

std::string area_names() {
    std::string out;
    for (const Area& a : kAreas) {
        if (!out.empty()) out += ", ";
        out += a.name;
    }
    return out;
}

BcrFields decode_bcr(std::uint16_t bcr) {
    static constexpr std::array<std::string_view, 4> kSpeeds{"EXC", "3Mbps", "6Mbps", "12Mbps"};
    // Bits 0–1 index the speed names, bit 4 gives the flag and bits 8–10 give the last field. For
    // example, 0x0213 gives "12Mbps", true and 2.
    return {kSpeeds[bcr & 3u], (bcr & 0x10u) != 0, (bcr >> 8) & 7u};
}

}  // namespace zebcli
