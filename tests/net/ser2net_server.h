// A real ser2net in front of an emulated board's terminal, on a free loopback port,
// for the tests and the benchmark of network boards.
#pragma once

#include <string>

namespace zebtest {

class Ser2netServer {
public:
    enum class Kind { Rfc2217, RawTcp };
    // Serves `device` (a terminal's path) on 127.0.0.1 and waits until it accepts.
    // Without `nodelay` it is set up as someone else may have (ser2net's default:
    // Nagle's rule on); with it, as zeb share writes it. Throws std::runtime_error
    // when ser2net cannot be started.
    Ser2netServer(std::string device, Kind kind, bool nodelay = false);
    ~Ser2netServer();
    Ser2netServer(const Ser2netServer&) = delete;
    Ser2netServer& operator=(const Ser2netServer&) = delete;

    // The board URL that reaches it, with `query` (e.g. "?wait_ms=80") appended.
    std::string url(const std::string& query = "") const;
    int port() const { return port_; }
    // Ends ser2net at once (as a crash would), and starts it again on the same port.
    void kill();
    void restart();

private:
    void start();
    std::string device_;
    Kind kind_;
    bool nodelay_;
    int port_ = 0;
    std::string config_path_;
    int pid_ = -1;
};

// The real terminal behind an emulated board's device node: ser2net runs outside
// the umockdev preload (its line set-up asks for ioctls that the preload does not
// pass on), so it is given the terminal itself.
std::string terminal_behind(const std::string& umockdev_root, const std::string& device_node);

}  // namespace zebtest
