/*
 * Reads a variable through secure_getenv, which yields nothing when the process runs with raised
 * privileges.
 */
#include <cstdlib>

#include "board_targets.h"

namespace zeb {

std::optional<std::string> trusted_environment(const char* name) {
    const char* value = ::secure_getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

}  // namespace zeb
