// Input and output files through Win32 calls. Paths are taken in the ANSI code
// page, as the command line gives them.
#include <windows.h>
// After windows.h:
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "errors.h"
#include "files.h"
#include "system_words_win32.h"
#include <zebcommon/unique_handle.h>

namespace zebcli {

using zeb::UniqueHandle;

namespace {

bool starts_with_device_prefix(const std::string& path) {
    return path.size() >= 4 && (path[0] == '\\' || path[0] == '/') && (path[1] == '\\' || path[1] == '/') &&
           path[2] == '.' && (path[3] == '\\' || path[3] == '/');
}

// True when `path` leads to a device rather than a file: \\.\COM5, or a reserved
// name such as NUL, CON or COM1, which the system turns into \\.\NUL. Told without
// opening it: opening a serial port is not free of effects.
bool names_device(const std::string& path) {
    if (starts_with_device_prefix(path)) return true;
    std::string full(MAX_PATH, '\0');
    DWORD n = GetFullPathNameA(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n >= full.size()) {
        full.resize(n);
        n = GetFullPathNameA(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    }
    return n > 0 && n < full.size() && starts_with_device_prefix(full.substr(0, n));
}

bool is_directory(DWORD attributes) {
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Reads until `wanted` bytes came or the input ends, growing the buffer as it fills (a
// limit of 1 GiB must not cost 1 GiB for a small file). A pipe whose writer has gone has
// ended.
std::vector<char> read_all(HANDLE in, std::size_t wanted, const std::string& name) {
    std::vector<char> bytes;
    std::size_t got = 0;
    while (got < wanted) {
        if (got == bytes.size()) bytes.resize(std::min(wanted, std::max<std::size_t>(got * 2, std::size_t{1} << 16)));
        const auto want = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - got, 1u << 20));
        DWORD n = 0;
        if (!ReadFile(in, bytes.data() + got, want, &n, nullptr)) {
            const DWORD error = GetLastError();
            if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) break;
            throw UsageError("cannot read " + name + ": " + system_words(error));
        }
        if (n == 0) break;
        got += n;
    }
    bytes.resize(got);
    return bytes;
}

}  // namespace

std::vector<char> read_input(const std::string& path, std::size_t limit) {
    if (path == "-") {
        // The handle itself: no text-mode translation of the C runtime in between.
        const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
        if (in == nullptr || in == INVALID_HANDLE_VALUE) throw UsageError("cannot read standard input: there is none");
        return read_all(in, limit + 1, "standard input");
    }
    if (is_directory(GetFileAttributesA(path.c_str()))) throw UsageError(path + " is a directory, not a file of words");
    const std::string not_a_file =
        path + " is not a regular file (a device such as NUL or a COM port): give a file, or - for standard input";
    if (names_device(path)) throw UsageError(not_a_file);
    UniqueHandle file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) throw UsageError("cannot read " + path + ": " + system_words(GetLastError()));
    if (GetFileType(file.get()) != FILE_TYPE_DISK) throw UsageError(not_a_file);
    return read_all(file.get(), limit + 1, path);
}

namespace {

// An output that is no file but takes what is written: NUL, or a named pipe another
// program reads (\\.\pipe\NAME).
bool names_sink(const std::string& path) {
    std::string full(MAX_PATH, '\0');
    const DWORD n = GetFullPathNameA(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n == 0 || n >= full.size()) return false;
    full.resize(n);
    std::transform(full.begin(), full.end(), full.begin(), [](unsigned char c) { return static_cast<char>(c == '/' ? '\\' : std::tolower(c)); });
    return full == "\\\\.\\nul" || full.rfind("\\\\.\\pipe\\", 0) == 0;
}

}  // namespace

void check_output_path(const std::string& path, const char* what) {
    const std::string cannot = std::string("cannot write ") + what + " " + path + ": ";
    if (names_sink(path)) return;  // opening a pipe to check it would take its one connection
    if (names_device(path))
        throw UsageError(std::string(what) + " " + path + " is a device: give a file, NUL or a named pipe");
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (is_directory(attributes)) throw UsageError(std::string(what) + " " + path + " is a directory");
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        // Opened for writing and closed unchanged: the system checks the rights, the
        // read-only attribute, and a program that holds the file without sharing it.
        UniqueHandle file(CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file.valid()) throw UsageError(cannot + system_words(GetLastError()));
        if (GetFileType(file.get()) == FILE_TYPE_UNKNOWN)
            throw UsageError(std::string(what) + " " + path + " is not a file, a pipe or a device");
        return;
    }
    const DWORD missing = GetLastError();
    if (missing != ERROR_FILE_NOT_FOUND && missing != ERROR_PATH_NOT_FOUND) throw UsageError(cannot + system_words(missing));
    // The folder: everything before the last separator ("C:\" and "\" keep theirs);
    // "C:name" lies in drive C's current folder.
    const auto separator = path.find_last_of("\\/");
    std::string folder = ".";
    if (separator != std::string::npos)
        folder = path.substr(0, separator == 0 || (separator == 2 && path[1] == ':') ? separator + 1 : separator);
    else if (path.size() >= 2 && path[1] == ':')
        folder = path.substr(0, 2) + ".";
    if (!is_directory(GetFileAttributesA(folder.c_str())))
        throw UsageError(cannot + "the folder " + folder + " does not exist");
    // The folder opened with the right to add a file: the system checks its access list.
    UniqueHandle handle(CreateFileA(folder.c_str(), FILE_ADD_FILE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle.valid()) throw UsageError(cannot + system_words(GetLastError()));
}

std::FILE* open_output(const std::string& path) {
    // Not inheritable (no security attributes asking for it); shared for reading only.
    const HANDLE file =
        CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) throw BoardError("cannot write " + path + ": " + system_words(GetLastError()));
    // From here the descriptor, then the stream, owns the handle.
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_BINARY | _O_WRONLY);
    if (fd < 0) {
        CloseHandle(file);
        throw BoardError("cannot write " + path);
    }
    std::FILE* out = _fdopen(fd, "wb");
    if (out == nullptr) {
        _close(fd);
        throw BoardError("cannot write " + path);
    }
    return out;
}

// The C runtime reports a write to a pipe without reader as EPIPE, which callers look
// at first; a pipe's write end has no other way to tell that its reader has gone.
bool output_reader_gone(std::FILE*) { return false; }

std::FILE* binary_stdout() {
    std::fflush(stdout);
    _setmode(_fileno(stdout), _O_BINARY);
    return stdout;
}

}  // namespace zebcli
