/*
 * Puts the library's settings into the process environment: _putenv_s and the wide environment
 * block on Windows, setenv elsewhere, each replacing a value already there.
 */
#include "process_env.h"

#ifdef _WIN32
#include <windows.h>
#endif

#include <cstdlib>

namespace zebcli {

#ifdef _WIN32

void use_only_board_url(const std::string& url) {
    _putenv_s("ZEB_LOCAL_BOARDS", "0");
    _putenv_s("ZEB_BOARDS", url.c_str());
}

// The library reads the process environment block, which SetEnvironmentVariableW sets.
void set_trace_file(const char* path) {
    const int length = MultiByteToWideChar(CP_UTF8, 0, path, -1, nullptr, 0);
    // When the conversion fails, ZEB_TRACE is left as it was.
    if (length <= 0) return;
    // The length counts the terminating null, since -1 makes the call convert through it.
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, path, -1, wide.data(), length);
    SetEnvironmentVariableW(L"ZEB_TRACE", wide.c_str());
}

#else

void use_only_board_url(const std::string& url) {
    ::setenv("ZEB_LOCAL_BOARDS", "0", 1);
    ::setenv("ZEB_BOARDS", url.c_str(), 1);
}

void set_trace_file(const char* path) { ::setenv("ZEB_TRACE", path, 1); }

#endif

}  // namespace zebcli
