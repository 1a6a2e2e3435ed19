// Files named on the command line; "-" is standard input or standard output.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "errors.h"

namespace zebcli {

// The bytes of `path` ("-": standard input), read up to `limit` + 1 bytes so that the
// caller can tell input that is too long without reading all of it. Directories and
// special files (devices, sockets) are refused; so is a file that cannot be read.
// Throws UsageError in words.
std::vector<char> read_input(const std::string& path, std::size_t limit);

// Refuses a path whose folder is missing or not writable, or that names a directory,
// a socket or a block device, before any work is done. A character device (/dev/null)
// or a FIFO is a fine output. Throws UsageError in words.
void check_output_path(const std::string& path, const char* what);

// `path` created or emptied for writing, the bytes as they are (no "\r\n" for "\n" on
// Windows), not inherited by programs started later. Throws BoardError in words.
std::FILE* open_output(const std::string& path);

// True when `out` is a pipe or FIFO whose reader has gone away. (A write error's errno
// may be gone by the time the last buffered bytes fail; the pipe still tells.)
bool output_reader_gone(std::FILE* out);

// After a failed write of `what`, with errno as the write left it: OutputClosed when the
// reader went away, else BoardError in words.
[[noreturn]] inline void output_failed(const std::string& what) {
    const int error = errno;
    if (error == EPIPE) throw OutputClosed();
    throw BoardError("cannot write " + what + ": " + std::strerror(error != 0 ? error : EIO));
}

// Standard output for bytes as they are: on Windows it is switched out of text mode.
std::FILE* binary_stdout();

#ifndef _WIN32
// True when `name` is an executable file in one of PATH's folders. (Only --plot
// runs a program, and it is refused on Windows.)
bool program_on_path(const char* name);
#endif

}  // namespace zebcli
