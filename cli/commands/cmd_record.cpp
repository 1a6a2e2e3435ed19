// zeb record: areas over time. ctl, di and drc come from the automatic transfer's
// snapshots, stamped as they arrive; other areas and registers are block reads
// every period.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "areas.h"
#include "board.h"
#include "errors.h"
#include "files.h"
#include "format.h"
#include "numbers.h"
#include "options.h"
#include "plot.h"
#include "signals.h"
#include <zebcommon/recording.h>

namespace zebcli {

namespace {

using Clock = std::chrono::steady_clock;

// The most words one plot holds; when --words is not given, the first this many words of the
// sources are plotted.
constexpr std::size_t kMaxPlotWords = 16;

struct RecordOptions {
    std::vector<std::string> areas;
    std::uint16_t period = 10;
    double duration_s = 0;  // 0: until --count or Ctrl-C
    std::uint32_t count = 0;  // 0: no limit
    std::string format = "csv";
    std::string output;  // empty: standard output
    std::string plot;    // PNG file, empty: none
    // Byte addresses of the words to plot; each must fall inside a recorded source.
    std::vector<std::uint32_t> words;
};

// One recorded area: a memory area or a single register.
struct Source {
    std::string name;      // the area, or the register recorded alone, in messages
    std::string area;      // the area that holds its words, as every command names it
    std::string reg;       // the register recorded alone, or empty
    // The byte address of the first word; words is the count of 2-byte words from there.
    std::uint16_t address = 0;
    std::uint16_t words = 0;
    SnapshotPart part = SnapshotPart::None;  // None: block reads
    // The number of lines written for this source, for the summary.
    std::size_t samples = 0;
    // When this source's last sample was written; it stays empty until the first one.
    // check_samples_arrive and the largest-gap tracking both read it.
    std::optional<Clock::time_point> last_sample;
    // Plot: which of its words (index) go to its data file, and that file.
    std::vector<std::size_t> plot_words;
    std::unique_ptr<TempFile> plot_data;
};

// Resolves each name as an area first, then as a register, and rejects overlapping byte ranges.
// For example, a 16-word area at 0x100 covers 0x100–0x11F, so a register at 0x110 overlaps it
// because 0x110 < 0x120 and 0x100 < 0x112; naming the same area twice fails the same way.
std::vector<Source> sources_from(const std::vector<std::string>& names) {
    std::vector<Source> out;
    for (const std::string& name : names) {
        Source s;
        if (const Area* a = find_area(name)) {
            s.name = s.area = a->name;
            s.address = a->address;
            s.words = a->words;
            s.part = a->snapshot;
        } else if (const Register* r = find_register(name)) {
            s.name = s.reg = r->name;
            // The register's rows name the area that holds it, so the output uses the same area
            // names as every other command.
            s.area = area_holding(r->address).name;
            s.address = r->address;
            s.words = 1;
            s.part = SnapshotPart::None;
        } else {
            throw UsageError("unknown area \"" + name + "\" (areas: " + area_names() + ", or a register name)");
        }
        for (const Source& other : out)
            if (s.address < other.address + 2 * other.words && other.address < s.address + 2 * s.words)
                throw UsageError(s.name + " overlaps " + other.name + ": record each word once");
        out.push_back(std::move(s));
    }
    return out;
}

// Monotonic seconds (the system's CLOCK_MONOTONIC, comparable between processes)
// and UTC wall-clock time of one moment.
struct Stamp {
    double mono;
    std::string utc;
};

// Both readings are taken together; the monotonic one is turned into seconds from tv_sec and
// tv_nsec.
Stamp stamp_now() {
    timespec mono{};
    ::clock_gettime(CLOCK_MONOTONIC, &mono);
    return {static_cast<double>(mono.tv_sec) + static_cast<double>(mono.tv_nsec) * 1e-9,
            zeb::recording::utc_text(std::chrono::system_clock::now())};
}

// Counter snapshots (every word the snapshot's sequence number) tell missed and
// repeated ones; ordinary data cannot.
struct SequenceCheck {
    // Starts true and, once a snapshot breaks the pattern, stays false for good; after that, only
    // seen keeps counting.
    bool counter = true;
    std::optional<std::uint16_t> previous;
    std::uint64_t missed = 0;
    std::uint64_t repeated = 0;
    std::uint64_t seen = 0;

