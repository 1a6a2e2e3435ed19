// The ports library's listing through the device setup service under Wine: the boards
// in the library's order with their COM port, serial number and instance identifier,
// the devices with the board's identifiers that got no port, and boards by COM port or
// serial number. Devices are made up in the registry; nothing is opened.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "registered_device.h"
#include "zebb610usb.h"
#include "zebb610usb_ports.h"

namespace {

using zebtest::board_entry;
using zebtest::DeviceEntry;
using zebtest::RegisteredDevice;

std::vector<std::unique_ptr<RegisteredDevice>> registered(const std::vector<DeviceEntry>& entries) {
    std::vector<std::unique_ptr<RegisteredDevice>> devices;
    for (const DeviceEntry& e : entries) devices.push_back(std::make_unique<RegisteredDevice>(e));
    return devices;
}

TEST(PortsDiscovery, ListsTheBoardsAsTheLibraryCountsThem) {
    const auto devices = registered({board_entry("ZEB0001", 7), board_entry("ZEB0002", 12),
                                     {"VID_5E1A&PID_A610", "D1", "", "Ports", "USB Serial Device"},
                                     {"VID_1234&PID_A610", "D2", "usbser", "Ports", "USB Serial Device (COM8)"}});
    std::vector<ZebPortBoard> boards(4);
    ASSERT_EQ(ZebPortList(boards.data(), 4), 2);
    ASSERT_EQ(ZebCountDevice(), 2);
    for (int i = 0; i < 2; ++i) {
        const auto& b = boards[static_cast<std::size_t>(i)];
        EXPECT_EQ(b.index, i);
        EXPECT_EQ(b.kind, ZEB_PORT_KIND_DEVICE);
        EXPECT_EQ(std::string(b.driver), "usbser");
    }
    EXPECT_EQ(std::string(boards[0].node), "\\\\.\\COM7");
    EXPECT_EQ(std::string(boards[0].serial), "ZEB0001");
    EXPECT_EQ(std::string(boards[0].stable_path), "USB\\VID_5E1A&PID_A610\\ZEB0001");
    EXPECT_EQ(std::string(boards[0].name), "USB Serial Device (COM7)");
    EXPECT_EQ(std::string(boards[1].node), "\\\\.\\COM12");

    // The device without a driver has no port; the other vendor's is none of ours.
    std::vector<ZebPortDevice> unported(4);
    ASSERT_EQ(ZebPortListUnported(unported.data(), 4), 1);
    EXPECT_EQ(std::string(unported[0].id), "USB\\VID_5E1A&PID_A610\\D1");
    EXPECT_EQ(std::string(unported[0].driver), "");

    struct Case {
        const char* selector;
        int32_t result;
        int32_t index;
    } cases[] = {{"COM12", 1, 1}, {"\\\\.\\com7", 1, 0}, {"ZEB0002", 1, 1}, {"1", 1, 1}, {"COM8", 0, 0}, {"2", 0, 0}};
    for (const Case& c : cases) {
        ZebPortBoard b{};
        EXPECT_EQ(ZebPortFind(c.selector, &b), c.result) << c.selector;
        if (c.result == 1) {
            EXPECT_EQ(b.index, c.index) << c.selector;
        } else {
            EXPECT_EQ(ZebPortGetLastError(), ZEB_PORT_ERR_NO_MATCH) << c.selector;
        }
    }
}

TEST(PortsDiscovery, AGoneComPortIsGone) {
    ZebPortCheck check{};
    ASSERT_EQ(ZebPortCheckNode("\\\\.\\COM199", &check), 1);
    EXPECT_EQ(check.state, ZEB_PORT_GONE);
    // Best effort on Windows: an index no longer listed does not hold the port.
    EXPECT_EQ(ZebPortOpenedIs(0, "\\\\.\\COM199"), 0);
}

}  // namespace
