// zeb-sim-com: runs a command with emulated ZEB-U610 boards on COM ports of a Wine
// prefix.
//
// Each board is served on a pseudo-terminal whose far end the prefix's dosdevices
// folder maps to a COM port (dosdevices/comN -> /dev/pts/K), so a Windows program
// run by Wine opens it as \\.\COMn. A mute port is a terminal nobody answers on: a
// board that never replies. The links are removed when the command has ended.
// The command sees ZEB_SIM_BOARDS (for example "COM5,COM6") and ZEB_SIM_MUTE.
// Exits with the command's status (128 + signal number if a signal ended it).
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "zebsim/board_emulator.hpp"
#include "zebsim/chip.hpp"
#include "zebsim/pty_server.hpp"
#include <zebcommon/unique_fd.h>

// Passed to posix_spawnp so the command inherits this environment, including the ZEB_SIM_*
// variables set just before.
extern char** environ;

namespace fs = std::filesystem;

namespace {

void usage(std::FILE* to) {
    std::fputs(
        "usage: zeb-sim-com --dosdevices DIR [options] -- command [args...]\n"
        "Runs command with emulated ZEB-U610 boards on COM ports of a Wine prefix.\n"
        "  --dosdevices DIR      the prefix's dosdevices folder\n"
        "  --board N[:FAULT]     an emulated board on COMn (board number = order given, mod 4);\n"
        "                        FAULT damages every answer: one of the emulator's fault names\n"
        "                        (late-answer, split-answer, leading-garbage, ...)\n"
        "  --mute N              a port on COMn where nothing answers\n"
        "  --network-running     start each chip's network model\n",
        to);
}

// A COM port number and the fault, if any, applied to every answer on it.
struct BoardSetup {
    unsigned port = 0;
    std::optional<zebsim::Fault> fault;
};

// Accepts only a whole decimal string from 1 to 255: "5" passes, while "", "0", "256" and "5x"
// fail.
bool parse_port(std::string_view text, unsigned& port) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
    return ec == std::errc() && end == text.data() + text.size() && port >= 1 && port <= 255;
}

// Exact-name search over every fault kind; an unknown name gives nullopt.
std::optional<zebsim::Fault> parse_fault(std::string_view name) {
    for (std::size_t i = 0; i < zebsim::kFaultKinds; ++i) {
        const auto fault = static_cast<zebsim::Fault>(i);
        if (zebsim::fault_name(fault) == name) return fault;
    }
    return std::nullopt;
}

// A pseudo-terminal in raw mode: the master, and the path of its far end.
zeb::UniqueFd open_terminal(std::string& slave_path) {
    // O_NOCTTY keeps the terminal from becoming this process's controlling terminal; any failed
    // step returns an empty descriptor.
    zeb::UniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!master || ::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0) return {};
    const char* name = ::ptsname(master.get());
    if (name == nullptr) return {};
    slave_path = name;
    termios t{};
    if (::tcgetattr(master.get(), &t) == 0) {
        ::cfmakeraw(&t);
        ::tcsetattr(master.get(), TCSANOW, &t);
    }
    return master;
}

