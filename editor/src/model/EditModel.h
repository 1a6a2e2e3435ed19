// The edit state machine of the value windows, without widgets and without I/O: the
// cursor over the words, the edit of one word by typed hex digits, the key table, the
// mouse press and the focus. It is fed with platform key codes and events and answers
// with what the window has to do: the word to write, the beeps, whether the cursor was
// shown or placed. The window draws the cursor bar and the edit field from its state.
#pragma once

#include <cstdint>
#include <optional>

class EditModel {
public:
    // How the cursor moves in one kind of value window.
    struct CursorRules {
        enum class Page {
            RowEnds, // Page Up/Down: first or last row, same column
            Blocks,  // Page Up/Down: the same word of the previous or next block
            Ends,    // Page Up/Down: as Home and End
        };
        int words;
        int columns; // words per row; with one column there is nothing to the side
        Page page;
        int blockWords; // Page::Blocks only
        // A finished or dropped edit moves on to the next or previous word (the grids),
        // or stays on its word (the register window).
        bool stepsPastEdits;
    };
    static constexpr CursorRules kGrid{64, 8, CursorRules::Page::RowEnds, 0, true};
    static constexpr CursorRules kBlocks{448, 8, CursorRules::Page::Blocks, 64, true};
    static constexpr CursorRules kRows{11, 1, CursorRules::Page::Ends, 0, false};

    // The key codes of the platform's key-down event that the key table knows.
    enum Key : int {
        Backspace = 8,
        Enter = 13,
        Escape = 27,
        PageUp = 33,
        PageDown = 34,
        End = 35,
        Home = 36,
        Left = 37,
        Up = 38,
        Right = 39,
        Down = 40,
        Delete = 46,
    };

    struct Write {
        int word;
        std::int16_t value;
    };

    // What the window has to do after one input, in this order.
    struct Effects {
        std::optional<Write> write; // a word to write to the chip
        bool fourthDigit = false;   // the write was made by the fourth typed digit
        bool refused = false;       // a digit typed while write-protected: no edit started
        int beeps = 0;
        bool cursorShown = false;  // Cur_show ran: the address line names CurPos again
        bool cursorPlaced = false; // a key move or a press placed the cursor
    };

    explicit EditModel(const CursorRules& rules) : m_rules(rules) {}

    // A key press. `shown` is the value drawn for the word under the cursor (a new edit
    // starts from it); `writeProtected` refuses a new edit.
    Effects key(int keyCode, std::int16_t shown, bool writeProtected);
    // A mouse press on word `word` of the value area.
    Effects press(int word);
    Effects focusIn();
    Effects focusOut();
    // The blink timer: toggles the cursor bar while the value area has the focus.
    void Cur_onoff();

    // The cursor on `word` without an edit (a window's set-up).
    void setCurPos(int word) { CurPos = static_cast<std::int16_t>(word); }
    Effects Cur_show();

    const CursorRules& rules() const { return m_rules; }
    int curPos() const { return CurPos; }
    int digitPos() const { return DigitPos; }
    // The four hex digits of the edit, held as the word they spell.
    std::int16_t editBuf() const { return EditBuf; }
    bool editing() const { return m_editing; }
    bool hasFocus() const { return HasFocus; }
    bool barVisible() const { return m_barVisible; }
    // The word under an edit that has moved past its first digit is neither read nor
    // redrawn by a refresh.
    bool hidesWord(int word) const { return word == CurPos && DigitPos != 0; }

    enum class Move { Next, Right, Left, Up, Down, PageUp, PageDown, Home, End };
    // The word `move` leads to from `from`, or -1 when the move is refused.
    int moveTarget(Move move, int from) const;

private:
    void Cur_next(Effects& e);
    void Edit_cancel(Effects& e);
    void Digit_in(int digit, std::int16_t shown, bool writeProtected, Effects& e);
    void Digit_right(Effects& e);
    void Digit_left(Effects& e);
    void Key_enter(Effects& e);
    void Key_cancel(Effects& e);
    void Key_move(Move move, Effects& e);
    void showCursor(Effects& e);

    CursorRules m_rules;
    std::int16_t EditBuf = 0;
    std::int16_t DigitPos = 0; // the digit the next typed one replaces; 0 outside an edit
    std::int16_t CurPos = 0;
    bool CurBlink = false;
    bool HasFocus = false;
    bool m_editing = false; // the edit field is on
    bool m_barVisible = false;
};
