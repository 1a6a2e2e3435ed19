// Files named on the command line; "-" is standard input or standard output.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace zebcli {

// The bytes of `path` ("-": standard input), read up to `limit` + 1 bytes so that the
// caller can tell input that is too long without reading all of it. Directories and
// special files (devices, sockets) are refused; so is a file that cannot be read.
// Throws UsageError in words.
std::vector<char> read_input(const std::string& path, std::size_t limit);

// Refuses a path whose folder is missing or not writable, or that names a directory
// or a special file, before any work is done. Throws UsageError in words.
void check_output_path(const std::string& path, const char* what);

// `path` created or emptied for writing, the bytes as they are (no "\r\n" for "\n" on
// Windows), not inherited by programs started later. Throws BoardError in words.
std::FILE* open_output(const std::string& path);

// Standard output for bytes as they are: on Windows it is switched out of text mode.
std::FILE* binary_stdout();

#ifndef _WIN32
// True when `name` is an executable file in one of PATH's folders. (Only --plot
// runs a program, and it is refused on Windows.)
bool program_on_path(const char* name);
#endif

}  // namespace zebcli
