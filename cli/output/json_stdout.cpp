// Standard output kept for the JSON document: what else would land there (the
// library's notices) goes to standard error instead.
#ifdef _WIN32
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include <cstdio>

#include "format.h"

namespace zebcli {

namespace {

std::FILE* g_json_out = nullptr;

#ifdef _WIN32
int keep_stdout() { return ::_dup(_fileno(stdout)); }
std::FILE* file_of(int fd) { return ::_fdopen(fd, "w"); }
void close_fd(int fd) { ::_close(fd); }
void stdout_to_stderr() { ::_dup2(_fileno(stderr), _fileno(stdout)); }
#else
int keep_stdout() { return ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3); }
std::FILE* file_of(int fd) { return ::fdopen(fd, "w"); }
void close_fd(int fd) { ::close(fd); }
void stdout_to_stderr() { ::dup2(STDERR_FILENO, STDOUT_FILENO); }
#endif

}  // namespace

void reserve_stdout_for_json() {
    if (g_json_out != nullptr) return;
    std::fflush(stdout);
    const int document_fd = keep_stdout();
    if (document_fd < 0) return;  // no standard output to keep
    g_json_out = file_of(document_fd);
    if (g_json_out == nullptr) {
        close_fd(document_fd);
        return;
    }
    stdout_to_stderr();
}

std::FILE* json_out() { return g_json_out != nullptr ? g_json_out : stdout; }

}  // namespace zebcli
