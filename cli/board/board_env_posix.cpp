/*
 * Sets the two board variables with POSIX setenv, replacing any values already there.
 */
#include <cstdlib>

#include "board_env.h"

namespace zebcli {

void use_only_board_url(const std::string& url) {
    ::setenv("ZEB_LOCAL_BOARDS", "0", 1);
    ::setenv("ZEB_BOARDS", url.c_str(), 1);
}

}  // namespace zebcli
