// The view's terminal on the Windows console: virtual-terminal sequences for the
// alternate screen and the cursor, keys read from the console's input queue.
#include <windows.h>

#include "terminal.h"

namespace zebcli {

struct Screen::Saved {
    HANDLE input = nullptr;
    DWORD input_mode = 0;
    DWORD output_mode = 0;
};

Screen::Screen() {
    auto saved = std::make_unique<Saved>();
    saved->input = GetStdHandle(STD_INPUT_HANDLE);
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    if (GetConsoleMode(saved->input, &saved->input_mode) && GetConsoleMode(output, &saved->output_mode)) {
        // Keys one at a time, no echo; Ctrl-C still reaches the control handler.
        SetConsoleMode(saved->input, saved->input_mode & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT));
        SetConsoleMode(output, saved->output_mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
        saved_ = std::move(saved);
    }
    write("\x1b[?1049h\x1b[?25l\x1b[2J");
}

Screen::~Screen() {
    write("\x1b[?25h\x1b[?1049l");
    if (saved_) {
        SetConsoleMode(saved_->input, saved_->input_mode);
        SetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), saved_->output_mode);
    }
}

bool Screen::write(const std::string& text) {
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    size_t done = 0;
    while (done < text.size()) {
        DWORD n = 0;
        if (!WriteFile(output, text.data() + done, static_cast<DWORD>(text.size() - done), &n, nullptr) || n == 0)
            return false;
        done += n;
    }
    return true;
}

bool Screen::quit_requested() {
    if (!saved_) return false;
    DWORD waiting = 0;
    while (GetNumberOfConsoleInputEvents(saved_->input, &waiting) && waiting > 0) {
        INPUT_RECORD record{};
        DWORD read = 0;
        if (!ReadConsoleInputW(saved_->input, &record, 1, &read) || read == 0) return false;
        if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown) {
            const wchar_t key = record.Event.KeyEvent.uChar.UnicodeChar;
            if (key == L'q' || key == L'Q') return true;
        }
    }
    return false;
}

int Screen::key_fd() const { return -1; }

}  // namespace zebcli