    void add(const Snapshot& s) {
        ++seen;
        const std::uint16_t seq = s.words[0];
        // A snapshot is a counter only if its first word is nonzero and every word equals it.
        counter = counter && seq != 0 && std::all_of(s.words.begin(), s.words.end(), [&](std::uint16_t w) { return w == seq; });
        if (!counter) return;
        if (previous) {
            // The subtraction wraps within 16 bits. For example, previous 5 and seq 8 give step 3,
            // so 2 are missed; a step of 0 is a repeat.
            const auto step = static_cast<std::uint16_t>(seq - *previous);
            if (step == 0)
                ++repeated;
            else
                missed += step - 1u;
        }
        previous = seq;
    }
};

class Recorder {
public:
    // Everything the options can get wrong is checked here, before run touches the board: the
    // source names, the plot words, gnuplot, and the plot and output paths.
    Recorder(const Common& c, const RecordOptions& o)
        : common_(c), options_(o), sources_(sources_from(o.areas)), period_ms_(o.period), count_(o.count) {
        if (!o.plot.empty()) {
            choose_plot_words();
            // The plot's file and gnuplot are checked now, not after a long recording.
            if (o.plot == "-") throw UsageError("--plot needs a file name: a PNG does not go to standard output");
            check_gnuplot();
            check_output_path(o.plot, "the plot");
        } else if (!o.words.empty()) {
            throw UsageError("--words chooses the words of --plot: give --plot too");
        }
        if (!o.output.empty() && o.output != "-") check_output_path(o.output, "the output");
    }

