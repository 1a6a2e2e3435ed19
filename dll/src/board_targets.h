// The boards the library offers, in board-index order: the local boards, then the
// network boards that the ZEB_BOARDS variable lists.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "discovery.h"

namespace zeb {

// The local boards (list_boards()), then the network boards whose URLs ZEB_BOARDS
// lists (`;`-separated), in that order. A listed URL counts whether or not its
// server answers: only an open connects. ZEB_LOCAL_BOARDS=0 leaves the local boards
// out, so that a program given one URL sees exactly that board. nullopt when the
// local device list is unavailable and no network board is listed.
std::optional<std::vector<BoardPort>> list_board_targets();

// The value of an environment variable, or nullopt when unset. Ignored in
// programs running with raised privileges, where the environment is not trusted.
std::optional<std::string> trusted_environment(const char* name);

}  // namespace zeb
