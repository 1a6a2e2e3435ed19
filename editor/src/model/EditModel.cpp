/*
 * Turns key codes, presses and focus changes into Effects for a value window. The state it keeps
 * is the cursor word CurPos, the edit buffer EditBuf and the digit position DigitPos. The key
 * table maps each code to a digit, Enter, cancel or a cursor move. A first digit opens an edit
 * from the value on screen, and the fourth digit, or Enter, produces the write. moveTarget applies
 * the window's CursorRules and returns -1 when a move cannot go, which becomes a beep.
 */
#include "EditModel.h"

#include <array>

namespace {

using Move = EditModel::Move;

enum class Action { Digit, Enter, Cancel, CursorMove };

// One row of the key table: the key codes first to last, what they do, and for digits
// the value of the first code.
struct KeyRow {
    int first;
    int last;
    Action action;
    int firstDigit = 0;
    Move move = Move::Next;
};

// The ranges are inclusive and the first row that matches wins; a code that matches no row gives
// empty Effects. For letters the digit is firstDigit plus the code's distance from the range
// start, so "C" (67) gives 10 + 2 = 12.
constexpr std::array<KeyRow, 15> kKeys{{
    {48, 57, Action::Digit, 0},  // "0" to "9"
    {96, 105, Action::Digit, 0}, // numeric pad 0 to 9
    {65, 70, Action::Digit, 10}, // "A" to "F", with or without Shift
    {EditModel::Enter, EditModel::Enter, Action::Enter},
    {EditModel::Escape, EditModel::Escape, Action::Cancel},
    {EditModel::Delete, EditModel::Delete, Action::Cancel},
    {EditModel::Backspace, EditModel::Backspace, Action::CursorMove, 0, Move::Left},
    {EditModel::Left, EditModel::Left, Action::CursorMove, 0, Move::Left},
    {EditModel::Right, EditModel::Right, Action::CursorMove, 0, Move::Right},
    {EditModel::Up, EditModel::Up, Action::CursorMove, 0, Move::Up},
    {EditModel::Down, EditModel::Down, Action::CursorMove, 0, Move::Down},
    {EditModel::PageUp, EditModel::PageUp, Action::CursorMove, 0, Move::PageUp},
    {EditModel::PageDown, EditModel::PageDown, Action::CursorMove, 0, Move::PageDown},
    {EditModel::Home, EditModel::Home, Action::CursorMove, 0, Move::Home},
    {EditModel::End, EditModel::End, Action::CursorMove, 0, Move::End},
}};

// Digit k (0 is the leftmost) of a word's four hex digits replaced by `digit`.
std::int16_t withDigit(std::int16_t word, int k, int digit)
{
    // For example, k = 1 gives a shift of 8, so word 0x1234 with digit 0xA becomes 0x1A34.
    const int shift = 4 * (3 - k);
    const auto bits = static_cast<unsigned>(static_cast<std::uint16_t>(word));
    const unsigned replaced = (bits & ~(0xFu << shift)) | (static_cast<unsigned>(digit) << shift);
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(replaced));
}

} // namespace

EditModel::Effects EditModel::key(int keyCode, std::int16_t shown, bool writeProtected)
{
    Effects e;
    for (const KeyRow& row : kKeys) {
        if (keyCode < row.first || keyCode > row.last)
            continue;
        switch (row.action) {
        case Action::Digit:
            Digit_in(row.firstDigit + keyCode - row.first, shown, writeProtected, e);
            break;
        case Action::Enter:
            Key_enter(e);
            break;
        case Action::Cancel:
            Key_cancel(e);
            break;
        case Action::CursorMove:
            Key_move(row.move, e);
            break;
        }
        break;
    }
    return e;
}

int EditModel::moveTarget(Move move, int from) const
{
    const int last = m_rules.words - 1;
    const int columns = m_rules.columns;
    switch (move) {
    case Move::Next:
    case Move::Right:
        // Windows with only one column refuse both Left and Right, and Next behaves exactly like
        // Right.
        return columns > 1 && from < last ? from + 1 : -1;
    case Move::Left:
        return columns > 1 && from > 0 ? from - 1 : -1;
    case Move::Up:
        return from >= columns ? from - columns : -1;
    case Move::Down:
        // With 448 words in 8 columns, a Down from word 440 or later is refused because those
        // words are on the last row.
        return from < m_rules.words - columns ? from + columns : -1;
    case Move::PageUp:
        switch (m_rules.page) {
        case CursorRules::Page::RowEnds:
            // RowEnds jumps within the same column: with 64 words in 8 columns, PageUp from 21
            // goes to 5, and PageDown from 21 goes to 56 + 5 = 61.
            return from >= columns ? from % columns : -1;
        case CursorRules::Page::Blocks:
            // Blocks jumps by a whole block, and is refused when no full block lies in that
            // direction.
            return from >= m_rules.blockWords ? from - m_rules.blockWords : -1;
        case CursorRules::Page::Ends:
            return from != 0 ? 0 : -1;
        }
        return -1;
    case Move::PageDown:
        switch (m_rules.page) {
        case CursorRules::Page::RowEnds:
            return from < m_rules.words - columns ? m_rules.words - columns + from % columns : -1;
        case CursorRules::Page::Blocks:
            return from < m_rules.words - m_rules.blockWords ? from + m_rules.blockWords : -1;
        case CursorRules::Page::Ends:
            return from != last ? last : -1;
        }
        return -1;
    case Move::Home:
        return from != 0 ? 0 : -1;
    case Move::End:
        return from != last ? last : -1;
    }
    return -1;
}

