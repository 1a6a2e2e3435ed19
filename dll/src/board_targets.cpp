/*
 * Builds the board-index list: local boards unless ZEB_LOCAL_BOARDS is exactly "0" (unset counts
 * as on), then one network entry per ZEB_BOARDS URL, with the URL as device_node.
 */
#include "board_targets.h"

#include <zebcommon/board_url.h>

#include "discovery.h"

namespace zeb {

std::optional<std::vector<BoardPort>> list_board_targets() {
    const auto local_setting = trusted_environment("ZEB_LOCAL_BOARDS");
    const bool local = !local_setting || *local_setting != "0";
    std::optional<std::vector<BoardPort>> targets;
    if (local)
        targets = list_boards();
    else
        targets.emplace();
    const auto listed = trusted_environment("ZEB_BOARDS");
    if (!listed) return targets;
    const auto urls = split_board_list(*listed);
    if (urls.empty()) return targets;
    // A failed local listing still gives a list when URLs are given.
    if (!targets) targets.emplace();
    for (const std::string& url : urls) {
        BoardPort board;
        board.device_node = url;
        board.network = true;
        targets->push_back(std::move(board));
    }
    return targets;
}

}  // namespace zeb