    // Opens the output, then the plot temp files, then the board; writes the header, starts the
    // transfer if any source needs it, and loops until a signal, the duration, --count or a
    // failure. It then stops the transfer, flushes, prints the summary, and finally throws a saved
    // failure or draws the plot.
    int run() {
        // The output file first: a path that cannot be written fails before the board is touched.
        if (!options_.output.empty() && options_.output != "-") {
            out_.reset(open_output(options_.output));
        }
        // Standard output holds the document under --json, too.
        std::FILE* out = out_ ? out_.get() : json_out();
        for (Source& s : sources_)
            if (!s.plot_words.empty()) s.plot_data = std::make_unique<TempFile>("zeb-plot");

        SignalWatch signals;
        Board board(common_.board, through_editor(common_));
        board_index_ = board.index();
        // The header's origin is the monotonic time now, which the CSV's t_s counts from.
        write_header(out, stamp_now().mono);
        // Snapshot sources take their data from the transfer and the rest from block reads; one
        // recording may use both.
        const bool snapshots = std::any_of(sources_.begin(), sources_.end(), [](const Source& s) { return s.part != SnapshotPart::None; });
        const bool blocks = std::any_of(sources_.begin(), sources_.end(), [](const Source& s) { return s.part == SnapshotPart::None; });
        const auto period = std::chrono::milliseconds(period_ms_);
        // Snapshots are looked for several times a period, so each is stamped close to its arrival.
        const auto poll = std::clamp<Clock::duration>(period / 8, std::chrono::milliseconds(1), std::chrono::milliseconds(20));
        // Snapshots that stay unchanged longer than this trigger checks that the board is still
        // plugged in: 2 s at a 10 ms period, 40 s at 800 ms.
        const auto silence = std::max<Clock::duration>(std::chrono::seconds(2), 50 * period);

        std::optional<AutoTransfer> transfer;
        // The transfer runs only when some source needs it; the optional destroys it when run
        // returns.
        if (snapshots) transfer.emplace(board, static_cast<std::uint16_t>(period_ms_));
        start_ = Clock::now();
        // A duration of 0 means no time limit.
        const auto end = options_.duration_s > 0 ? start_ + std::chrono::duration_cast<Clock::duration>(
                                                                 std::chrono::duration<double>(options_.duration_s))
                                                 : Clock::time_point::max();
        auto next_block = start_;
        auto last_change = start_;
        auto next_presence_check = start_;
        std::optional<Snapshot> previous;
        Clock::time_point previous_written = start_;
        std::string failure;
        // Every area must give its first sample within this time, and a block read area its
        // next one; --count must be reached within a few periods per line asked for.
        const auto first_sample_limit = std::max<Clock::duration>(std::chrono::seconds(2), 20 * period);
        const auto lines_per_round = static_cast<std::uint64_t>(sources_.size());
        // For example, --count 10 with 3 sources needs ceil(10 / 3) = 4 rounds, so at a 10 ms
        // period the deadline is 2 s + 3 × 10 ms × 4 = 2.12 s after the start.
        const auto count_deadline =
            count_ == 0 ? Clock::time_point::max()
                        : start_ + first_sample_limit +
                              3 * period * static_cast<Clock::rep>((count_ + lines_per_round - 1) / lines_per_round);

        try {
            while (!signals.raised() && Clock::now() < end && !done()) {
                const auto now = Clock::now();
                check_samples_arrive(now, first_sample_limit);
                if (now >= count_deadline)
                    throw BoardError("recorded " + std::to_string(written_) + " of the " + count_text(count_, "line") +
                                     " asked for in " + seconds_text(now - start_) + ": the board is too slow or silent");
                if (transfer) {
                    if (auto snap = transfer->latest()) {
                        // A snapshot counts as fresh when it is the first one or differs from the
                        // one last written.
                        const bool fresh = !previous || *snap != *previous;
                        // An unchanged snapshot a period and a half on is the board sending the same data again.
                        if (fresh || now - previous_written >= period + period / 2) {
                            write_snapshot(out, *snap);
                            previous_written = now;
                            if (fresh) last_change = now;
                            previous = std::move(snap);
                        }
                    }
                    // The plugged check runs only after a silence and at most once a second.
                    if (now - last_change > silence && now >= next_presence_check) {
                        next_presence_check = now + std::chrono::seconds(1);
                        if (!board.plugged()) board.fail_unplugged();
                    }
                }
                if (blocks && now >= next_block) {
                    for (Source& s : sources_) {
                        // Snapshot sources are skipped here, and reaching --count stops the round
                        // midway.
                        if (s.part != SnapshotPart::None || done()) continue;
                        try {
                            const std::vector<std::uint16_t> words = board.read_block(s.address, s.words);
                            write_sample(out, s, words, stamp_now());
                        } catch (const BoardError&) {
                            ++failed_reads_;
                            if (!board.plugged()) board.fail_unplugged();
                        }
                    }
                    next_block += period;
                    // For example, with a 10 ms period, next_block at start+20 and now at
                    // start+55, adding the period gives start+30, which is still behind, so the
                    // next read moves to start+65.
                    if (next_block < now) next_block = now + period;  // fell behind: no burst of catch-up reads
                }
                // With a transfer, the loop wakes every poll interval; without one, at the next
                // block time. Block reads can pull the wake earlier, and end caps it.
                auto wake = std::min(end, transfer ? now + poll : next_block);
                if (blocks) wake = std::min(wake, next_block);
                // A wake time already past is turned into a zero wait instead of a negative one.
                signals.wait(std::chrono::duration_cast<std::chrono::microseconds>(std::max<Clock::duration>(wake - Clock::now(), {})));
            }
        } catch (const BoardError& e) {
            failure = e.what();
        } catch (const OutputClosed&) {
            reader_gone_ = true;  // not the board's failure: the recording ends here, complete
        }
        if (transfer) {
            try {
                // A stop error is kept only when nothing failed before and the board is still
                // present, so the first failure is the one reported.
                transfer->stop();
            } catch (const BoardError& e) {
                if (failure.empty() && board.plugged()) failure = e.what();  // an unplugged board sends nothing more anyway
            }
        }
        std::fflush(out);
        // How the recording ended decides the status; the lines written are complete either way.
        const int status = signals.raised() ? signals.exit_status() : reader_gone_ ? kExitOutputClosed : kExitOk;
        summary(signals.raised(), status);
        // The summary is printed before the failure is rethrown, so the counts appear even when
        // the recording failed.
        if (!failure.empty()) throw BoardError(failure);
        // A clean ending with no lines is an error; a signal or a closed reader returns its status
        // even with nothing written.
        if (written_ == 0 && status == kExitOk) throw BoardError("nothing was recorded");
        if (!options_.plot.empty() && written_ > 0) plot();
        return status;
    }

private:
    // False when count_ is 0, which means there is no line limit.
    bool done() const { return count_ != 0 && written_ >= count_; }

