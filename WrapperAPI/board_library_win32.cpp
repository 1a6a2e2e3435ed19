// Loads zebb610usb.dll from the wrapper's own folder, else from the system folder.
// LoadLibraryExW with explicit search flags keeps the current directory and PATH
// out of the search, so no other file of that name can be planted on a program.
#include <windows.h>

#include <string>

#include "board_library.h"

namespace zebwrap {

namespace {

constexpr const wchar_t* kLibraryFile = L"zebb610usb.dll";

// The folder of the module that holds this code (the wrapper), with a trailing
// backslash; empty when it cannot be told.
std::wstring own_folder() {
    HMODULE self = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&own_folder), &self))
        return {};
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(self, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return {};
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);  // truncated: try again with more room
    }
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring{} : path.substr(0, slash + 1);
}

}  // namespace

void* load_board_library() {
    // Its own dependencies are looked up beside it and in the system folder as well.
    if (const std::wstring folder = own_folder(); !folder.empty()) {
        if (HMODULE beside = LoadLibraryExW((folder + kLibraryFile).c_str(), nullptr,
                                            LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32))
            return beside;
    }
    return LoadLibraryExW(kLibraryFile, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
}

void* find_entry(void* module, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}

void release_board_library(void* module) { FreeLibrary(static_cast<HMODULE>(module)); }

}  // namespace zebwrap
