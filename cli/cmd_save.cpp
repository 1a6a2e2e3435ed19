// zeb save: a block read into a binary file.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "board.h"
#include "numbers.h"
#include "options.h"

namespace zebcli {

namespace {

struct SaveOptions {
    std::string file;
    std::uint32_t address = 0;
    std::uint32_t words = 0;
};

struct FileCloser {
    // Closes the file when the unique_ptr leaves scope, including when a write error throws.
    void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};

int run_save(const Common& c, const SaveOptions& o) {
    // The range is checked before the board is opened.
    check_block(o.address, o.words);
    Board board(c.board);
    const std::vector<std::uint16_t> data = board.read_block(o.address, o.words);
    // The file is opened only after the block has been read, so a failed read leaves no file
    // behind.
    std::unique_ptr<std::FILE, FileCloser> out(std::fopen(o.file.c_str(), "wbe"));
    if (!out) throw BoardError("cannot write " + o.file + ": " + std::strerror(errno));
    // Each word is written as its two bytes in host order; a short write or a failed flush is
    // reported with errno's text.
    if (std::fwrite(data.data(), 2, data.size(), out.get()) != data.size() || std::fflush(out.get()) != 0)
        throw BoardError("cannot write " + o.file + ": " + std::strerror(errno));
    return kExitOk;
}

}  // namespace

void setup_save(CLI::App& app, Common& common) {
    auto options = std::make_shared<SaveOptions>();
    CLI::App* sub = add_board_subcommand(app, "save", "Read a block of COUNT words into a binary file", common, false);
    sub->add_option("FILE", options->file, "file to write")->required();
    sub->add_option("ADDR", options->address, "first byte address")->required()->transform(number("address", 0xFFFF));
    sub->add_option("COUNT", options->words, "number of words; the block must end by 0x800")
        ->required()
        ->transform(number("word count", 0xFFFF));
    sub->callback([&common, options] { common.status = run_save(common, *options); });
}

}  // namespace zebcli
