/*
 * Runs ser2net as a child process on a configuration written to a temporary file, and waits for it
 * to end. The file gets a unique name ending in .yaml, is filled and closed before the start, and
 * is removed by a guard when the function leaves, by return or by throw. While the child runs,
 * SIGINT, SIGTERM and SIGHUP are caught and sent on to it through the shared atomics g_child and
 * g_signal. The result tells a forwarded signal, a child killed by a signal, success and failure
 * apart.
 */
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <zebcommon/unique_fd.h>

#include "errors.h"
#include "share.h"

extern char** environ;

namespace zebcli {

namespace {

std::atomic<pid_t> g_child{-1};
std::atomic<int> g_signal{0};
static_assert(std::atomic<pid_t>::is_always_lock_free, "used in a signal handler");

}  // namespace

int run_ser2net(const std::string& config) {
    // A private file for this run, removed when ser2net ends.
    const char* folder = std::getenv("XDG_RUNTIME_DIR");
    if (folder == nullptr || *folder == '\0') folder = std::getenv("TMPDIR");
    if (folder == nullptr || *folder == '\0') folder = "/tmp";
    // ser2net takes a file for YAML by its name.
    std::string path = std::string(folder) + "/zeb-share-XXXXXX.yaml";
    // mkstemps keeps the last 5 characters, ".yaml", and replaces the six X before them in place,
    // so path then holds the real name.
    zeb::UniqueFd file(::mkstemps(path.data(), 5));
    if (!file.valid()) throw BoardError("cannot write ser2net's configuration in " + std::string(folder) + ": " +
                                        std::strerror(errno));
    struct Remove {
        std::string path;
        ~Remove() { ::unlink(path.c_str()); }
    } remove{path};
    if (::write(file.get(), config.data(), config.size()) != static_cast<ssize_t>(config.size()))
        throw BoardError("cannot write ser2net's configuration " + path);
    file.reset();

    std::string program = "ser2net", foreground = "-n", debug = "-d", c = "-c";
    std::vector<char*> argv{program.data(), foreground.data(), debug.data(), c.data(), path.data(), nullptr};
    pid_t pid = -1;
    if (const int failure = ::posix_spawnp(&pid, "ser2net", nullptr, nullptr, argv.data(), environ); failure != 0)
        throw BoardError(failure == ENOENT ? "ser2net is not installed (Debian: apt install ser2net)"
                                           : "cannot start ser2net: " + std::string(std::strerror(failure)));
    // Ctrl-C, a hang-up or a kill of zeb is passed on, so ser2net never outlives zeb.
    g_child.store(pid);
    struct sigaction forward {};
    forward.sa_handler = [](int signal) {
        g_signal.store(signal);
        ::kill(g_child.load(), signal);
    };
    ::sigemptyset(&forward.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &forward, nullptr);
    int status = 0;
    // Retried because a forwarded signal interrupts waitpid with EINTR.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A forwarded signal wins over the child's own status: Ctrl-C gives kExitSignalBase + 2.
    if (g_signal.load() != 0) return kExitSignalBase + g_signal.load();
    if (WIFSIGNALED(status)) return kExitSignalBase + WTERMSIG(status);
    return WEXITSTATUS(status) == 0 ? kExitOk : kExitFailure;
}

}  // namespace zebcli