    // For example, 2.5 seconds gives "2.5 s".
    static std::string seconds_text(Clock::duration d) {
        char text[32];
        std::snprintf(text, sizeof text, "%.1f s", std::chrono::duration<double>(d).count());
        return text;
    }

    // A recording that goes on without data is a failure, not an empty success.
    void check_samples_arrive(Clock::time_point now, Clock::duration limit) const {
        for (const Source& s : sources_) {
            // A source with no sample yet is timed from the start of the recording.
            const auto since = s.last_sample.value_or(start_);
            if (now - since <= limit) continue;
            const std::string what = s.part != SnapshotPart::None ? "the board sent no snapshot"
                                                                  : "every read of " + s.name + " failed";
            throw BoardError("no " + s.name + " sample for " + seconds_text(now - since) + ": " + what);
        }
    }

    // Without --words, this takes the sources' words in order until there are 16. With --words, it
    // maps each byte address to a source and a word index: 0x104 in a source at 0x100 is word 2.
    // Duplicates are kept once per source.
    void choose_plot_words() {
        std::vector<std::pair<std::size_t, std::size_t>> chosen;  // source, word
        if (options_.words.empty()) {
            for (std::size_t s = 0; s < sources_.size(); ++s)
                for (std::size_t w = 0; w < sources_[s].words && chosen.size() < kMaxPlotWords; ++w) chosen.emplace_back(s, w);
        }
        for (const std::uint32_t address : options_.words) {
            const auto it = std::find_if(sources_.begin(), sources_.end(), [&](const Source& s) {
                return address >= s.address && address < s.address + 2u * s.words;
            });
            if (it == sources_.end()) throw UsageError("word " + address_text(address) + " is not in the recorded areas");
            chosen.emplace_back(static_cast<std::size_t>(it - sources_.begin()), (address - it->address) / 2);
        }
        if (chosen.size() > kMaxPlotWords)
            throw UsageError("--words chose " + std::to_string(chosen.size()) + " words; a plot shows at most 16");
        for (const auto& [s, w] : chosen)
            if (std::find(sources_[s].plot_words.begin(), sources_[s].plot_words.end(), w) == sources_[s].plot_words.end())
                sources_[s].plot_words.push_back(w);
        (void)gnuplot_quoted(options_.plot);  // refuses a name gnuplot could not be given
    }

    // CSV: t_s counts from the start of the recording.
    void write_header(std::FILE* out, double origin) {
        // JSON lines have no header; csv_ stays empty, which makes write_sample emit JSON lines.
        if (options_.format != "csv") return;
        std::vector<zeb::recording::Column> columns;
        for (const Source& s : sources_) {
            const auto own = zeb::recording::columns_for(s.address, s.words);
            columns.insert(columns.end(), own.begin(), own.end());
        }
        csv_.emplace(std::move(columns), origin);
        emit(out, csv_->header());
    }

