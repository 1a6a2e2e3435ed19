// zeb-sim-run: runs a command with emulated ZEB-U610 boards attached.
//
// Sets up a umockdev testbed with N boards, serves them, and runs the command under the
// umockdev preload library so that its libudev and terminal calls see the boards. Waits
// for the command and exits with its status (128 + signal number if a signal ended it).
// SIGINT, SIGTERM and SIGHUP sent to this process are passed on to the command; those
// a terminal sends reach the command directly and are not sent twice.
//
// The running boards can be driven through a control channel, a Unix socket that only
// this user's processes can use; the command finds its path in ZEB_SIM_CONTROL, and
// `zeb-sim-run ctl REQUEST...` sends one request to it (protocol in sim/README.md).
//
// With --report FILE it writes, once the command has ended, one line per board that says
// what the board received (format in usage() and write_report()).
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zebsim/control_server.hpp"
#include "zebsim/preload.hpp"
#include "zebsim/replay.hpp"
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
        "       zeb-sim-run ctl [--socket PATH] request...\n"
        "Runs command with emulated ZEB-U610 boards attached as USB serial ports.\n"
        "The command finds the boards' control channel in ZEB_SIM_CONTROL; `ctl` sends one\n"
        "request to it (default: the socket ZEB_SIM_CONTROL names) and prints the reply.\n"
        "  --boards N            number of boards (default 1, at most 255)\n"
        "  --network-running     start each chip's network model (SCR bit 0 set)\n"
        "  --tick-ms MS          interval of the network model's cycles (default 10)\n"
        "  --random-faults P[,SEED]  damage answers at random with probability P (0..1)\n"
        "  --counter-snapshots   snapshot words carry the snapshot sequence number\n"
        "  --modem-lines         emulate DTR/RTS and pass every other ioctl to the terminal,\n"
        "                        as a serial-port server such as ser2net needs\n"
        "  --verbose             list the boards' device nodes and the control socket on stderr\n"
        "  --no-control          no control channel\n"
        "  --replay TRACE        boards that answer as those of a ZEB_TRACE file did: one board per\n"
        "      traced board, starting from the memory the trace shows; each request gets the\n"
        "      answer (or silence) and delay of the matching traced request, the nth of the same\n"
        "      bytes the nth; resyncs match by kind; requests without a match are answered from\n"
        "      memory and listed on stderr at the end\n"
        "  --report FILE         when the command has ended, write to FILE one line per board:\n"
        "      board=I requests=N failed=F lost=L commands=CC:N,... writes=A,B-C,...\n"
        "    requests: request frames received; failed: those not answered with status 01h;\n"
        "    lost: those that fell out of the board's request log (not in the fields after);\n"
        "    commands: count per command code (hex), ascending, or '-';\n"
        "    writes: addresses (hex) of the word writes (11h) in the order received, a run\n"
        "    of writes to ascending consecutive words as FIRST-LAST, '-' when none; after\n"
        "    256 items the rest is summed up as '+K' (K more items).\n"
        "    FILE is created before the command starts; when it cannot be written the exit\n"
        "    status is 1 unless the command's own status is already non-zero.\n",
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
    bool modem_lines = false;
    bool verbose = false;
    bool control = true;
    std::string report_path;
    std::string replay_path;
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
        } else if (a == "--modem-lines") {
            o.modem_lines = true;
        } else if (a == "--verbose") {
            o.verbose = true;
        } else if (a == "--no-control") {
            o.control = false;
        } else if (a == "--replay") {
            o.replay_path = value();
            if (o.replay_path.empty())
                return false;
        } else if (a == "--report") {
            o.report_path = value();
            if (o.report_path.empty())
                return false;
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

struct FileCloser {
    void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The word writes as a list of items: one address, or FIRST-LAST for a run of writes to
// consecutive words in ascending order (each 2 bytes above the one before).
std::string describe_writes(const std::vector<zebsim::Request>& requests) {
    constexpr std::size_t kMaxItems = 256;
    std::string text;
    std::size_t items = 0;
    bool in_run = false;
    std::uint16_t first = 0;
    std::uint16_t last = 0;
    auto flush = [&] {
        if (!in_run)
            return;
        ++items;
        if (items > kMaxItems)
            return;
        char buffer[24];
        if (first == last)
            std::snprintf(buffer, sizeof buffer, "%03X", static_cast<unsigned>(first));
        else
            std::snprintf(buffer, sizeof buffer, "%03X-%03X", static_cast<unsigned>(first), static_cast<unsigned>(last));
        if (!text.empty())
            text += ',';
        text += buffer;
    };
    for (const zebsim::Request& r : requests) {
        if (r.command != zebsim::BoardEmulator::kWriteWord)
            continue;
        if (in_run && r.address == last + 2u) {
            last = r.address;
            continue;
        }
        flush();
        in_run = true;
        first = last = r.address;
    }
    flush();
    if (items == 0)
        return "-";
    if (items > kMaxItems)
        text += ",+" + std::to_string(items - kMaxItems);
    return text;
}

// One line per board: what it received while the command ran. Takes the boards' logs.
bool write_report(std::FILE* out, zebsim::Testbed& testbed) {
    for (std::size_t b = 0; b < testbed.size(); ++b) {
        zebsim::BoardEmulator& board = testbed.board(b);
        // Total first: a request arriving in between then shows as logged, never as lost.
        const std::size_t total = board.request_count();
        const std::vector<zebsim::Request> requests = board.take_requests();
        std::map<unsigned, std::size_t> by_command;
        std::size_t failed = 0;
        for (const zebsim::Request& r : requests) {
            ++by_command[r.command];
            if (r.status != zebsim::BoardEmulator::kStatusDone)
                ++failed;
        }
        std::string commands;
        for (const auto& [command, count] : by_command) {
            char buffer[32];
            std::snprintf(buffer, sizeof buffer, "%s%02X:%zu", commands.empty() ? "" : ",", command, count);
            commands += buffer;
        }
        if (commands.empty())
            commands = "-";
        const std::size_t lost = total > requests.size() ? total - requests.size() : 0;
        std::fprintf(out, "board=%zu requests=%zu failed=%zu lost=%zu commands=%s writes=%s\n", b,
                     std::max(total, requests.size()), failed, lost, commands.c_str(),
                     describe_writes(requests).c_str());
    }
    return std::fflush(out) == 0 && std::ferror(out) == 0;
}

int run(const Options& o) {
    // Created before anything else, so that a path that cannot be written fails at once.
    // Close-on-exec: the command must not inherit it.
    File report;
    if (!o.report_path.empty()) {
        report.reset(std::fopen(o.report_path.c_str(), "we"));
        if (!report) {
            std::fprintf(stderr, "zeb-sim-run: cannot write %s: %s\n", o.report_path.c_str(), std::strerror(errno));
            return 1;
        }
    }

    // The replay's boards outlive the testbed, whose threads call them.
    std::vector<std::unique_ptr<zebsim::ReplayBoard>> replay;
    int boards = o.boards;
    std::vector<unsigned> board_numbers;
    if (!o.replay_path.empty()) {
        std::ifstream in(o.replay_path, std::ios::binary);
        const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!in.good() && !in.eof()) {
            std::fprintf(stderr, "zeb-sim-run: cannot read %s\n", o.replay_path.c_str());
            return 2;
        }
        const zebtrace::ReadOutcome trace = zebtrace::read_trace(bytes);
        if (trace.records.empty()) {
            std::fprintf(stderr, "zeb-sim-run: %s holds no trace%s%s\n", o.replay_path.c_str(),
                         trace.error.empty() ? "" : ": ", trace.error.c_str());
            return 2;
        }
        if (!trace.error.empty())
            std::fprintf(stderr, "zeb-sim-run: %s: %s; replaying what comes before\n", o.replay_path.c_str(),
                         trace.error.c_str());
        replay = zebsim::plan_replay(trace.records);
        boards = std::max<int>(1, static_cast<int>(replay.size()));
        for (int b = 0; b < boards; ++b) {
            const auto& memory = static_cast<std::size_t>(b) < replay.size() ? replay[static_cast<std::size_t>(b)]->memory
                                                                             : std::map<std::uint16_t, std::uint16_t>{};
            const auto id = memory.find(zebsim::Chip::kBoardId);
            board_numbers.push_back(id != memory.end() ? id->second & 3u : static_cast<unsigned>(b % 4));
        }
    }

    // Everything that calls setenv happens here, before the testbed starts its threads.
    zebsim::prepare_preload_environment();
    zebsim::Testbed testbed(boards, {.board_numbers = board_numbers, .tick_interval = std::chrono::milliseconds(o.tick_ms)});
    for (std::size_t b = 0; b < replay.size(); ++b) {
        for (const auto& [address, word] : replay[b]->memory)
            if (address != zebsim::Chip::kBoardId)
                testbed.chip(b).write_word(address, word);
        testbed.board(b).set_answer_script(
            [board = replay[b].get()](std::span<const std::uint8_t> request, zebsim::Clock::time_point now) {
                return board->answer(request, now);
            });
    }
    for (std::size_t b = 0; b < testbed.size(); ++b) {
        if (o.network_running && replay.empty())
            testbed.chip(b).write_word(zebsim::Chip::kScr, zebsim::Chip::kScrRun);
        if (o.fault_probability > 0.0)
            testbed.board(b).set_random_faults(o.fault_probability, o.fault_seed + static_cast<std::uint32_t>(b));
        testbed.board(b).set_snapshot_counter_mode(o.counter_snapshots);
        if (o.modem_lines)
            testbed.attach_modem_lines(b);
        if (o.verbose)
            std::fprintf(stderr, "zeb-sim-run: board %zu at %s\n", b, testbed.device_node(b).c_str());
    }

    // The command's environment: this one with the control socket's path. Built here
    // rather than with setenv, which is not safe once the testbed's threads run.
    std::optional<zebsim::ControlServer> control;
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, "ZEB_SIM_CONTROL=", 16) != 0)
            environment.emplace_back(*e);
    if (o.control) {
        control.emplace(testbed);
        environment.push_back("ZEB_SIM_CONTROL=" + control->socket_path());
        if (o.verbose)
            std::fprintf(stderr, "zeb-sim-run: control channel at %s\n", control->socket_path().c_str());
    }
    std::vector<char*> child_environ;
    for (std::string& e : environment)
        child_environ.push_back(e.data());
    child_environ.push_back(nullptr);

    struct sigaction sa {};
    sa.sa_sigaction = forward_signal;
    sa.sa_flags = SA_SIGINFO;  // no SA_RESTART: waitpid returns EINTR and looks again
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(sig, &sa, nullptr);

    pid_t child = 0;
    const int rc = ::posix_spawnp(&child, o.command[0], nullptr, nullptr, o.command.data(), child_environ.data());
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
    for (std::size_t b = 0; b < replay.size(); ++b) {
        const std::vector<std::string> unmatched = replay[b]->unmatched();
        std::fprintf(stderr, "zeb-sim-run: replay: board %zu: %zu requests without a match in the trace%s", b,
                     unmatched.size(), unmatched.empty() ? "\n" : ", answered from memory:");
        for (std::size_t i = 0; i < unmatched.size(); ++i)
            std::fprintf(stderr, "%s%s", i < 32 ? " " : "", i < 32 ? unmatched[i].c_str() : "");
        if (!unmatched.empty())
            std::fprintf(stderr, "%s\n", unmatched.size() > 32 ? " ..." : "");
    }
    int result = 1;
    if (WIFEXITED(status))
        result = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result = 128 + WTERMSIG(status);
    if (report && !write_report(report.get(), testbed)) {
        std::fprintf(stderr, "zeb-sim-run: cannot write %s\n", o.report_path.c_str());
        if (result == 0)
            result = 1;
    }
    return result;
}

