// Which devices the library takes for boards, through the device setup service
// under Wine. Devices are made up in the registry; nothing is opened, so no port
// is needed.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "registered_device.h"
#include "zebb610usb.h"

namespace {

using zebtest::board_entry;
using zebtest::DeviceEntry;
using zebtest::RegisteredDevice;

// The devices vector keeps each made-up registry key alive while ZebCountDevice runs. The keys are
// deleted when the vector goes out of scope on return, so the next call starts from an empty
// registry.
int32_t count_with(const std::vector<DeviceEntry>& entries) {
    std::vector<std::unique_ptr<RegisteredDevice>> devices;
    for (const DeviceEntry& e : entries) devices.push_back(std::make_unique<RegisteredDevice>(e));
    return ZebCountDevice();
}

TEST(Discovery, OnlyBoardsAreCounted) {
    const DeviceEntry board = board_entry("ZEB0001", 7);
    const struct {
        const char* what;
        DeviceEntry entry;
    } decoys[] = {
        {"another vendor", {"VID_1234&PID_A610", "D1", "usbser", "Ports", "USB Serial Device (COM8)"}},
        {"another product", {"VID_5E1A&PID_A611", "D2", "usbser", "Ports", "USB Serial Device (COM8)"}},
        {"product token longer", {"VID_5E1A&PID_A6100", "D3", "usbser", "Ports", "USB Serial Device (COM8)"}},
        {"another service", {"VID_5E1A&PID_A610", "D4", "usbccgp", "Ports", "USB Serial Device (COM8)"}},
        {"service differing in case", {"VID_5E1A&PID_A610", "D5", "USBSER", "Ports", "USB Serial Device (COM8)"}},
        {"another class", {"VID_5E1A&PID_A610", "D6", "usbser", "Modem", "USB Serial Device (COM8)"}},
        {"no (COM in the name", {"VID_5E1A&PID_A610", "D7", "usbser", "Ports", "USB Serial Device COM8"}},
        {"name starts with (COM", {"VID_5E1A&PID_A610", "D8", "usbser", "Ports", "(COM8)"}},
        {"no digits behind (COM", {"VID_5E1A&PID_A610", "D9", "usbser", "Ports", "USB Serial Device (COM)"}},
        {"a later vendor token wins", {"VID_5E1A&PID_A610", "VID_0000", "usbser", "Ports", "Port (COM8)"}},
    };
    // Each decoy is counted twice. Alone it must give 0, and beside a real board it must give
    // exactly 1, so a decoy neither counts as a board nor hides one.
    for (const auto& d : decoys) {
        EXPECT_EQ(count_with({d.entry}), 0) << d.what;
        EXPECT_EQ(count_with({board, d.entry}), 1) << d.what;
    }
}

TEST(Discovery, PortNumberMayFollowBlanks) {
    EXPECT_EQ(count_with({{"VID_5E1A&PID_A610", "B1", "usbser", "Ports", "Serial (COM  12)"}}), 1);
}

// Four boards on COM10 to COM13 are counted as 4, and adding a fifth makes ZebCountDevice return
// -1.
TEST(Discovery, FiveOrMoreBoardsCountAsMinusOne) {
    std::vector<DeviceEntry> boards;
    for (unsigned i = 0; i < 4; ++i) boards.push_back(board_entry("ZEB000" + std::to_string(i), 10 + i));
    EXPECT_EQ(count_with(boards), 4);
    boards.push_back(board_entry("ZEB0004", 14));
    EXPECT_EQ(count_with(boards), -1);
    // The keys made inside count_with were deleted when it returned, so the five boards are
    // registered again here for ZebSearchBoard.
    std::vector<std::unique_ptr<RegisteredDevice>> devices;
    for (const DeviceEntry& e : boards) devices.push_back(std::make_unique<RegisteredDevice>(e));
    uint8_t count = 0;
    // The numbers are preset to 1 to 4 so that overwriting all four with 0xFF is visible.
    uint8_t numbers[4] = {1, 2, 3, 4};
    EXPECT_EQ(ZebSearchBoard(&count, numbers), 0);
    EXPECT_EQ(count, 0xFF);
    for (uint8_t n : numbers) EXPECT_EQ(n, 0xFF);
}

TEST(Discovery, NoBoardAtTheIndex) {
    // No device is registered in this case, so index 0 names nothing.
    EXPECT_EQ(ZebOpenHandle(0), ZEB_INVALID_HANDLE);
    EXPECT_EQ(ZebGetLastError(), ZEB_ERR_NO_BOARD);
}

}  // namespace
