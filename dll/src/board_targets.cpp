#include "board_targets.h"

#include <zebcommon/board_url.h>

#include "discovery.h"

namespace zeb {

std::optional<std::vector<std::string>> list_board_targets() {
    const auto local_setting = trusted_environment("ZEB_LOCAL_BOARDS");
    const bool local = !local_setting || *local_setting != "0";
    std::optional<std::vector<std::string>> targets;
    if (local)
        targets = list_board_ports();
    else
        targets.emplace();
    const auto listed = trusted_environment("ZEB_BOARDS");
    if (!listed) return targets;
    const auto urls = split_board_list(*listed);
    if (urls.empty()) return targets;
    if (!targets) targets.emplace();
    targets->insert(targets->end(), urls.begin(), urls.end());
    return targets;
}

}  // namespace zeb
