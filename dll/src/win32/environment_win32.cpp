/*
 * Reads an environment variable through the Windows API; the value is nullopt when the variable is
 * unset, empty or grows between the two reads.
 */
#include <windows.h>

#include "board_targets.h"

namespace zeb {

std::optional<std::string> trusted_environment(const char* name) {
    const DWORD size = ::GetEnvironmentVariableA(name, nullptr, 0);
    // The first call gives the buffer size needed, terminator included.
    if (size == 0) return std::nullopt;
    std::string value(size, '\0');
    const DWORD length = ::GetEnvironmentVariableA(name, value.data(), size);
    // A length at or above size means the value grew after the first call and did not fit.
    if (length == 0 || length >= size) return std::nullopt;
    value.resize(length);
    return value;
}

}  // namespace zeb
