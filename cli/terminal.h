// The terminal of zeb watch, behind a small interface so that the view itself holds
// no terminal-specific calls.
#pragma once

#include <memory>
#include <string>

namespace zebcli {

// The terminal in the view's mode (no echo, keys one at a time, the alternate screen,
// no cursor) for as long as the object lives; put back as it was when it goes.
class Screen {
public:
    Screen();
    ~Screen();
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    // Writes to standard output; false when the terminal has gone away (hung up, closed).
    bool write(const std::string& text);
    // True once the user typed q. Reads whatever keys are waiting.
    bool quit_requested();
    // A descriptor that becomes readable on a key press, or -1 without a terminal.
    int key_fd() const;

private:
    struct Saved;
    std::unique_ptr<Saved> saved_;  // null when standard input is no terminal
};

}  // namespace zebcli
