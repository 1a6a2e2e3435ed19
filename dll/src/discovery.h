// Finding ZEB-U610 boards among the system's serial ports.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zeb {

inline constexpr unsigned kBoardVendorId = 0x5E1A;
inline constexpr unsigned kBoardProductId = 0xA610;

// One attached board as the system presents it.
struct BoardPort {
    std::string device_node;  // e.g. /dev/ttyACM0
    std::string serial;       // the USB serial number, empty when the device has none
    std::string stable_path;  // Linux: its /dev/serial/by-id/ link; Windows: the instance identifier
    std::string driver;       // cdc_acm, usbser
    std::string location;     // Linux: the USB device's name (bus-port)
    std::string identity;     // changes when the board is unplugged and comes back (Linux)
    std::string name;         // Windows: the friendly name, "USB Serial Device (COM5)"
    bool network = false;     // a board on another PC: device_node is its URL (from ZEB_BOARDS)
};

// The attached boards in the platform's stable enumeration order (board index =
// position). nullopt when the device list is unavailable; the notice for that case
// has then been printed to standard output.
std::optional<std::vector<BoardPort>> list_boards();

}  // namespace zeb
