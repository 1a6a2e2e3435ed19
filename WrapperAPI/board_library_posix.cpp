// Loads libzebb610usb.so.2 by its SONAME, so a system without the development
// link serves too.
#include <dlfcn.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "board_library.h"
#include "zebb610usb.h"

namespace zebwrap {

namespace {
constexpr const char* kLibraryFile = "libzebb610usb.so.2";
}

// The wrapper's own folder first, then the system's library path. A name
// without a slash is never looked up in the current directory.
void* load_board_library() {
    Dl_info self{};
    if (dladdr(reinterpret_cast<void*>(&ZebGetVersion), &self) != 0 && self.dli_fname != nullptr) {
        char resolved[PATH_MAX];
        if (realpath(self.dli_fname, resolved) != nullptr) {
            std::string folder(resolved);
            folder.erase(folder.find_last_of('/') + 1);
            if (void* beside = dlopen((folder + kLibraryFile).c_str(), RTLD_NOW | RTLD_LOCAL)) return beside;
        }
    }
    return dlopen(kLibraryFile, RTLD_NOW | RTLD_LOCAL);
}

void* find_entry(void* module, const char* name) { return dlsym(module, name); }

void release_board_library(void* module) { dlclose(module); }

}  // namespace zebwrap
