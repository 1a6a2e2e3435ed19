// Running a process under the umockdev preload library, which shows it the testbed's
// /sys and /dev instead of the real ones.
#pragma once

namespace zebsim {

inline constexpr const char* kPreloadLibrary = "libumockdev-preload.so.0";

// True when LD_PRELOAD names the umockdev preload library.
bool preload_active();

// Prepares this process's environment so that programs it starts run under the preload:
// puts the library in front of LD_PRELOAD (once), adds verify_asan_link_order=0 to
// ASAN_OPTIONS (AddressSanitizer would refuse a preload ahead of its runtime) and sets
// TMPDIR to /tmp when it is longer than 40 characters (the testbed's socket paths must
// stay short). Calls setenv: use it before other threads start.
void prepare_preload_environment();

// For a test program's main(): when this process does not run under the preload, prepares
// the environment as above and re-executes /proc/self/exe with argv; it then does not
// return. Returns true when the preload is already active, false when the exec failed
// (errno tells why). argc is only checked for consistency with argv.
bool reexec_under_preload(int argc, char** argv);

}  // namespace zebsim
