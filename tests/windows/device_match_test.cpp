// The text rules that tell a board among the setup service's devices. (The
// service itself hands out instance identifiers in upper case under Wine, so the
// case rule is checked here.)
#include <gtest/gtest.h>

#include "device_match.h"

namespace {

TEST(DeviceMatch, InstanceIdentifiers) {
    const struct {
        const char* id;
        bool board;
    } cases[] = {
        {"USB\\VID_5E1A&PID_A610\\ZEB0001", true},
        {"USB\\VID_5E1A&PID_A610&MI_00\\6&1234&0&0000", true},
        {"USB#VID_5E1A&PID_A610#ZEB0001", true},
        {"USB\\vid_5e1a&pid_a610\\ZEB0001", false},
        {"USB\\VID_5E1A&PID_A6100\\ZEB0001", false},
        {"USB\\VID_5E1AX&PID_A610\\ZEB0001", false},
        {"USB\\VID_5E1A\\ZEB0001", false},
        {"USB\\VID_5E1A&PID_A610\\VID_0000", false},  // the last vendor token counts
        {"USB\\VID_0000&PID_0000\\VID_5E1A&PID_A610", true},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(zeb::board_instance_id(c.id), c.board) << c.id;
}

TEST(DeviceMatch, PortNumbers) {
    const struct {
        const char* name;
        unsigned port;
    } cases[] = {
        {"USB Serial Device (COM7)", 7},
        {"USB Serial Device (COM  12)", 12},
        {"Board (COM255) (COM3)", 255},
        {"Board (COM300)", 300},  // kept whole: never taken for another port
        {"(COM7)", 0},
        {"USB Serial Device (COM)", 0},
        {"USB Serial Device (COMx)", 0},
        {"USB Serial Device COM7", 0},
        {"Board (COM99999999)", 0},
        {"", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(zeb::port_number(c.name), c.port) << c.name;
}

TEST(DeviceMatch, SerialNumbers) {
    const struct {
        const char* id;
        const char* serial;
    } cases[] = {
        {"USB\\VID_5E1A&PID_A610\\ZEB0001", "ZEB0001"},
        {"USB\\VID_5E1A&PID_A610\\5&1A2B3C&0&2", ""},        // made up: the device has none
        {"USB\\VID_5E1A&PID_A610&MI_00\\ZEB0001", ""},       // an interface: the parent has it
        {"USB\\VID_5E1A&PID_A610\\", ""},
        {"USB\\VID_5E1A&PID_A610", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(zeb::serial_number(c.id), c.serial) << c.id;
}

}  // namespace
