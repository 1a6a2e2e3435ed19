// The ports library's insides: what the exported functions of ports_api.cpp wrap.
// The pure parts (choosing a board, the words for a failure) are in port_words.cpp and
// tested directly; the platform's parts are in ports_posix.cpp and ports_win32.cpp.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <zebcommon/board_url.h>

#include "discovery.h"
#include "tcp_connect.h"

namespace zeb::ports {

enum class PortState { Usable, Gone, PermissionDenied, Busy, Failed, NotAnswering };

struct Holder {
    int pid = 0;
    std::string name;  // the process's command name
};

struct Access {  // Linux
    bool exists = false;
    std::string owner, group;            // names (numbers when unknown)
    unsigned mode = 0;                   // permission bits
    std::vector<std::string> acl_users;  // users the port's ACL names (as udev's uaccess adds)
    bool user_in_group = false;          // this process has the port's group
    bool account_in_group = false;       // the account has it (it may need a new login)
};

struct Check {
    PortState state = PortState::Failed;
    std::string error;  // the system's words for a failed open
    Access access;
    std::vector<Holder> holders;
    bool holders_complete = true;  // false when other users' processes could not be looked at
    bool held_here = false;        // this process has the port open
};

struct UnportedDevice {
    std::string id, driver, device_class, name;
};

// --- platform (ports_posix.cpp, ports_win32.cpp)

// Opens the port for a moment as the board library does and looks at it.
Check check_port(const std::string& node);
// Whether a --board value is a device path rather than a serial number.
bool names_path(const std::string& selector);
// Whether two paths lead to the same device (a link and its target).
bool same_device(const std::string& a, const std::string& b);
// Whether the handle just opened for board `index` holds `node`.
bool opened_port_is(int index, const std::string& node);
// The current user's name.
std::string user_name();
// USB devices with the board's identifiers and no port; nullopt when they cannot be listed.
std::optional<std::vector<UnportedDevice>> list_unported(const std::vector<BoardPort>& boards);
// Why a network board's connection failed: its host resolved and its server connected
// to for a moment. Gone: the host is unknown or nothing serves it; Busy: the server
// closed the connection (it serves another client); Usable: it kept the connection;
// Failed: otherwise.
struct NetworkFailure {
    PortState state = PortState::Failed;
    std::string words;
};
NetworkFailure network_failure(const BoardUrl& url);
// "COM5" for "\\.\COM5" (Windows); the node itself elsewhere.
std::string short_port_name(const std::string& node);

// --- pure (port_words.cpp)

// A failed connect step (tcp_connect.h) as a network board's diagnosis: gone when the
// host is unknown or nothing serves the port, failed otherwise; nullopt when it connected.
std::optional<NetworkFailure> connect_failed(ConnectFailure failure, const std::string& words);

// The outcome of matching a selector against the listed boards.
struct Choice {
    enum Outcome { Found, NoMatch, BadArgument } outcome = NoMatch;
    std::size_t index = 0;
    std::string words;  // NoMatch, BadArgument: what is wrong, naming the attached boards
};
// The board `selector` names among `boards`: an index (up to 255), a path (as
// `is_path` says, matched exactly or through `same`) or a USB serial number.
Choice choose(const std::string& selector, const std::vector<BoardPort>& boards, bool is_path,
              const std::function<bool(const std::string&, const std::string&)>& same);

// Why board `label` at `node` failed to open, from a port check, with what to do.
// `user` is the current user's name; `windows` picks Windows's words.
std::string failure_words(const std::string& label, const std::string& node, const Check& check,
                          const std::string& user, bool windows);
// Why a board that was opened confirms nothing: unplugged when it is no longer listed.
std::string silence_words(const std::string& label, const std::string& node, bool listed);

}  // namespace zeb::ports