// {5, 6} gives "COM5,COM6"; no ports give an empty string.
std::string join_ports(const std::vector<unsigned>& ports) {
    std::string text;
    for (unsigned p : ports) text += (text.empty() ? "COM" : ",COM") + std::to_string(p);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    fs::path dosdevices;
    std::vector<BoardSetup> boards;
    std::vector<unsigned> mute_ports;
    bool network_running = false;
    // Survives the loop: after "--" it indexes the command's name.
    int i = 1;
    for (; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--") {
            ++i;
            break;
        }
        // An option that needs a value but is the last argument falls through to the usage error.
        const bool has_value = i + 1 < argc;
        if (arg == "--dosdevices" && has_value) {
            dosdevices = argv[++i];
        } else if (arg == "--board" && has_value) {
            const std::string_view v = argv[++i];
            const std::size_t colon = v.find(':');
            BoardSetup board;
            // Without a colon substr takes the whole text; with one, an unknown fault name is a
            // usage error.
            if (!parse_port(v.substr(0, colon), board.port)) return usage(stderr), 2;
            if (colon != std::string_view::npos && !(board.fault = parse_fault(v.substr(colon + 1))))
                return usage(stderr), 2;
            boards.push_back(board);
        } else if (arg == "--mute" && has_value) {
            unsigned port = 0;
            if (!parse_port(argv[++i], port)) return usage(stderr), 2;
            mute_ports.push_back(port);
        } else if (arg == "--network-running") {
            network_running = true;
        } else if (arg == "--help") {
            return usage(stdout), 0;
        } else {
            return usage(stderr), 2;
        }
    }
    // The command must come after "--": without it the loop either ends with i equal to argc or
    // rejects the command's name as an unknown option.
    if (dosdevices.empty() || i >= argc) return usage(stderr), 2;

    std::vector<std::unique_ptr<zebsim::Chip>> chips;
    std::vector<std::unique_ptr<zebsim::BoardEmulator>> emulators;
    std::vector<zeb::UniqueFd> masters;
    std::vector<fs::path> links;
    zebsim::PtyBoardServer server;
    std::vector<unsigned> board_ports;
    // Replaces any existing comN link, so when a port is both a board and mute the mute link, made
    // later, wins.
    auto link_port = [&](unsigned port, const std::string& slave) {
        const fs::path link = dosdevices / ("com" + std::to_string(port));
        std::error_code ignored;
        fs::remove(link, ignored);
        fs::create_symlink(slave, link);
        links.push_back(link);
    };
    try {
        // Board numbers follow the order given, not the COM number: --board 7 --board 3 puts board
        // 0 on COM7 and board 1 on COM3.
        for (std::size_t b = 0; b < boards.size(); ++b) {
            std::string slave;
            zeb::UniqueFd master = open_terminal(slave);
            if (!master) throw std::runtime_error("no pseudo-terminal");
            chips.push_back(std::make_unique<zebsim::Chip>(static_cast<unsigned>(b % 4)));
            if (network_running) chips.back()->write_word(0x580, 1);
            emulators.push_back(std::make_unique<zebsim::BoardEmulator>(*chips.back()));
            if (boards[b].fault) emulators.back()->inject_fault(*boards[b].fault, -1);
            // The server gets the raw descriptor while masters keeps it open until the program
            // ends.
            server.add_port(master.get(), *emulators.back());
            masters.push_back(std::move(master));
            link_port(boards[b].port, slave);
            board_ports.push_back(boards[b].port);
        }
        // A mute port's master is held open but never given to the server, so nothing reads or
        // answers on it.
        for (unsigned port : mute_ports) {
            std::string slave;
            zeb::UniqueFd master = open_terminal(slave);
            if (!master) throw std::runtime_error("no pseudo-terminal");
            masters.push_back(std::move(master));
            link_port(port, slave);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zeb-sim-com: %s\n", e.what());
        for (const fs::path& link : links) fs::remove(link);
        return 2;
    }
    ::setenv("ZEB_SIM_BOARDS", join_ports(board_ports).c_str(), 1);
    ::setenv("ZEB_SIM_MUTE", join_ports(mute_ports).c_str(), 1);

    pid_t child = 0;
    int status = 0;
    // posix_spawnp searches PATH; if it fails the status is built as an exit with 127, which
    // WEXITSTATUS later returns.
    if (::posix_spawnp(&child, argv[i], nullptr, nullptr, argv + i, environ) != 0) {
        std::fprintf(stderr, "zeb-sim-com: cannot run %s: %s\n", argv[i], std::strerror(errno));
        status = 127 << 8;
    } else {
        // waitpid is retried when a signal interrupts it.
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }
    server.stop();
    for (const fs::path& link : links) {
        std::error_code ignored;
        fs::remove(link, ignored);
    }
    // A command killed by SIGTERM (15) gives 128 + 15 = 143.
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 1;
}
