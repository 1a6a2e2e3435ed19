// Finding and loading the board access library for the wrapper: the platform part.
#pragma once

namespace zebwrap {

// Loads the board access library from the wrapper's own folder, else from the
// system's own place for libraries; never from the current directory. Returns the
// module, or nullptr when there is none to load.
void* load_board_library();

// The entry point `name` of the module, or nullptr.
void* find_entry(void* module, const char* name);

void release_board_library(void* module);

}  // namespace zebwrap
