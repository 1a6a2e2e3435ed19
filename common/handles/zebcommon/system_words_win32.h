// The system's words for a Win32 error code.
#pragma once

#include <windows.h>

#include <string>

namespace zeb {

// "Access denied" for ERROR_ACCESS_DENIED; "error N" when the system has no words.
inline std::string system_words(DWORD error) {
    char* text = nullptr;
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK,
                                   nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string words = n > 0 && text != nullptr ? std::string(text, n) : "error " + std::to_string(error);
    LocalFree(text);
    while (!words.empty() && (words.back() == ' ' || words.back() == '.' || words.back() == '\r' || words.back() == '\n'))
        words.pop_back();
    return words;
}

}  // namespace zeb
