// zeb watch: a live view of one area, refreshed in place, changed words highlighted.
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "areas.h"
#include "board.h"
#include "commands.h"
#include "errors.h"
#include "format.h"
#include "numbers.h"
#include "signals.h"

namespace zebcli {

namespace {

using Clock = std::chrono::steady_clock;

// A word stays highlighted this long after it changed, so that the eye catches it.
constexpr auto kHighlight = std::chrono::seconds(1);
// How often an unplugged board is looked for.
constexpr auto kReopenInterval = std::chrono::milliseconds(500);

// False when the terminal has gone away (hung up, closed).
bool write_all(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The terminal in the view's mode (no echo, keys one at a time, the alternate screen,
// no cursor) for as long as the object lives; put back as it was when it goes.
class Screen {
public:
    Screen() {
        keys_ = ::tcgetattr(STDIN_FILENO, &saved_) == 0;
        if (keys_) {
            termios raw = saved_;
            raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);  // ISIG stays: Ctrl-C arrives as SIGINT
            raw.c_cc[VMIN] = 0;
            raw.c_cc[VTIME] = 0;
            ::tcsetattr(STDIN_FILENO, TCSANOW, &raw);
        }
        write_all("\x1b[?1049h\x1b[?25l\x1b[2J");
    }
    ~Screen() {
        write_all("\x1b[?25h\x1b[?1049l");
        if (keys_) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
    }
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    // True once the user typed q. Reads whatever keys are waiting.
    bool quit_requested() {
        if (!keys_) return false;
        char keys[32];
        const ssize_t n = ::read(STDIN_FILENO, keys, sizeof keys);
        for (ssize_t i = 0; i < n; ++i)
            if (keys[i] == 'q' || keys[i] == 'Q') return true;
        return false;
    }
    int key_fd() const { return keys_ ? STDIN_FILENO : -1; }

private:
    termios saved_{};
    bool keys_ = false;
};

std::string clock_text() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[16];
    std::strftime(text, sizeof text, "%H:%M:%S", &local);
    return text;
}

}  // namespace

int cmd_watch(const Common& c, const std::string& area_name, const std::string& interval_text) {
    const Area* area = find_area(area_name);
    if (area == nullptr) throw UsageError("unknown area \"" + area_name + "\" (areas: " + area_names() + ")");
    const std::uint32_t interval_ms = parse_number(interval_text, "interval", 60000);
    if (interval_ms < 10) throw UsageError("interval must be at least 10 ms");
    const auto interval = std::chrono::milliseconds(interval_ms);

    SignalWatch signals;
    std::optional<Board> board;
    board.emplace(c.board);  // a board that is not there at the start is an error, as everywhere
    Screen screen;

    std::vector<std::uint16_t> shown;
    std::vector<Clock::time_point> changed_at(area->words, Clock::now() - kHighlight);
    std::string status;
    std::string notice;  // shown instead of the update time for a while
    auto notice_until = Clock::time_point::min();
    auto next_reopen = Clock::now();

    while (!signals.raised()) {
        if (screen.quit_requested()) break;
        const auto now = Clock::now();
        if (!board && now >= next_reopen) {
            next_reopen = now + kReopenInterval;
            try {
                board.emplace(c.board);
                notice = "board " + std::to_string(c.board) + " is back (" + board->device_node() + ")";
                notice_until = now + std::chrono::seconds(3);
            } catch (const BoardError&) {
                // still away: keep waiting
            }
        }
        if (board) {
            try {
                const std::vector<std::uint16_t> words = board->read_range(area->address, area->words);
                for (std::size_t i = 0; i < words.size(); ++i)
                    if (!shown.empty() && words[i] != shown[i]) changed_at[i] = now;
                shown = words;
                status = now < notice_until ? notice : "updated " + clock_text();
            } catch (const BoardError& e) {
                if (board->plugged()) {
                    status = e.what();
                } else {
                    board.reset();
                    next_reopen = now + kReopenInterval;
                    status = "board " + std::to_string(c.board) + " was unplugged: waiting for it to come back";
                }
            }
        }

        std::string frame = "\x1b[H";
        frame += "zeb watch " + std::string(area->name) + "  board " + std::to_string(c.board) + "  every " +
                 std::to_string(interval_ms) + " ms  (q or Ctrl-C ends)\x1b[K\r\n\x1b[K\r\n";
        for (std::size_t i = 0; i < shown.size(); i += 8) {
            char label[16];
            std::snprintf(label, sizeof label, "%03X:", static_cast<unsigned>(area->address + 2 * i));
            frame += label;
            for (std::size_t k = i; k < shown.size() && k < i + 8; ++k) {
                const bool recent = now - changed_at[k] < kHighlight;
                frame += recent ? " \x1b[7m" + hex4(shown[k]) + "\x1b[0m" : " " + hex4(shown[k]);
            }
            frame += "\x1b[K\r\n";
        }
        frame += "\x1b[K\r\n" + status + "\x1b[K\r\n\x1b[J";
        // Nobody is left to watch: a hung-up terminal ends the view like q.
        if (!write_all(frame)) break;

        signals.wait(board ? interval : std::chrono::milliseconds(100), screen.key_fd());
    }
    // Ctrl-C is the ordinary way to leave a viewer: a clean end like q.
    return kExitOk;
}

}  // namespace zebcli
