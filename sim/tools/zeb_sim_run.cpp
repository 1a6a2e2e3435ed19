// zeb-sim-run: runs a command with emulated ZEB-U610 boards attached.
//
// Sets up a umockdev testbed with N boards, serves them, and runs the command under the
// umockdev preload library so that its libudev and terminal calls see the boards. Waits
// for the command and exits with its status (128 + signal number if a signal ended it).
// SIGINT, SIGTERM and SIGHUP sent to this process are passed on to the command; those
// a terminal sends reach the command directly and are not sent twice.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "zebsim/preload.hpp"
#include "zebsim/testbed.hpp"

extern char** environ;

namespace {

std::atomic<pid_t> g_child{0};

void forward_signal(int sig, siginfo_t* info, void*) {
    const pid_t child = g_child.load();
    // A terminal's signal (sent by the kernel) has reached the child's process group already.
    if (child > 0 && info != nullptr && info->si_code != SI_KERNEL)
        ::kill(child, sig);
}

void usage(std::FILE* to) {
    std::fputs(
        "usage: zeb-sim-run [options] -- command [args...]\n"
        "Runs command with emulated ZEB-U610 boards attached as USB serial ports.\n"
        "  --boards N            number of boards (default 1, at most 255)\n"
        "  --network-running     start each chip's network model (SCR bit 0 set)\n"
        "  --tick-ms MS          interval of the network model's cycles (default 10)\n"
        "  --random-faults P[,SEED]  damage answers at random with probability P (0..1)\n"
        "  --counter-snapshots   snapshot words carry the snapshot sequence number\n"
        "  --verbose             list the boards' device nodes on stderr\n",
        to);
}

template <class T>
bool parse_number(std::string_view text, T& out) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}

struct Options {
    int boards = 1;
    bool network_running = false;
    int tick_ms = 10;
    double fault_probability = 0.0;
    std::uint32_t fault_seed = 1;
    bool counter_snapshots = false;
    bool verbose = false;
    std::vector<char*> command;
};

bool parse(int argc, char** argv, Options& o) {
    int i = 1;
    for (; i < argc; ++i) {
        const std::string_view a = argv[i];
        auto value = [&]() -> std::string_view { return i + 1 < argc ? std::string_view(argv[++i]) : std::string_view(); };
        if (a == "--") {
            ++i;
            break;
        } else if (a == "--boards") {
            if (!parse_number(value(), o.boards) || o.boards < 0 || o.boards > 255)
                return false;
        } else if (a == "--network-running") {
            o.network_running = true;
        } else if (a == "--tick-ms") {
            if (!parse_number(value(), o.tick_ms) || o.tick_ms < 1)
                return false;
        } else if (a == "--random-faults") {
            const std::string v(value());
            const auto comma = v.find(',');
            char* end = nullptr;
            const std::string p = v.substr(0, comma);
            o.fault_probability = std::strtod(p.c_str(), &end);
            if (p.empty() || *end != '\0' || o.fault_probability < 0.0 || o.fault_probability > 1.0)
                return false;
            if (comma != std::string::npos && !parse_number(std::string_view(v).substr(comma + 1), o.fault_seed))
                return false;
        } else if (a == "--counter-snapshots") {
            o.counter_snapshots = true;
        } else if (a == "--verbose") {
            o.verbose = true;
        } else if (a == "--help" || a == "-h") {
            usage(stdout);
            std::exit(0);
        } else {
            return false;
        }
    }
    for (; i < argc; ++i)
        o.command.push_back(argv[i]);
    o.command.push_back(nullptr);
    return o.command.size() > 1;
}

int run(const Options& o) {
    // Everything that calls setenv happens here, before the testbed starts its threads.
    zebsim::prepare_preload_environment();
    zebsim::Testbed testbed(o.boards, {.board_numbers = {}, .tick_interval = std::chrono::milliseconds(o.tick_ms)});
    for (std::size_t b = 0; b < testbed.size(); ++b) {
        if (o.network_running)
            testbed.chip(b).write_word(zebsim::Chip::kScr, zebsim::Chip::kScrRun);
        if (o.fault_probability > 0.0)
            testbed.board(b).set_random_faults(o.fault_probability, o.fault_seed + static_cast<std::uint32_t>(b));
        testbed.board(b).set_snapshot_counter_mode(o.counter_snapshots);
        if (o.verbose)
            std::fprintf(stderr, "zeb-sim-run: board %zu at %s\n", b, testbed.device_node(b).c_str());
    }

    struct sigaction sa {};
    sa.sa_sigaction = forward_signal;
    sa.sa_flags = SA_SIGINFO;  // no SA_RESTART: waitpid returns EINTR and looks again
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(sig, &sa, nullptr);

    pid_t child = 0;
    const int rc = ::posix_spawnp(&child, o.command[0], nullptr, nullptr, o.command.data(), environ);
    if (rc != 0) {
        std::fprintf(stderr, "zeb-sim-run: cannot run %s: %s\n", o.command[0], std::strerror(rc));
        return 127;
    }
    g_child.store(child);

    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            std::perror("zeb-sim-run: waitpid");
            return 1;
        }
    }
    g_child.store(0);
    if (o.fault_probability > 0.0 && o.verbose)
        for (std::size_t b = 0; b < testbed.size(); ++b) {
            const auto counts = testbed.board(b).fault_counts();
            for (std::size_t k = 0; k < counts.size(); ++k)
                if (counts[k] != 0)
                    std::fprintf(stderr, "zeb-sim-run: board %zu %s: %llu\n", b,
                                 std::string(zebsim::fault_name(static_cast<zebsim::Fault>(k))).c_str(),
                                 static_cast<unsigned long long>(counts[k]));
        }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse(argc, argv, options)) {
        usage(stderr);
        return 2;
    }
    try {
        return run(options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zeb-sim-run: %s\n", e.what());
        return 1;
    }
}
