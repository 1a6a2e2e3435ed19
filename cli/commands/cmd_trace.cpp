// zeb trace: a ZEB_TRACE file for the terminal, one line per frame or call, in the
// manner of candump; --json gives one object per line.
#include <chrono>
#include <cstdio>
#include <string>

#include <zebcommon/recording.h>
#include <zebcommon/trace_format.h>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "files.h"
#include "format.h"
#include "options.h"

namespace zebcli {

namespace {

struct TraceOptions {
    std::string file;
};

// The largest trace read whole.
constexpr std::size_t kMaxTraceBytes = std::size_t{1} << 30;

// Keeps the part after the last '/' or '\': "/dev/ttyUSB0" gives "ttyUSB0", "COM3" stays as it is,
// and an empty port shows as "-".
std::string device_name(const std::string& port) {
    if (port.empty()) return "-";
    const auto slash = port.find_last_of("/\\\\");
    return slash == std::string::npos ? port : port.substr(slash + 1);
}

// Two lowercase digits per byte with no separator, so {0x0A, 0xFF} gives "0aff".
std::string bytes_hex(const std::vector<uint8_t>& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (const uint8_t b : bytes) text += {kDigits[b >> 4], kDigits[b & 0xF]};
    return text;
}

// Function numbers without a name print as "function N".
std::string function_text(uint8_t function) {
    const std::string_view name = zebtrace::function_name(function);
    return name.empty() ? "function " + std::to_string(function) : std::string(name);
}

// t_s is the time since the first record, so 1500000000 ns later gives 1.5. utc treats the raw
// nanoseconds as time since the system clock's epoch. kKinds is indexed by the kind's numeric
// value, with slot 0 left empty.
Json json_line(const zebtrace::Record& r, const zebtrace::Match& m, uint64_t first_ns) {
    using zebtrace::Kind;
    static constexpr const char* kKinds[] = {"", "frame", "call", "result", "marker"};
    Json line{{"t_s", static_cast<double>(r.ns - first_ns) / 1e9},
              {"utc", zeb::recording::utc_text(std::chrono::system_clock::time_point(
                                 std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                     std::chrono::nanoseconds(static_cast<int64_t>(r.ns)))))},
              {"record", kKinds[static_cast<int>(r.kind)]}};
    // Board, device and handle are added only when present: board when it is not kNoBoard, device
    // when the port is non-empty, handle when it is nonzero.
    if (r.board != zebtrace::kNoBoard) line["board"] = r.board;
    if (!r.port.empty()) line["device"] = r.port;
    if (r.handle != 0) line["handle"] = r.handle;
    switch (r.kind) {
        case Kind::Frame: {
            line["direction"] = r.direction == zebtrace::Direction::ToBoard ? "to_board" : "to_host";
            line["resync"] = (r.flags & zebtrace::kFlagResync) != 0;
            line["junk"] = (r.flags & zebtrace::kFlagJunk) != 0;
            line["hex"] = bytes_hex(r.bytes);
            // Junk frames keep their flags and hex but are not decoded; an incomplete decode stops
            // at the same point.
            if (r.flags & zebtrace::kFlagJunk) break;
            const zebtrace::Frame f = zebtrace::decode_frame(r.bytes, r.direction);
            if (!f.complete) break;
            line["command"] = f.command;
            if (f.address) line["address"] = *f.address;
            if (f.count) line["byte_count"] = *f.count;
            if (f.status) line["status"] = *f.status;
            // For command 0xB0 the decoded value is reported under "period"; for every other
            // command it goes under "value".
            if (f.command == 0xB0 && f.value) line["period"] = *f.value;
            else if (f.value) line["value"] = *f.value;
            // Response time and lateness appear only when the match paired this frame with a
            // request.
            if (m.request) {
                line["response_s"] = static_cast<double>(m.response_ns) / 1e9;
                line["late"] = m.late;
            }
            // Only frames sent to the board carry "answered".
            if (r.direction == zebtrace::Direction::ToBoard) line["answered"] = !m.unanswered;
            break;
        }
        case Kind::Call:
            line["function"] = function_text(r.function);
            line["arguments"] = r.arguments;
            break;
        case Kind::Result:
            line["function"] = function_text(r.function);
            line["result"] = r.result;
            line["last_error"] = r.last_error;
            // A ReadWord result holding exactly two bytes is shown as a big-endian word: {0x12,
            // 0x34} gives 0x1234, which is 4660.
            if (r.function == static_cast<uint8_t>(zebtrace::Function::ReadWord) && r.bytes.size() == 2)
                line["value"] = r.bytes[0] << 8 | r.bytes[1];
            break;
        case Kind::Marker:
            // Marker 1 is "process", 2 is "limit", and any other value is "other".
            line["marker"] = r.marker == 1 ? "process" : r.marker == 2 ? "limit" : "other";
            if (!r.bytes.empty()) line["text"] = std::string(r.bytes.begin(), r.bytes.end());
            break;
    }
    return line;
}

int run_trace(const Common& c, const TraceOptions& o) {
    const std::vector<char> file = read_input(o.file, kMaxTraceBytes);
    // Anything past kMaxTraceBytes is refused rather than decoded in part.
    if (file.size() > kMaxTraceBytes) throw UsageError(o.file + " is larger than 1 GiB");
    const zebtrace::ReadOutcome trace =
        zebtrace::read_trace(std::span(reinterpret_cast<const uint8_t*>(file.data()), file.size()));
    // An error with no records fails at once. An error after some records lets those records print
    // first, with the error thrown at the end.
    if (trace.records.empty() && !trace.error.empty()) throw BoardError(o.file + ": " + trace.error);
    // matches is indexed in step with records, so matches[i] belongs to records[i].
    const auto matches = zebtrace::match_answers(trace.records);
    // All times are relative to the first record's timestamp; an empty trace prints nothing.
    const uint64_t first = trace.records.empty() ? 0 : trace.records.front().ns;
    for (size_t i = 0; i < trace.records.size(); ++i) {
        const zebtrace::Record& r = trace.records[i];
        if (c.json) {
            // Under --json each record becomes one compact object on its own line, and a failed
            // write ends the command.
            if (std::fprintf(json_out(), "%s\n", json_line(r, matches[i], first).dump().c_str()) < 0)
                output_failed("standard output");
            continue;
        }
        // Records that are earlier than the first are computed the other way round, to avoid
        // unsigned wraparound: with the first at 5e9 ns and this one at 4e9 ns, it prints
        // -1.000000.
        const double t = r.ns >= first ? static_cast<double>(r.ns - first) / 1e9 : -static_cast<double>(first - r.ns) / 1e9;
        if (std::printf("%12.6f  %-8s %s\n", t, device_name(r.port).c_str(), zebtrace::describe(r, matches[i]).c_str()) < 0)
            output_failed("standard output");
    }
    if (!trace.error.empty()) throw BoardError(o.file + ": " + trace.error + " (the records before it are shown)");
    return kExitOk;
}

}  // namespace

void setup_trace(CLI::App& app, Common& common) {
    auto options = std::make_shared<TraceOptions>();
    CLI::App* sub = add_board_subcommand(app, "trace", "Show a trace that ZEB_TRACE or zeb --trace wrote", common);
    sub->add_option("FILE", options->file, "the trace file (pcapng; - for standard input)")->required();
    sub->callback([&common, options] { common.status = run_trace(common, *options); });
}

}  // namespace zebcli
