// Why a board's serial port cannot be opened, found by looking at the port itself:
// the library only says "the port failed to open" (error 2).
#pragma once

#include <string>
#include <vector>

namespace zebcli {

struct PortHolder {
    int pid = 0;
    std::string name;  // the process's command name
};

struct PortAccess {  // Linux
    bool exists = false;
    std::string owner, group;            // names (numbers when unknown)
    unsigned mode = 0;                   // permission bits
    std::vector<std::string> acl_users;  // users the port's ACL names (as udev's uaccess adds)
    bool user_in_group = false;          // this process has the port's group
    bool account_in_group = false;       // the account has it (it may need a new login)
};

enum class PortState {
    Usable,            // opened and locked
    Gone,              // the device node is not there
    PermissionDenied,  // the system refused the open
    Busy,              // another process holds the port
    Failed,            // another error (in `error`)
};

struct PortCheck {
    PortState state = PortState::Failed;
    std::string error;  // the system's words for Failed
    PortAccess access;
    std::vector<PortHolder> holders;
    bool holders_complete = true;  // false when other users' processes could not be looked at
};

// Opens `device_node` for a moment, as the library does (Linux: non-blocking, with
// the exclusive lock; Windows: without sharing), closes it again, and looks at its
// permissions and holders (Linux; Windows names a holder only to administrators).
PortCheck check_port(const std::string& device_node);

// True when a --board value is a device path rather than a serial number: one
// starting with '/' (Linux), or COMn or \\.\COMn (Windows).
bool names_port(const std::string& selector);

// True when both paths lead to the same device (a link such as /dev/serial/by-id/...
// and its target).
bool same_device(const std::string& a, const std::string& b);

// Whether the handle just opened for board `index` holds `device_node`: a board plugged
// in or out between the listing and the open shifts the indices, and the library then
// opens another board. Linux: one of this process's descriptors is that device; where
// /proc cannot be read, true. Windows (best effort): the listing still puts the node at
// `index`.
bool opened_port_is(int index, const std::string& device_node);

// The current user's name.
std::string user_name();

// "board 0 (/dev/ttyACM0) ...": the reason a port failed to open in words, with what
// to do. `label` names the board.
std::string open_failure_words(const std::string& label, const std::string& device_node, const PortCheck& check);

}  // namespace zebcli