    void write_snapshot(std::FILE* out, const Snapshot& snap) {
        // Every snapshot is counted in the sequence check, even after --count is reached.
        sequence_.add(snap);
        const Stamp when = stamp_now();
        for (Source& s : sources_)
            if (s.part != SnapshotPart::None && !done()) write_sample(out, s, snap.part(s.part), when);
    }

    void write_sample(std::FILE* out, Source& s, std::span<const std::uint16_t> words, const Stamp& when) {
        const auto now = Clock::now();
        // The largest gap is tracked per source, and the summary names the source it occurred in.
        if (s.last_sample && now - *s.last_sample > largest_gap_) {
            largest_gap_ = now - *s.last_sample;
            gap_area_ = s.name;
        }
        s.last_sample = now;
        const zeb::recording::Sample sample{when.mono, when.utc, s.area, s.reg, s.address, words};
        emit(out, csv_ ? csv_->line(sample) : zeb::recording::jsonl_line(sample));
        // Counted once written: a line the reader never got is no sample.
        ++s.samples;
        ++written_;
        if (s.plot_data) {
            // Each plot data line holds the seconds since the start, then the chosen words; column
            // 1 is time, so plot word k is column k + 2.
            std::fprintf(s.plot_data->file(), "%.6f", std::chrono::duration<double>(now - start_).count());
            for (std::size_t w : s.plot_words) std::fprintf(s.plot_data->file(), " %u", static_cast<unsigned>(words[w]));
            std::fputc('\n', s.plot_data->file());
        }
    }

    // One line (its newline included), flushed at once so that `tail -f` sees it.
    void emit(std::FILE* out, const std::string& line) {
        // Cleared so that any errno value found afterwards comes from this fputs or fflush.
        errno = 0;
        if (std::fputs(line.c_str(), out) < 0 || std::fflush(out) != 0) output_failed("the recording");
    }

    void summary(bool signalled, int status) const {
        const double elapsed = std::chrono::duration<double>(Clock::now() - start_).count();
        std::string per_area;
        for (const Source& s : sources_) per_area += (per_area.empty() ? "" : ", ") + s.name + " " + std::to_string(s.samples);
        // The signal number is recovered as status − kExitSignalBase.
        const std::string ending = signalled        ? "; ended by signal " + std::to_string(status - kExitSignalBase)
                                   : reader_gone_ ? std::string("; the reader of the output went away")
                                                  : std::string();
        std::fprintf(stderr, "zeb record: %s written in %.3f s (%s)%s\n", count_text(written_, "sample").c_str(), elapsed,
                     per_area.c_str(), ending.c_str());
        if (sequence_.seen != 0) {
            if (sequence_.counter && sequence_.seen > 0)
                std::fprintf(stderr, "zeb record: snapshots: %llu written, %llu missed, %llu repeated\n",
                             static_cast<unsigned long long>(sequence_.seen), static_cast<unsigned long long>(sequence_.missed),
                             static_cast<unsigned long long>(sequence_.repeated));
            else
                std::fprintf(stderr,
                             "zeb record: snapshots: %llu written; missed or repeated ones cannot be told "
                             "(the snapshots carry no sequence number)\n",
                             static_cast<unsigned long long>(sequence_.seen));
        }
        if (failed_reads_ != 0)
            std::fprintf(stderr, "zeb record: %s failed\n", count_text(failed_reads_, "block read").c_str());
        if (!gap_area_.empty())
            std::fprintf(stderr, "zeb record: largest gap between samples: %.3f s (%s)\n",
                         std::chrono::duration<double>(largest_gap_).count(), gap_area_.c_str());
    }

