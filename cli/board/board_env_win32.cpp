/*
 * Sets the same two board variables with the Windows CRT's _putenv_s.
 */
#include <cstdlib>

#include "board_env.h"

namespace zebcli {

void use_only_board_url(const std::string& url) {
    _putenv_s("ZEB_LOCAL_BOARDS", "0");
    _putenv_s("ZEB_BOARDS", url.c_str());
}

}  // namespace zebcli
