// zeb regs: the eleven registers by name, SSR's RUN/STOP and BCR's fields decoded.
#include <cstdio>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "areas.h"
#include "board.h"
#include "format.h"
#include "options.h"

namespace zebcli {

namespace {

// Reads every register in one block request of regs.size() words from the first register's
// address, then takes SSR and BCR out of that block. This means values[i] is treated as register
// i, so both the loop below and value_of rely on registers() listing the registers one word apart
// in ascending address order.
int run_regs(const Common& c) {
    Board board(c.board, through_editor(c));
    const auto regs = registers();
    const std::vector<std::uint16_t> values =
        board.read_block(regs.front().address, static_cast<std::uint32_t>(regs.size()));
    // Turns a byte address into an index in the block. For example, if the first register sits at
    // 0x100, address 0x104 gives (0x104 - 0x100) / 2 = 2.
    auto value_of = [&](std::uint16_t address) { return values[(address - regs.front().address) / 2]; };
    const bool running = network_running(value_of(kSsrAddress));
    const BcrFields bcr = decode_bcr(value_of(kBcrAddress));
    // Under --json one document is printed and the function returns before the text table.
    if (c.json) {
        Json list = Json::array();
        for (std::size_t i = 0; i < regs.size(); ++i)
            list.push_back(Json{{"name", regs[i].name}, {"address", regs[i].address}, {"value", values[i]}});
        print_json(Json{{"board", board.index()},
                        {"registers", list},
                        {"network", running ? "RUN" : "STOP"},
                        {"speed", bcr.speed},
                        {"duplex", bcr.full_duplex ? "FULL" : "HALF"},
                        {"lf", bcr.lf}});
        return kExitOk;
    }
    for (std::size_t i = 0; i < regs.size(); ++i) {
        // Prints the name padded to 7 columns, the byte address as three hex digits followed by h,
        // then the value. The name is copied into a std::string so that printf gets a terminated
        // string.
        std::printf("%-7s %03Xh  %s", std::string(regs[i].name).c_str(), regs[i].address, hex4(values[i]).c_str());
        if (regs[i].address == kSsrAddress) std::printf("  %s", running ? "RUN" : "STOP");
        if (regs[i].address == kBcrAddress)
            std::printf("  BPS: %s  duplex: %s  LF: %u%s", std::string(bcr.speed).c_str(),
                        bcr.full_duplex ? "FULL" : "HALF", bcr.lf, bcr.lf != 0 ? " (warning)" : "");
        std::putchar('\n');
    }
    return kExitOk;
}

}  // namespace

void setup_regs(CLI::App& app, Common& common) {
    CLI::App* sub = add_board_subcommand(
        app, "regs", "The eleven registers by name, with RUN/STOP and BCR's speed, duplex and LF", common);
    sub->callback([&common] { common.status = run_regs(common); });
}

}  // namespace zebcli
