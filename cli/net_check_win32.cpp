/*
 * On Windows, network diagnosis only says network boards need the Linux build; use_only_board_url
 * sets the same two variables through _putenv_s.
 */
#include <cstdlib>

#include "net_check.h"

namespace zebcli {

std::string network_open_failure(const zeb::BoardUrl& url) {
    return "network boards (" + url.text + ") are reached from the Linux build only so far";
}

void use_only_board_url(const std::string& url) {
    _putenv_s("ZEB_LOCAL_BOARDS", "0");
    _putenv_s("ZEB_BOARDS", url.c_str());
}

}  // namespace zebcli
