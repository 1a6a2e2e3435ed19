// Plots on Windows: zeb runs gnuplot on Linux only, so --plot is refused before
// anything is recorded.
#include "errors.h"
#include "plot.h"

namespace zebcli {

namespace {
[[noreturn]] void refuse() { throw UsageError("--plot needs gnuplot, which zeb runs on Linux only"); }
}  // namespace

void check_gnuplot() { refuse(); }

TempFile::TempFile(std::string_view) { refuse(); }
TempFile::~TempFile() = default;

std::string gnuplot_quoted(std::string_view) { refuse(); }

void draw_png(const std::string&, const std::string&, const std::vector<PlotLine>&) { refuse(); }

}  // namespace zebcli
