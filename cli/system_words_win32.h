// The system's words for a Win32 error code.
#pragma once

#include <windows.h>

#include <string>

namespace zebcli {

// "Access denied" for ERROR_ACCESS_DENIED; "error N" when the system has no words.
std::string system_words(DWORD error);

}  // namespace zebcli
