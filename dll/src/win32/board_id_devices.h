// The setup service's devices that carry the board's vendor and product tokens,
// boards or not: list_boards() takes the boards among them, and the ports library
// lists the rest (ZebPortListUnported), from which zeb doctor tells why a board on USB
// has no port.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "discovery.h"

namespace zeb {

struct BoardIdDevice {
    std::string instance_id;
    std::string service;        // the driver's service; empty when none is installed
    std::string device_class;   // e.g. Ports
    std::string friendly_name;  // e.g. "USB Serial Device (COM5)"
    unsigned port = 0;          // the n of "(COMn)"; 0 when the name has none
    std::string serial;         // the USB serial number; empty when unknown
    bool board = false;         // driven by usbser, of class Ports, with a port: a board
};

// The present USB devices with the board's tokens, in enumeration order. nullopt
// when the device list is unavailable; "No HDEVINFO available for USB" has then been
// printed to standard output.
std::optional<std::vector<BoardIdDevice>> list_board_id_devices();

}  // namespace zeb
