// The control channel of a running emulator: a Unix socket through which tests and the
// `zeb-sim-run ctl` command drive the emulated boards.
#pragma once

#include <string>
#include <string_view>
#include <thread>

#include "zebsim/testbed.hpp"
#include <zebcommon/unique_fd.h>

namespace zebsim {

using zeb::UniqueFd;

// Carries out one request line of the control protocol (see sim/README.md) on the
// testbed and gives the reply line, without its newline: "ok ..." or "error ...".
std::string run_control_command(Testbed& testbed, std::string_view line);

// Serves the control protocol on a Unix stream socket, one request line and one reply
// line at a time per connection, any number of connections, from one thread.
//
// Only the user's own processes get in: the socket lives in a folder of its own with
// mode 0700 (under $XDG_RUNTIME_DIR when set, else $TMPDIR, else /tmp), and a
// connection from a process with another user id (SO_PEERCRED) is closed unanswered.
// The destructor stops the thread and removes the socket and its folder.
class ControlServer {
public:
    static constexpr std::size_t kMaxLine = 64 * 1024;

    explicit ControlServer(Testbed& testbed);
    ~ControlServer();
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

    const std::string& socket_path() const noexcept { return socket_path_; }

private:
    void run();

    Testbed& testbed_;
    std::string folder_;
    std::string socket_path_;
    UniqueFd listener_;
    UniqueFd stop_;
    std::thread thread_;
};

// Client side: sends one request line to the socket at `path` and returns the reply
// line. Throws std::system_error when the socket cannot be reached.
std::string control_request(const std::string& path, std::string_view line);

}  // namespace zebsim
