// Input and output files through POSIX calls.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <zebcommon/unique_fd.h>

#include "errors.h"
#include "files.h"

namespace zebcli {


std::vector<char> read_input(const std::string& path, std::size_t limit) {
    const bool stdin_wanted = path == "-";
    const std::string name = stdin_wanted ? "standard input" : path;
    // Standard input stays open for the rest of the program: only a named file is owned.
    zeb::UniqueFd owned(stdin_wanted ? -1 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    const int fd = stdin_wanted ? STDIN_FILENO : owned.get();
    if (fd < 0) throw UsageError("cannot read " + name + ": " + std::strerror(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0) throw UsageError("cannot read " + name + ": " + std::strerror(errno));
    if (S_ISDIR(st.st_mode)) throw UsageError(name + " is a directory, not a file of words");
    // Standard input may be a pipe or a terminal; a named file must be an ordinary one.
    if (!stdin_wanted && !S_ISREG(st.st_mode))
        throw UsageError(name +
                         " is not a regular file (a device, FIFO or socket): give a file, or - for standard input");
    if (!stdin_wanted) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // Grown as it fills: a limit of 1 GiB (zeb trace) must not cost 1 GiB of zeroed memory
    // for every small file.
    const std::size_t wanted = limit + 1;
    std::vector<char> bytes;
    std::size_t got = 0;
    while (got < wanted) {
        if (got == bytes.size()) bytes.resize(std::min(wanted, std::max<std::size_t>(got * 2, std::size_t{1} << 16)));
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw UsageError("cannot read " + name + ": " + std::strerror(errno));
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return bytes;
}

void check_output_path(const std::string& path, const char* what) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) throw UsageError(std::string(what) + " " + path + " is a directory");
        // A recording may go to /dev/null, a terminal or a FIFO another program reads.
        if (!S_ISREG(st.st_mode) && !S_ISCHR(st.st_mode) && !S_ISFIFO(st.st_mode))
            throw UsageError(std::string(what) + " " + path + " is " +
                             (S_ISBLK(st.st_mode) ? "a block device" : S_ISSOCK(st.st_mode) ? "a socket" : "no file") +
                             ": give a file, a FIFO or a character device such as /dev/null");
        if (::access(path.c_str(), W_OK) != 0)
            throw UsageError(std::string("cannot write ") + what + " " + path + ": " + std::strerror(errno));
        return;
    }
    const auto slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        throw UsageError(std::string("cannot write ") + what + " " + path + ": the folder " + folder +
                         " does not exist");
    if (::access(folder.c_str(), W_OK) != 0)
        throw UsageError(std::string("cannot write ") + what + " " + path + ": " + std::strerror(errno));
}

std::FILE* open_output(const std::string& path) {
    std::FILE* out = std::fopen(path.c_str(), "we");
    if (out == nullptr) throw BoardError("cannot write " + path + ": " + std::strerror(errno));
    return out;
}

std::FILE* binary_stdout() { return stdout; }

bool output_reader_gone(std::FILE* out) {
    const int fd = ::fileno(out);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) return false;
    // The write end of a pipe without readers polls as an error.
    pollfd p{fd, POLLOUT, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLERR) != 0;
}

bool program_on_path(const char* name) {
    const char* path = std::getenv("PATH");
    std::string_view rest = path != nullptr ? path : "/usr/bin:/bin";
    while (true) {
        const auto colon = rest.find(':');
        const std::string folder(rest.substr(0, colon));
        const std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return true;
        if (colon == std::string_view::npos) return false;
        rest.remove_prefix(colon + 1);
    }
}

}  // namespace zebcli
