// The ports library on Windows: port checks through CreateFile, devices through the
// setup service. Who holds a port Windows tells only to administrators (through the
// handle tables), so a busy port's holder stays unnamed.
#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <cctype>

#include <zebcommon/system_words_win32.h>
#include <zebcommon/unique_handle.h>

#include "ports.h"
#include "win32/board_id_devices.h"
#include "win32/tcp_connect_win32.h"

namespace zeb::ports {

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

bool names_path(const std::string& selector) {
    return !port_name(selector).empty() || selector.rfind("\\\\", 0) == 0;
}

bool same_device(const std::string& a, const std::string& b) {
    const std::string name = port_name(a);
    return !name.empty() && name == port_name(b);
}

bool opened_port_is(int index, const std::string& node) {
    // Best effort: a listing made after the open still puts the node at the index. A
    // board swapped out and in again within the gap goes unnoticed.
    const auto boards = list_boards();
    return !boards || (index >= 0 && static_cast<std::size_t>(index) < boards->size() &&
                       (*boards)[static_cast<std::size_t>(index)].device_node == node);
}

std::string user_name() {
    char name[256 + 1];
    DWORD size = sizeof name;
    return GetUserNameA(name, &size) ? std::string(name) : std::string("?");
}

std::string short_port_name(const std::string& node) {
    const std::string name = port_name(node);
    return name.empty() ? node : name;
}

Check check_port(const std::string& node) {
    Check check;
    check.holders_complete = false;
    // As the library opens it: read and write, no sharing, overlapped.
    const UniqueHandle port(CreateFileA(node.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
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

std::optional<std::vector<UnportedDevice>> list_unported(const std::vector<BoardPort>& /*boards*/) {
    const auto devices = list_board_id_devices();
    if (!devices) return std::nullopt;
    std::vector<UnportedDevice> out;
    for (const BoardIdDevice& d : *devices)
        if (!d.board) out.push_back({d.instance_id, d.service, d.device_class, d.friendly_name});
    return out;
}

NetworkFailure network_failure(const BoardUrl& url) {
    const TcpConnection connection = connect_tcp(url.host, url.port);
    if (auto failed = connect_failed(connection.failure, connection.words)) return *failed;
    // Asked after an open failed: a server that takes connections dropped that one.
    return {PortState::Busy, "the server at " + url.host + ":" + std::to_string(url.port) +
                                 " takes connections but dropped this one: it may serve another client already"};
}

}  // namespace zeb::ports
