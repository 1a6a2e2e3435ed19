/*
 * Runs a real ser2net as a child process for the tests. The constructor picks a free loopback
 * port, writes a YAML configuration named after the process id and that port into the temporary
 * directory, then calls start(). start() spawns ser2net without LD_PRELOAD and polls the kernel's
 * TCP table until the port listens. kill() ends the process at once and reaps it, leaving pid_ at
 * -1. restart() reuses the same port and configuration. The destructor kills ser2net and deletes
 * the configuration file.
 */
#include "ser2net_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

extern char** environ;

namespace zebtest {

namespace {

// Binding to port 0 lets the kernel choose a port, and getsockname reads it back. The socket is
// closed so that ser2net can bind that port; a result of 0 means either call failed.
int free_loopback_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    if (port == 0) throw std::runtime_error("no free loopback port");
    return port;
}

// Whether something listens on the loopback port, read from the kernel's table: a
// probing connection would itself take ser2net's one connection for a while.
bool listening(int port) {
    // The first line of each table is a header. The local address ends in ":" and a hexadecimal
    // port, so ":1F90" gives 8080. State 0A is the kernel's listening state, so established
    // connections on the port do not count.
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            const auto colon = local.rfind(':');
            if (colon == std::string::npos || state != "0A") continue;
            if (std::stoi(local.substr(colon + 1), nullptr, 16) == port) return true;
        }
    }
    return false;
}

}  // namespace

std::string terminal_behind(const std::string& umockdev_root, const std::string& device_node) {
    return std::filesystem::canonical(umockdev_root + device_node).string();
}

Ser2netServer::Ser2netServer(std::string device, Kind kind, bool nodelay)
    : device_(std::move(device)), kind_(kind), nodelay_(nodelay) {
    port_ = free_loopback_port();
    config_path_ = (std::filesystem::temp_directory_path() /
                    ("zeb-ser2net-" + std::to_string(::getpid()) + "-" + std::to_string(port_) + ".yaml"))
                       .string();
    std::ofstream config(config_path_);
    // RFC 2217 puts telnet in front of the tcp accepter, while raw TCP uses the tcp accepter
    // alone. "max-connections: 1" is why a second client is refused.
    config << "connection: &board\n"
           << "  accepter: " << (kind_ == Kind::Rfc2217 ? "telnet(rfc2217)," : "")
           << (nodelay_ ? "tcp(nodelay)" : "tcp") << ",127.0.0.1," << port_
           << "\n"
           << "  connector: serialdev," << device_ << ",115200n81,local\n"
           << "  options:\n"
           << "    chardelay: false\n"
           << "    max-connections: 1\n";
    config.close();
    start();
}

Ser2netServer::~Ser2netServer() {
    kill();
    std::filesystem::remove(config_path_);
}

std::string Ser2netServer::url(const std::string& query) const {
    return std::string(kind_ == Kind::Rfc2217 ? "rfc2217" : "tcp") + "://127.0.0.1:" + std::to_string(port_) + query;
}

void Ser2netServer::start() {
    // ser2net runs without the umockdev preload: it opens the terminal itself.
    std::vector<std::string> environment;
    // The copied strings in `environment` must outlive `envp`, which only points into them until
    // the spawn.
    for (char** e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, "LD_PRELOAD=", 11) != 0) environment.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = "ser2net", n = "-n", d = "-d", c = "-c";
    std::vector<char*> argv{program.data(), n.data(), d.data(), c.data(), config_path_.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // ser2net's standard output and error go to /dev/null so they do not mix with the test output.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int failed = ::posix_spawnp(&pid, "ser2net", &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) throw std::runtime_error("cannot start ser2net (is it installed?)");
    pid_ = pid;
    // This allows up to 500 checks 10 ms apart, about five seconds. The WNOHANG wait notices a
    // ser2net that has already exited, so the loop does not wait out the full time in that case.
    for (int i = 0; i < 500; ++i) {
        if (listening(port_)) return;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            throw std::runtime_error("ser2net ended at start");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    throw std::runtime_error("ser2net did not accept connections");
}

void Ser2netServer::kill() {
    // A pid_ of -1 makes repeated kills harmless, so the destructor can follow an explicit kill().
    if (pid_ < 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
}

void Ser2netServer::restart() {
    kill();
    start();
}

}  // namespace zebtest
