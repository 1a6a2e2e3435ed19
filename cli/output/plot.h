// Drawing recorded words as a PNG with gnuplot, run without a shell.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zebcli {

// A file under $TMPDIR (or /tmp), removed when the object goes.
class TempFile {
public:
    explicit TempFile(std::string_view stem);
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const std::string& path() const { return path_; }
    std::FILE* file() const { return file_.get(); }

private:
    struct Closer {
        void operator()(std::FILE* f) const noexcept { std::fclose(f); }
    };
    std::string path_;
    std::unique_ptr<std::FILE, Closer> file_;
};

// Text as a gnuplot string literal: single quotes, a quote inside doubled. Control
// characters (a newline would end the command) are refused with UsageError.
std::string gnuplot_quoted(std::string_view text);

// One line of the plot: column `column` of `data` over its first column.
struct PlotLine {
    std::string data;
    int column;
    std::string title;
};

// Throws UsageError when gnuplot cannot be run here: checked before recording.
void check_gnuplot();

// Runs gnuplot with the script on its standard input and waits for it. Throws
// BoardError in words when gnuplot cannot be run or fails.
void draw_png(const std::string& png, const std::string& title, const std::vector<PlotLine>& lines);

}  // namespace zebcli
