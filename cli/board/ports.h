// The attached boards and why a port does not open, through the ports library
// (zebb610usb_ports.h): a C++ view of its C functions for zeb.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "zebb610usb_ports.h"

namespace zebcli {

// One attached board (zeb list, --board, zeb doctor).
struct ListedBoard {
    int index = 0;
    std::string device_node;
    std::string stable_path;  // Linux: /dev/serial/by-id/...; Windows: the instance identifier
    std::string serial;
    std::string driver;
    std::string name;  // Windows: the friendly name
    bool network = false;  // a board of ZEB_BOARDS: device_node is its URL
};

// The attached boards in the library's order; nullopt when the device list is unavailable.
std::optional<std::vector<ListedBoard>> list_boards();

// A USB device with the board's identifiers that has no port.
struct UnportedDevice {
    std::string id, driver, device_class, name;
};
std::optional<std::vector<UnportedDevice>> list_unported();

// The board a --board value names. Found: `board` is set. Otherwise `error` says why
// (ZEB_PORT_ERR_NO_MATCH: no attached board matches; ZEB_PORT_ERR_ARGUMENT: a bad
// value; ZEB_PORT_ERR_NO_LIST), in `words`.
struct FoundBoard {
    std::optional<ListedBoard> board;
    int error = ZEB_PORT_OK;
    std::string words;
};
FoundBoard find_board(const std::string& selector);

// The outcome of a port check, in the order of the ports library's ZEB_PORT_* codes.
enum class PortState { Usable, Gone, PermissionDenied, Busy, Failed };

struct PortHolder {
    int pid = 0;
    std::string name;  // the process's command name
};

struct PortAccess {  // Linux
    bool exists = false;
    std::string owner, group;
    unsigned mode = 0;
    std::vector<std::string> acl_users;
    bool user_in_group = false;
    bool account_in_group = false;
};

struct PortCheck {
    PortState state = PortState::Failed;
    std::string error;  // the system's words for Failed
    PortAccess access;
    std::vector<PortHolder> holders;
    bool holders_complete = true;
};

// Opens the port for a moment as the library does and looks at it.
PortCheck check_port(const std::string& device_node);

// Whether the handle just opened for board `index` holds `device_node`.
bool opened_port_is(int index, const std::string& device_node);

// "board 0 (/dev/ttyACM0) ...": why the port of board `index` failed to open, in words,
// with what to do (from a check made now).
std::string open_failure_words(int index, const std::string& device_node);

}  // namespace zebcli
