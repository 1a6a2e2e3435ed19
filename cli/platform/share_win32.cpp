/*
 * Refuses zeb share on Windows: run_ser2net always throws a BoardError pointing to --print.
 */
#include "errors.h"
#include "share.h"

namespace zebcli {

int run_ser2net(const std::string&) {
    throw BoardError("zeb share runs ser2net, which is a Linux program: on Windows, print the configuration with "
                     "--print and serve the board from a Linux PC");
}

}  // namespace zebcli
