// The zeb subcommands. Each returns the process's exit status, and throws
// UsageError (exit 2) or BoardError (exit 1) in words.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zebcli {

struct Common {
    int board = 0;
    bool json = false;
};

int cmd_list(const Common& c);
int cmd_get(const Common& c, const std::string& address);
int cmd_set(const Common& c, const std::string& address, const std::string& value);
int cmd_dump(const Common& c, const std::vector<std::string>& what);
int cmd_load(const Common& c, const std::string& file, const std::string& address);
int cmd_save(const Common& c, const std::string& file, const std::string& address, const std::string& count);
int cmd_regs(const Common& c);
int cmd_snapshot(const Common& c, const std::string& period);

// zeb wait / zeb assert: a condition on one word.
struct Condition {
    std::string address;
    std::string mask = "0xFFFF";
    std::optional<std::string> equals;
    std::optional<std::string> not_equals;
    bool changes = false;
};
int cmd_wait(const Common& c, const Condition& condition, double timeout_s, const std::string& interval_ms);
int cmd_assert(const Common& c, const Condition& condition);

int cmd_watch(const Common& c, const std::string& area, const std::string& interval_ms);

struct RecordOptions {
    std::vector<std::string> areas;
    std::string period = "10";
    std::optional<double> duration_s;
    std::optional<std::string> count;
    std::string format = "csv";
    std::string output;  // empty: standard output
    std::string plot;    // PNG file, empty: none
    std::vector<std::string> words;
};
int cmd_record(const Common& c, const RecordOptions& options);

// The automatic transfer's period in milliseconds, 8 to 800.
unsigned parse_period(const std::string& text);

}  // namespace zebcli
