// The view's terminal on the Windows console: virtual-terminal sequences for the
// alternate screen and the cursor, keys read from the console's input queue. Input
// that is no console (a pipe, a file, NUL) is read as it comes; its end ends the view.
#include <windows.h>

#include "terminal.h"

namespace zebcli {

struct Screen::Saved {
    HANDLE input = nullptr;
    DWORD input_mode = 0;
};

namespace {

DWORD g_output_mode = 0;  // the console's output mode before the view, when it is one

}  // namespace

Screen::Screen() {
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    plain_ = !GetConsoleMode(output, &g_output_mode);
    if (!plain_) SetConsoleMode(output, g_output_mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    auto saved = std::make_unique<Saved>();
    saved->input = GetStdHandle(STD_INPUT_HANDLE);
    if (GetConsoleMode(saved->input, &saved->input_mode)) {
        // Keys one at a time, no echo; Ctrl-C still reaches the control handler.
        SetConsoleMode(saved->input, saved->input_mode & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT));
        saved_ = std::move(saved);
    }
    if (!plain_) write("\x1b[?1049h\x1b[?25l\x1b[2J");
}

Screen::~Screen() {
    if (!plain_) {
        write("\x1b[?25h\x1b[?1049l");
        SetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), g_output_mode);
    }
    if (saved_) SetConsoleMode(saved_->input, saved_->input_mode);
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
    if (!keys_) return false;
    if (saved_) {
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
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    if (input == nullptr || input == INVALID_HANDLE_VALUE) {
        keys_ = false;  // no standard input at all: only Ctrl-C ends the view
        return false;
    }
    char keys[32];
    DWORD want = sizeof keys;
    if (GetFileType(input) == FILE_TYPE_PIPE) {
        // Only what is there: a pipe may stay open and silent. A pipe whose writer has
        // gone has ended.
        DWORD available = 0;
        if (!PeekNamedPipe(input, nullptr, 0, nullptr, &available, nullptr)) {
            if (GetLastError() == ERROR_BROKEN_PIPE) return true;
            keys_ = false;
            return false;
        }
        if (available == 0) return false;
        if (available < want) want = available;
    }
    DWORD n = 0;
    if (!ReadFile(input, keys, want, &n, nullptr)) {
        if (GetLastError() == ERROR_BROKEN_PIPE || GetLastError() == ERROR_HANDLE_EOF) return true;
        keys_ = false;
        return false;
    }
    if (n == 0) return true;  // a file or NUL at its end
    for (DWORD i = 0; i < n; ++i)
        if (keys[i] == 'q' || keys[i] == 'Q') return true;
    return false;
}

// A key press does not wake the signal wait on Windows: the view looks for keys after each wait.
int Screen::key_fd() const { return -1; }

}  // namespace zebcli
