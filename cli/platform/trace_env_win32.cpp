#include <windows.h>

#include <string>

#include "trace_env.h"

namespace zebcli {

// The library reads the process environment block, which SetEnvironmentVariableW sets.
void set_trace_file(const char* path) {
    const int length = MultiByteToWideChar(CP_UTF8, 0, path, -1, nullptr, 0);
    if (length <= 0) return;
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, path, -1, wide.data(), length);
    SetEnvironmentVariableW(L"ZEB_TRACE", wide.c_str());
}

}  // namespace zebcli
