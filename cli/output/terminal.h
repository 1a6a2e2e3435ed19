// The terminal of zeb watch, behind a small interface so that the view itself holds
// no terminal-specific calls.
#pragma once

#include <memory>
#include <string>

namespace zebcli {

// The view's input and output for as long as the object lives. Keys come from standard
// input: a terminal is put in the view's mode (no echo, keys one at a time) and back as
// it was when the object goes; any other input (a pipe, a file, /dev/null) is read as it
// comes, and its end ends the view like q. Output to a terminal is a screen (the
// alternate screen, no cursor); any other output gets plain lines and no escapes.
class Screen {
public:
    Screen();
    ~Screen();
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    // True when standard output is no terminal: write plain lines, no escapes.
    bool plain() const { return plain_; }
    // Writes to standard output; false when the output has gone away (a terminal hung
    // up, the reader of a pipe gone).
    bool write(const std::string& text);
    // True once the user typed q, or once standard input (no terminal) has ended.
    // Reads whatever keys are waiting, without blocking.
    bool quit_requested();
    // A descriptor that becomes readable on a key press or the input's end, or -1.
    int key_fd() const;

private:
    struct Saved;
    std::unique_ptr<Saved> saved_;  // the terminal's mode; null when standard input is no terminal
    bool plain_ = false;
    bool keys_ = true;  // false once standard input cannot be read at all (closed)
};

}  // namespace zebcli
