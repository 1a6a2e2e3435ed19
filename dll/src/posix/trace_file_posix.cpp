/*
 * Creates trace files without overwriting anything and describes the running process for them.
 * create_first_free tries path, then path.1 up to path.999. It wraps the first file it creates in
 * PosixTraceFile, whose write_all keeps writing until every byte is out.
 */
#include "trace_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <zebcommon/unique_fd.h>

namespace zeb::trace {

namespace {

class PosixTraceFile final : public TraceFile {
public:
    explicit PosixTraceFile(UniqueFd fd) : fd_(std::move(fd)) {}
    bool write_all(std::span<const uint8_t> bytes) override {
        while (!bytes.empty()) {
            const ssize_t put = ::write(fd_.get(), bytes.data(), bytes.size());
            if (put < 0 && errno == EINTR) continue;
            // A write of 0 bytes counts as failure, so the loop cannot spin forever.
            if (put <= 0) return false;
            bytes = bytes.subspan(static_cast<size_t>(put));
        }
        return true;
    }

private:
    UniqueFd fd_;
};

}  // namespace

// secure_getenv gives nothing to a process running with raised privileges, so the value is then
// absent.
std::optional<std::string> environment(const char* name) {
    const char* value = ::secure_getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

// chosen is set only on success and error only on failure. Any open error other than EEXIST ends
// the search at once.
std::unique_ptr<TraceFile> create_first_free(const std::string& path, std::string& chosen, std::string& error) {
    for (int n = 0; n < 1000; ++n) {
        const std::string candidate = n == 0 ? path : path + "." + std::to_string(n);
        // O_EXCL: an existing file or link (dangling or not) is never opened.
        UniqueFd fd(::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (fd.valid()) {
            chosen = candidate;
            return std::make_unique<PosixTraceFile>(std::move(fd));
        }
        if (errno != EEXIST) {
            error = std::strerror(errno);
            return nullptr;
        }
    }
    error = "every name up to .999 is taken";
    return nullptr;
}

std::string process_description() {
    std::array<char, 4096> exe{};
    // readlink does not terminate the text, so got serves as the length. One byte is held back,
    // and a failure or empty result prints ?.
    const ssize_t got = ::readlink("/proc/self/exe", exe.data(), exe.size() - 1);
    return "pid=" + std::to_string(::getpid()) + " exe=" + (got > 0 ? std::string(exe.data(), static_cast<size_t>(got)) : "?");
}

}  // namespace zeb::trace
