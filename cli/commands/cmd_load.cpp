// zeb load: a binary file written to the chip as one block.
#include <cstring>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "board.h"
#include "files.h"
#include "format.h"
#include "numbers.h"
#include "options.h"

namespace zebcli {

namespace {

struct LoadOptions {
    std::string file;
    std::uint32_t address = 0;
};

int run_load(const Common& c, const LoadOptions& o) {
    const std::string name = o.file == "-" ? "standard input" : o.file;
    // At most the room from the address up to the block limit, plus one byte to tell a longer input.
    const std::size_t room = o.address < kBlockLimit ? kBlockLimit - o.address : 0;
    const std::vector<char> bytes = read_input(o.file, room);
    if (bytes.size() > room)
        throw UsageError(name + " holds more than the " + std::to_string(room) + " bytes from " +
                         address_text(o.address) + " up to " + address_text(kBlockLimit) +
                         ": blocks stay within the first 0x800 bytes");
    if (bytes.size() % 2 != 0)
        throw UsageError(name + " holds " + count_text(bytes.size(), "byte") +
                         ", an odd number: blocks are whole words");
    check_block(o.address, static_cast<std::uint32_t>(bytes.size() / 2));
    // The file's bytes go to the board as they are: the library carries block data unchanged.
    std::vector<std::uint16_t> words(bytes.size() / 2);
    std::memcpy(words.data(), bytes.data(), bytes.size());
    Board board(c.board, through_editor(c));
    board.write_block(o.address, words);
    if (c.json)
        print_json(Json{{"board", board.index()}, {"address", o.address}, {"count", words.size()}, {"file", o.file}});
    return kExitOk;
}

}  // namespace

void setup_load(CLI::App& app, Common& common) {
    auto options = std::make_shared<LoadOptions>();
    CLI::App* sub = add_board_subcommand(app, "load", "Write a binary file to the chip as one block", common);
    sub->add_option("FILE", options->file, "binary file (an even number of bytes), or - for standard input")
        ->required();
    add_number(*sub, "ADDR", options->address, "first byte address; the block must end by 0x800", number("address", 0xFFFF))
        ->required();
    sub->callback([&common, options] { common.status = run_load(common, *options); });
}

}  // namespace zebcli
