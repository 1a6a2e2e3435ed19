// zeb save: a block read into a binary file.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "board.h"
#include "files.h"
#include "format.h"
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
    void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};

// Checks come before the board is opened: the block range, the "-" with --json clash, and the
// output path. A bad request therefore fails without touching the board. The file is opened only
// after the read has succeeded.
int run_save(const Common& c, const SaveOptions& o) {
    check_block(o.address, o.words);
    const bool to_stdout = o.file == "-";
    // With "-", standard output carries the raw words, so a JSON document written there would be
    // mixed into the binary data.
    if (to_stdout && c.json) throw UsageError("save - writes the words to standard output, which --json needs");
    if (!to_stdout) check_output_path(o.file, "file");
    Board board(c.board, through_editor(c));
    const std::vector<std::uint16_t> data = board.read_block(o.address, o.words);
    // The FileCloser closes the file on every return or exception. In the standard-output case the
    // pointer is null, so unique_ptr never calls the deleter and standard output stays open.
    std::unique_ptr<std::FILE, FileCloser> file(to_stdout ? nullptr : open_output(o.file));
    std::FILE* out = to_stdout ? binary_stdout() : file.get();
    // errno is cleared so that any value it holds after fwrite or fflush comes from those calls.
    errno = 0;
    // Words are written two bytes each in host byte order, so 16 words give 32 bytes. A short
    // fwrite count or a failing fflush, which catches errors still buffered, both count as
    // failure.
    if (std::fwrite(data.data(), 2, data.size(), out) != data.size() || std::fflush(out) != 0)
        output_failed(to_stdout ? std::string("standard output") : o.file);
    if (c.json)
        print_json(Json{{"board", board.index()}, {"address", o.address}, {"count", data.size()}, {"file", o.file}});
    return kExitOk;
}

}  // namespace

void setup_save(CLI::App& app, Common& common) {
    // The options sit in a shared_ptr that the callback captures, so the storage CLI11 parses into
    // outlives setup_save.
    auto options = std::make_shared<SaveOptions>();
    CLI::App* sub = add_board_subcommand(app, "save", "Read a block of COUNT words into a binary file", common);
    sub->add_option("FILE", options->file, "file to write, or - for standard output")->required();
    add_number(*sub, "ADDR", options->address, "first byte address", number("address", 0xFFFF))->required();
    add_number(*sub, "COUNT", options->words, "number of words; the block must end by 0x800", number("word count", 0xFFFF))
        ->required();
    sub->callback([&common, options] { common.status = run_save(common, *options); });
}

}  // namespace zebcli
