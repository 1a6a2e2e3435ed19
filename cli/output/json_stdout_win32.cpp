// Standard output kept for the JSON document: what else would land there (the
// library's notices) goes to standard error instead.
#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "format.h"

namespace zebcli {

namespace {
std::FILE* g_json_out = nullptr;
}  // namespace

void reserve_stdout_for_json() {
    if (g_json_out != nullptr) return;
    std::fflush(stdout);
    const int document_fd = ::_dup(_fileno(stdout));
    if (document_fd < 0) return;  // no standard output to keep
    g_json_out = ::_fdopen(document_fd, "w");
    if (g_json_out == nullptr) {
        ::_close(document_fd);
        return;
    }
    ::_dup2(_fileno(stderr), _fileno(stdout));
}

std::FILE* json_out() { return g_json_out != nullptr ? g_json_out : stdout; }

}  // namespace zebcli