EditModel::Effects EditModel::press(int word)
{
    Effects e;
    // A press made during an edit cancels that edit with a beep before the cursor moves.
    if (DigitPos != 0)
        Edit_cancel(e);
    CurPos = static_cast<std::int16_t>(word);
    showCursor(e);
    e.cursorPlaced = true;
    return e;
}

EditModel::Effects EditModel::focusIn()
{
    Effects e;
    HasFocus = true;
    showCursor(e);
    m_barVisible = true;
    return e;
}

EditModel::Effects EditModel::focusOut()
{
    Effects e;
    HasFocus = false;
    m_barVisible = false;
    // An edit moved back to its first digit stays open until the next Cur_show.
    if (DigitPos != 0)
        Edit_cancel(e);
    return e;
}

void EditModel::Cur_onoff()
{
    if (!HasFocus)
        return;
    // The bar blinks only while the window has focus; without focus it stays as focusOut left it,
    // hidden.
    CurBlink = !CurBlink;
    m_barVisible = CurBlink;
}

EditModel::Effects EditModel::Cur_show()
{
    Effects e;
    showCursor(e);
    return e;
}

void EditModel::showCursor(Effects& e)
{
    // Showing the cursor always closes any edit: DigitPos goes back to 0 and editing ends.
    DigitPos = 0;
    m_editing = false;
    e.cursorShown = true;
}

void EditModel::Cur_next(Effects& e)
{
    const int next = moveTarget(Move::Next, CurPos);
    if (next >= 0)
        CurPos = static_cast<std::int16_t>(next);
    showCursor(e);
}

void EditModel::Edit_cancel(Effects& e)
{
    showCursor(e);
    ++e.beeps;
}

void EditModel::Digit_in(int digit, std::int16_t shown, bool writeProtected, Effects& e)
{
    if (!m_editing) {
        // Write protection is checked only when an edit starts. The model reports the refusal
        // through refused, without adding a beep.
        if (writeProtected) {
            e.refused = true;
            return;
        }
        // The edit starts from the value on screen, not from a fresh read.
        EditBuf = withDigit(shown, 0, digit);
        m_editing = true;
        DigitPos = 1;
        return;
    }
    EditBuf = withDigit(EditBuf, DigitPos, digit);
    // Digits fill positions 0 to 3, and the digit at position 3 completes the word.
    if (DigitPos < 3) {
        ++DigitPos;
        return;
    }
    // A completed word is written, and fourthDigitWritten is flagged for the window.
    e.write = Write{CurPos, EditBuf};
    e.fourthDigit = true;
    if (m_rules.stepsPastEdits)
        Cur_next(e);
    else
        showCursor(e);
}

void EditModel::Digit_right(Effects& e)
{
    // Right during an edit skips a digit and keeps its old value. Going past the last digit
    // cancels the edit with a beep, and nothing is written.
    if (DigitPos < 3) {
        ++DigitPos;
        return;
    }
    Edit_cancel(e);
    if (m_rules.stepsPastEdits)
        Cur_next(e);
}

void EditModel::Digit_left(Effects& e)
{
    if (DigitPos > 0) {
        --DigitPos;
        return;
    }
    // Left past the first digit moves back one word only in windows that step past edits, and it
    // cancels the edit with a beep.
    if (m_rules.stepsPastEdits && CurPos > 0)
        --CurPos;
    Edit_cancel(e);
}

void EditModel::Key_enter(Effects& e)
{
    // Enter with no open edit only beeps; with an open edit, any digits not typed keep their shown
    // values in the word written.
    if (!m_editing) {
        ++e.beeps;
        return;
    }
    m_editing = false;
    e.write = Write{CurPos, EditBuf};
    if (m_rules.stepsPastEdits)
        Cur_next(e);
    else
        showCursor(e);
}

void EditModel::Key_cancel(Effects& e)
{
    if (m_editing)
        Edit_cancel(e);
    else
        ++e.beeps;
}

void EditModel::Key_move(Move move, Effects& e)
{
    // During an edit only Left and Right move between digits; every other move just beeps and
    // leaves the edit open.
    if (m_editing) {
        if (move == Move::Right)
            Digit_right(e);
        else if (move == Move::Left)
            Digit_left(e);
        else
            ++e.beeps;
        return;
    }
    const int target = moveTarget(move, CurPos);
    if (target < 0) {
        ++e.beeps;
        // A blocked Left or Right also redraws the cursor, while other blocked moves only beep.
        if (move == Move::Right || move == Move::Left)
            showCursor(e);
        return;
    }
    CurPos = static_cast<std::int16_t>(target);
    showCursor(e);
    e.cursorPlaced = true;
}
