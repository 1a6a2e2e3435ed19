// The system's words for a Win32 error code.
#pragma once

#include <zebcommon/system_words_win32.h>

namespace zebcli {

using zeb::system_words;

}  // namespace zebcli
