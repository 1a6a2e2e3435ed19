// The view's terminal through termios and standard output's descriptor.
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "terminal.h"

namespace zebcli {

struct Screen::Saved {
    termios mode{};
};

Screen::Screen() : plain_(::isatty(STDOUT_FILENO) == 0) {
    auto saved = std::make_unique<Saved>();
    if (::tcgetattr(STDIN_FILENO, &saved->mode) == 0) {
        termios raw = saved->mode;
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);  // ISIG stays: Ctrl-C arrives as SIGINT
        raw.c_cc[VMIN] = 0;
        raw.c_cc[VTIME] = 0;
        ::tcsetattr(STDIN_FILENO, TCSANOW, &raw);
        saved_ = std::move(saved);
    }
    if (!plain_) write("\x1b[?1049h\x1b[?25l\x1b[2J");
}

Screen::~Screen() {
    if (!plain_) write("\x1b[?25h\x1b[?1049l");
    if (saved_) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_->mode);
}

bool Screen::write(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool Screen::quit_requested() {
    if (!keys_) return false;
    if (!saved_) {
        // Not a terminal: read only what is there (a pipe may stay open and silent), and
        // leave the descriptor's flags alone, which it shares with other programs.
        pollfd p{STDIN_FILENO, POLLIN, 0};
        if (::poll(&p, 1, 0) != 1) return false;
        if ((p.revents & POLLNVAL) != 0) {
            keys_ = false;  // no standard input at all: only a signal ends the view
            return false;
        }
    }
    char keys[32];
    const ssize_t n = ::read(STDIN_FILENO, keys, sizeof keys);
    if (n < 0) {
        if (errno != EINTR && errno != EAGAIN) keys_ = false;
        return false;
    }
    // A terminal in the view's mode reads 0 bytes when no key waits; other input has ended.
    if (n == 0) return !saved_;
    for (ssize_t i = 0; i < n; ++i)
        if (keys[i] == 'q' || keys[i] == 'Q') return true;
    return false;
}

int Screen::key_fd() const { return keys_ ? STDIN_FILENO : -1; }

}  // namespace zebcli
