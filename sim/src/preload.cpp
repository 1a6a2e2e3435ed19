/*
 * Makes the process run with the umockdev preload library loaded, re-executing itself if needed.
 * preload_active looks for the library name in LD_PRELOAD. prepare_preload_environment puts
 * kPreloadLibrary first in LD_PRELOAD, turns off ASan's link-order check and replaces an overlong
 * TMPDIR. reexec_under_preload applies that environment and restarts the same executable.
 */
#include "zebsim/preload.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace zebsim {

namespace {

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

constexpr std::size_t kMaxTmpdirLength = 40;

}  // namespace

bool preload_active() {
    return env("LD_PRELOAD").find("libumockdev-preload") != std::string::npos;
}

void prepare_preload_environment() {
    if (!preload_active()) {
        const std::string old = env("LD_PRELOAD");
        const std::string value = old.empty() ? std::string(kPreloadLibrary) : std::string(kPreloadLibrary) + ":" + old;
        ::setenv("LD_PRELOAD", value.c_str(), 1);
    }
    std::string asan = env("ASAN_OPTIONS");
    if (asan.find("verify_asan_link_order") == std::string::npos) {
        asan += asan.empty() ? "verify_asan_link_order=0" : ":verify_asan_link_order=0";
        ::setenv("ASAN_OPTIONS", asan.c_str(), 1);
    }
    if (env("TMPDIR").size() > kMaxTmpdirLength)
        ::setenv("TMPDIR", "/tmp", 1);
}

bool reexec_under_preload(int argc, char** argv) {
    if (preload_active())
        return true;
    // execv needs argv to end with a null pointer at argc.
    if (argc < 1 || argv == nullptr || argv[argc] != nullptr) {
        errno = EINVAL;
        return false;
    }
    prepare_preload_environment();
    ::execv("/proc/self/exe", argv);
    return false;
}

}  // namespace zebsim