    void plot() {
        std::vector<PlotLine> lines;
        std::string names;
        for (Source& s : sources_) {
            names += (names.empty() ? "" : ", ") + s.name;
            if (!s.plot_data) continue;
            // Flushed so that gnuplot reads every line written.
            if (std::fflush(s.plot_data->file()) != 0) throw BoardError("cannot write the plot's data");
            for (std::size_t k = 0; k < s.plot_words.size(); ++k)
                lines.push_back({s.plot_data->path(), static_cast<int>(k + 2),
                                 address_text(s.address + 2u * static_cast<std::uint32_t>(s.plot_words[k])) + " " + s.name});
        }
        if (written_ == 0) throw BoardError("nothing was recorded: no plot drawn");
        draw_png(options_.plot, "zeb record, board " + std::to_string(board_index_) + ": " + names, lines);
    }

    struct FileCloser {
        void operator()(std::FILE* f) const noexcept { std::fclose(f); }
    };

    const Common& common_;
    // Held by reference: the options must outlive the Recorder, and the callback's shared_ptr
    // keeps them alive.
    const RecordOptions& options_;
    std::vector<Source> sources_;
    int board_index_ = 0;
    unsigned period_ms_ = 0;
    std::uint64_t count_ = 0;
    std::uint64_t written_ = 0;
    std::uint64_t failed_reads_ = 0;
    bool reader_gone_ = false;
    SequenceCheck sequence_;
    Clock::time_point start_{};
    Clock::duration largest_gap_{};
    std::string gap_area_;
    // Owns the file only when -o gives a path; otherwise out_ stays empty and run writes to
    // json_out().
    std::unique_ptr<std::FILE, FileCloser> out_;
    // When set, lines are CSV through this writer; when empty, they are JSON lines.
    std::optional<zeb::recording::CsvWriter> csv_;  // none: JSON lines
};

}  // namespace

void setup_record(CLI::App& app, Common& common) {
    auto options = std::make_shared<RecordOptions>();
    CLI::App* sub = add_board_subcommand(app, "record", "Record areas over time as CSV or JSON lines", common);
    sub->add_option("AREA", options->areas, "areas (control or ctl, di and drc from the automatic transfer) or register names")
        ->required();
    add_number(*sub, "--period", options->period, "transfer and sampling period in ms, 8 to 800 (default 10)",
               transfer_period());
    CLI::Option* duration = sub->add_option("--duration", options->duration_s, "seconds to record")
                                ->check(CLI::Validator(
                                    [](const std::string& text) {
                                        // Text that is not a number parses as 0 and is rejected;
                                        // values above 0 up to 1e7 pass.
                                        const double seconds = std::strtod(text.c_str(), nullptr);
                                        return seconds > 0 && seconds <= 1e7
                                                   ? std::string()
                                                   : "duration must be a positive number of seconds";
                                    },
                                    "", "SECONDS"));
    // --count accepts 1 up to 0xFFFFFFFF and cannot be combined with --duration.
    add_number(*sub, "--count", options->count, "lines to record", number_in("count", 1, 0xFFFFFFFF, "lines"))
        ->excludes(duration);
    CLI::Option* format = sub->add_option("--format", options->format, "csv (default) or jsonl (what --json gives)")
                              ->check(CLI::IsMember({"csv", "jsonl"}));
    sub->add_option("-o,--output", options->output, "file to write (default, or -: standard output)");
    sub->add_option("--plot", options->plot, "also draw the words over time into this PNG (gnuplot)");
    add_numbers(*sub, "--words", options->words, "words to plot, at most 16 (default the first 16)", word_address())
        ->delimiter(',');
    sub->callback([&common, options, format] {
        // Only an explicitly given --format csv conflicts with --json; the default csv is silently
        // replaced by jsonl.
        if (common.json && format->count() != 0 && options->format == "csv")
            throw UsageError("--json writes JSON lines: it cannot go with --format csv");
        if (common.json) options->format = "jsonl";  // one vocabulary: --json gives JSON lines here
        // The Recorder is built inside the callback, after parsing, so its constructor's checks
        // see the final options.
        Recorder recorder(common, *options);
        common.status = recorder.run();
    });
}

}  // namespace zebcli
