// The TQ610's memory areas and registers by name, and the register fields the
// tool decodes (the way the editor shows them).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zebcli {

enum class SnapshotPart { None, Ctl, Di, Drc };

struct Area {
    std::string_view name;
    std::uint16_t address;  // first byte
    std::uint16_t words;
    // Which part of an automatic-transfer snapshot holds the same bytes, if any.
    SnapshotPart snapshot = SnapshotPart::None;
};

struct Register {
    std::string_view name;
    std::uint16_t address;
};

// control, do, di, c1 ... c7, drc, regs: in address order.
std::span<const Area> areas();
// The eleven registers in the editor's order: SCR, SSR, HPR, INT0R, INT1R, C1CR,
// C2CR, BCR, CCR(1), CCR(2), CCR(3).
std::span<const Register> registers();

// The area a snapshot part copies.
const Area& area_of(SnapshotPart part);
// By name, ignoring case ("ctl" is accepted for control). `all` is not an area here.
const Area* find_area(std::string_view name);
// The area that holds a word of an area or a register (the registers' area is regs).
const Area& area_holding(std::uint16_t address);
// By name, ignoring case ("CCR1" is accepted for "CCR(1)").
const Register* find_register(std::string_view name);
// "control, do, di, c1 ... c7, drc, regs" for messages.
std::string area_names();

// SSR: only the low byte counts; bit 7 set means the network runs.
inline bool network_running(std::uint16_t ssr) { return (ssr & 0x80u) != 0; }

// BCR's speed, duplex and LF fields.
struct BcrFields {
    std::string_view speed;  // "EXC", "3Mbps", "6Mbps", "12Mbps"
    bool full_duplex;
    unsigned lf;  // 0 normal, 1 to 7 a warning
};
BcrFields decode_bcr(std::uint16_t bcr);

inline constexpr std::uint16_t kSsrAddress = 0x582;
inline constexpr std::uint16_t kBcrAddress = 0x58E;

}  // namespace zebcli
