// Test host for the zeb tool: runs a command with one emulated board attached, like
// zeb-sim-run, and changes the boards while it runs on commands read from a FIFO:
//   write I ADDR VALUE     write a word into board I's chip (as the network would)
//   noanswer I COUNT       board I sends no answer to its next COUNT requests
//   nosnapshots I          board I's automatic transfer sends no usable snapshot
//   unplug I               pull board I's cable
//   add                    plug in a new board
// Each command, once carried out, is appended as a line to FIFO.done, so that a test
// knows when it has taken effect. When the command has ended, FIFO.final gets one line
// per board: "board=I starts=N transfer=running|stopped", N the automatic-transfer
// starts it carried out.
//
// usage: board_host FIFO [--boards N] [--network-running] -- command [args...]
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "zebsim/preload.hpp"
#include "zebsim/testbed.hpp"

extern char** environ;

namespace {

std::atomic<pid_t> g_child{0};

void forward_signal(int sig, siginfo_t* info, void*) {
    const pid_t child = g_child.load();
    if (child > 0 && info != nullptr && info->si_code != SI_KERNEL) ::kill(child, sig);
}

void carry_out(zebsim::Testbed& bed, const std::string& line) {
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    std::string a, b, c;
    in >> a >> b >> c;
    auto number = [](const std::string& text) { return std::strtoul(text.c_str(), nullptr, 0); };
    if (verb == "write") {
        bed.chip(number(a)).write_word(static_cast<std::uint16_t>(number(b)), static_cast<std::uint16_t>(number(c)));
    } else if (verb == "noanswer") {
        bed.board(number(a)).inject_fault(zebsim::Fault::NoAnswer, std::atoi(b.c_str()));
    } else if (verb == "nosnapshots") {
        // Every snapshot frame goes out one byte short, so the host receives none.
        bed.board(number(a)).inject_fault(zebsim::Fault::ShortSnapshot, -1);
    } else if (verb == "unplug") {
        bed.unplug(number(a));
    } else if (verb == "add") {
        bed.add_board();
    } else {
        std::fprintf(stderr, "board_host: unknown command: %s\n", line.c_str());
    }
}

}  // namespace

int main(int argc, char** argv) {
    int boards = 1;
    bool network_running = false;
    int arg = 2;
    for (; arg < argc && std::strcmp(argv[arg], "--") != 0; ++arg) {
        if (std::strcmp(argv[arg], "--boards") == 0 && arg + 1 < argc)
            boards = std::atoi(argv[++arg]);
        else if (std::strcmp(argv[arg], "--network-running") == 0)
            network_running = true;
        else
            break;
    }
    if (argc < 2 || arg + 1 >= argc || std::strcmp(argv[arg], "--") != 0) {
        std::fputs("usage: board_host FIFO [--boards N] [--network-running] -- command [args...]\n", stderr);
        return 2;
    }
    const std::string fifo = argv[1];
    ::unlink(fifo.c_str());
    if (::mkfifo(fifo.c_str(), 0600) != 0) {
        std::perror("board_host: mkfifo");
        return 1;
    }
    // Read and write: the FIFO then never reports end-of-file between writers.
    const int control = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    if (control < 0) {
        std::perror("board_host: open FIFO");
        return 1;
    }

    zebsim::prepare_preload_environment();
    zebsim::Testbed bed(boards);
    if (network_running)
        for (std::size_t b = 0; b < bed.size(); ++b) bed.chip(b).write_word(zebsim::Chip::kScr, zebsim::Chip::kScrRun);

    struct sigaction sa {};
    sa.sa_sigaction = forward_signal;
    sa.sa_flags = SA_SIGINFO;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &sa, nullptr);

    std::vector<char*> command(argv + arg + 1, argv + argc);
    command.push_back(nullptr);
    pid_t child = 0;
    if (const int rc = ::posix_spawnp(&child, command[0], nullptr, nullptr, command.data(), environ); rc != 0) {
        std::fprintf(stderr, "board_host: cannot run %s: %s\n", command[0], std::strerror(rc));
        return 127;
    }
    g_child.store(child);

    // Ends on the line "quit", which main() writes once the command has ended.
    std::thread reader([&bed, control, done = fifo + ".done"] {
        std::string pending;
        char buffer[256];
        for (;;) {
            const ssize_t n = ::read(control, buffer, sizeof buffer);
            if (n <= 0) return;
            pending.append(buffer, static_cast<std::size_t>(n));
            for (std::size_t eol; (eol = pending.find('\n')) != std::string::npos;) {
                const std::string line = pending.substr(0, eol);
                pending.erase(0, eol + 1);
                if (line == "quit") return;
                carry_out(bed, line);
                std::ofstream(done, std::ios::app) << line << '\n';
            }
        }
    });

    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    [[maybe_unused]] const ssize_t n = ::write(control, "quit\n", 5);
    reader.join();
    ::close(control);
    std::ofstream final_state(fifo + ".final");
    for (std::size_t b = 0; b < bed.size(); ++b) {
        const auto requests = bed.board(b).take_requests();
        const auto starts = std::count_if(requests.begin(), requests.end(), [](const zebsim::Request& r) {
            return r.command == zebsim::BoardEmulator::kStartAuto && r.status == zebsim::BoardEmulator::kStatusDone;
        });
        final_state << "board=" << b << " starts=" << starts
                    << " transfer=" << (bed.board(b).auto_transfer_running() ? "running" : "stopped") << '\n';
    }
    ::unlink(fifo.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
