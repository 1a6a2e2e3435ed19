// zeb list: the attached boards.
#include <cstdio>

#include "board.h"
#include "format.h"
#include "options.h"
#include "ports.h"

namespace zebcli {

namespace {

int run_list(const Common& c) {
    // A missing device list is an error; an empty list is not, and it ends with "no board" and a
    // failure status.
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
            // Each board is opened by its index as text, the same form --board takes; a BoardError
            // leaves board_number null.
            Board board(std::to_string(i));
            b["board_number"] = board.board_number();
        } catch (const BoardError&) {}
        boards.push_back(std::move(b));
    }
    if (c.json) {
        print_json(Json{{"boards", boards}});
    } else if (boards.empty()) {
        std::puts("no board");
    } else {
        std::printf("%-5s  %-16s  %-16s  %s\n", "index", "device", "serial", "board");
        for (const Json& b : boards) {
            // The null left by a failed open prints as "- (cannot open)".
            const std::string number =
                b["board_number"].is_null() ? "- (cannot open)" : std::to_string(int(b["board_number"]));
            std::printf("%-5d  %-16s  %-16s  %s\n", int(b["index"]), b["device"].get<std::string>().c_str(),
                        b["serial"].is_null() ? "-" : b["serial"].get<std::string>().c_str(), number.c_str());
        }
    }
    // No board gives kExitFailure in both text and JSON output.
    return boards.empty() ? kExitFailure : kExitOk;
}

}  // namespace

void setup_list(CLI::App& app, Common& common) {
    CLI::App* sub = add_board_subcommand(
        app, "list", "List the attached boards: index, device node, USB serial number, board number", common);
    sub->callback([&common] { common.status = run_list(common); });
}

}  // namespace zebcli