// zeb-sim-run ctl [--socket PATH] request...: one request, the reply on stdout.
// Exit status 0 for "ok", 1 for "error", 2 when the channel cannot be reached.
int control_client(int argc, char** argv) {
    int i = 2;
    std::string path;
    if (i + 1 < argc && std::string_view(argv[i]) == "--socket") {
        path = argv[i + 1];
        i += 2;
    } else if (const char* from_environment = std::getenv("ZEB_SIM_CONTROL")) {
        path = from_environment;
    }
    if (path.empty() || i >= argc) {
        usage(stderr);
        return 2;
    }
    std::string request;
    for (; i < argc; ++i)
        request += std::string(request.empty() ? "" : " ") + argv[i];
    try {
        const std::string reply = zebsim::control_request(path, request);
        std::printf("%s\n", reply.c_str());
        return reply == "ok" || reply.starts_with("ok ") ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zeb-sim-run ctl: %s\n", e.what());
        return 2;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string_view(argv[1]) == "ctl")
        return control_client(argc, argv);
    // The launcher itself runs under the preload too: umockdev sends a board's uevents
    // (an unplug's "remove") by looking the device up through libudev, which finds the
    // testbed's devices only there.
    if (!zebsim::reexec_under_preload(argc, argv)) {
        std::perror("zeb-sim-run: cannot run itself under the umockdev preload");
        return 1;
    }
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
