// zeb load: a binary file written to the chip as one block.
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "board.h"
#include "numbers.h"
#include "options.h"

namespace zebcli {

namespace {

struct LoadOptions {
    std::string file;
    std::uint32_t address = 0;
};

int run_load(const Common& c, const LoadOptions& o) {
    std::ifstream in(o.file, std::ios::binary);
    if (!in) throw UsageError("cannot read " + o.file + ": " + std::strerror(errno));
    // The whole file is read into memory before any check is made.
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (bytes.size() % 2 != 0)
        throw UsageError(o.file + " holds " + std::to_string(bytes.size()) +
                         " bytes, an odd number: blocks are whole words");
    if (bytes.size() > 2 * kBlockLimit)
        throw UsageError(o.file + " holds " + std::to_string(bytes.size()) + " bytes, more than a block can (0x800)");
    // The word count is half the byte count; an empty file gives 0 words, which check_block
    // refuses.
    check_block(o.address, static_cast<std::uint32_t>(bytes.size() / 2));
    // The file's bytes go to the board as they are: the library carries block data unchanged.
    std::vector<std::uint16_t> words(bytes.size() / 2);
    // memcpy lays the file's bytes into words in the host's byte order, with no swapping.
    std::memcpy(words.data(), bytes.data(), bytes.size());
    // The board is opened only after every file and range check has passed, so a bad file never
    // reaches it.
    Board board(c.board);
    board.write_block(o.address, words);
    return kExitOk;
}

}  // namespace

void setup_load(CLI::App& app, Common& common) {
    auto options = std::make_shared<LoadOptions>();
    CLI::App* sub = add_board_subcommand(app, "load", "Write a binary file to the chip as one block", common, false);
    sub->add_option("FILE", options->file, "binary file, an even number of bytes")->required();
    sub->add_option("ADDR", options->address, "first byte address; the block must end by 0x800")
        ->required()
        ->transform(number("address", 0xFFFF));
    sub->callback([&common, options] { common.status = run_load(common, *options); });
}

}  // namespace zebcli
