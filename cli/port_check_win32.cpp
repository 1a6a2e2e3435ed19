// Port checks through CreateFile (Windows). Who holds a port Windows tells only to
// administrators (through the handle tables), so a busy port's holder stays unnamed.
#include <windows.h>

#include <algorithm>
#include <cctype>

#include "discovery.h"
#include "port_check.h"
#include "system_words_win32.h"
#include <zebcommon/unique_handle.h>

namespace zebcli {

namespace {

// "\\.\COM5", "COM5" and "com5" name the same port: "COM5". Empty when `path`
// names no COM port.
std::string port_name(std::string path) {
    for (const char* prefix : {"\\\\.\\", "//./"})
        if (path.rfind(prefix, 0) == 0) path.erase(0, 4);
    std::transform(path.begin(), path.end(), path.begin(), [](unsigned char c) { return std::toupper(c); });
    if (path.size() < 4 || path.compare(0, 3, "COM") != 0 ||
        path.find_first_not_of("0123456789", 3) != std::string::npos || path[3] == '0')
        return {};
    return path;
}

}  // namespace

bool names_port(const std::string& selector) {
    return !port_name(selector).empty() || selector.rfind("\\\\", 0) == 0;
}

bool same_device(const std::string& a, const std::string& b) {
    const std::string name = port_name(a);
    return !name.empty() && name == port_name(b);
}

bool opened_port_is(int index, const std::string& device_node) {
    const auto boards = zeb::list_boards();
    return !boards || (index >= 0 && static_cast<std::size_t>(index) < boards->size() &&
                       (*boards)[static_cast<std::size_t>(index)].device_node == device_node);
}

std::string user_name() {
    char name[256 + 1];
    DWORD size = sizeof name;
    return GetUserNameA(name, &size) ? std::string(name) : std::string("?");
}

PortCheck check_port(const std::string& device_node) {
    PortCheck check;
    check.holders_complete = false;
    // As the library opens it: read and write, no sharing, overlapped.
    zeb::UniqueHandle port(CreateFileA(device_node.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_OVERLAPPED, nullptr));
    if (port.valid()) {
        check.state = PortState::Usable;
        check.access.exists = true;
        return check;
    }
    const DWORD error = GetLastError();
    check.error = system_words(error);
    switch (error) {
    // A COM port has no per-user rights to speak of: a refusal means another
    // program has it open.
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION: check.state = PortState::Busy; break;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_NOT_READY: check.state = PortState::Gone; break;
    default: check.state = PortState::Failed; break;
    }
    check.access.exists = check.state != PortState::Gone;
    return check;
}

std::string open_failure_words(const std::string& label, const std::string& device_node, const PortCheck& check) {
    const std::string port = label + " (" + device_node + ")";
    switch (check.state) {
    case PortState::Gone: return port + " was unplugged";
    case PortState::Busy:
        return port + " is held by another program (Windows names it only to administrators): close the program that "
                      "uses " +
               port_name(device_node) + " or use another board";
    case PortState::Usable: return port + " could not be set up as a serial port; run `zeb doctor`";
    case PortState::PermissionDenied:
    case PortState::Failed: break;
    }
    return port + " could not be opened: " + check.error + "; run `zeb doctor`";
}

}  // namespace zebcli
