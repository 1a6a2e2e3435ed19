// zeb list: the attached boards.
#include <cstdio>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "board.h"
#include "format.h"
#include "options.h"
#include "ports.h"

namespace zebcli {

namespace {

int run_list(const Common& c) {
    // The library's order: the local boards (unless ZEB_LOCAL_BOARDS=0), then the
    // network boards that ZEB_BOARDS lists.
    const auto ports = list_boards();
    if (!ports) throw BoardError("the system's device list is unavailable");
    Json boards = Json::array();
    for (std::size_t i = 0; i < ports->size(); ++i) {
        Json b;
        b["index"] = i;
        b["device"] = (*ports)[i].device_node;
        b["serial"] = text_or_null((*ports)[i].serial);
        // The number needs the board open; one in use elsewhere cannot tell it.
        b["board_number"] = nullptr;
        try {
            // A network board is opened by its URL, which makes it the process's only
            // board: the local ones are all listed before it.
            Board board((*ports)[i].network ? (*ports)[i].device_node : std::to_string(i), ThroughEditor::Refused);
            b["board_number"] = board.board_number();
        } catch (const BoardError&) {}
        boards.push_back(std::move(b));
    }
    if (c.json) {
        print_json(Json{{"boards", boards}});
    } else if (boards.empty()) {
        std::puts("no board");
    } else {
        std::size_t width = 16;
        for (const Json& b : boards) width = std::max(width, b["device"].get<std::string>().size());
        std::printf("%-5s  %-*s  %-16s  %s\n", "index", static_cast<int>(width), "device", "serial", "board");
        for (const Json& b : boards) {
            const std::string number =
                b["board_number"].is_null() ? "- (cannot open)" : std::to_string(int(b["board_number"]));
            std::printf("%-5d  %-*s  %-16s  %s\n", int(b["index"]), static_cast<int>(width),
                        b["device"].get<std::string>().c_str(),
                        b["serial"].is_null() ? "-" : b["serial"].get<std::string>().c_str(), number.c_str());
        }
    }
    return boards.empty() ? kExitFailure : kExitOk;
}

}  // namespace

void setup_list(CLI::App& app, Common& common) {
    CLI::App* sub = add_board_subcommand(
        app, "list", "List the attached boards: index, device node, USB serial number, board number; then the network boards of ZEB_BOARDS", common);
    sub->callback([&common] { common.status = run_list(common); });
}

}  // namespace zebcli
