// The scheme shared by the windows that show chip words in hex and let the user type
// over them: the value area HexWin with its blinking cursor bar CURH and edit field
// HEXEL, the refresh that redraws only changed words, the key table and the edit state
// machine. A window of this family supplies only its geometry (where word i stands and
// which word a click hits), its cursor rules and its side effects. The edit state
// machine itself is the EditModel; the window draws it and makes its writes.
#pragma once

#include "ChildForm.h"
#include "EditModel.h"
#include "RetainedSurface.h"

#include <QFlags>
#include <QPointF>
#include <QString>

#include <cstdint>
#include <vector>

class QKeyEvent;
class QLabel;
class ValueWindow;

namespace ZEB_610_USB_ACCSES {
class PollTick;
}

// What sets one area window apart from the others of its class.
enum class AreaFlag : unsigned {
    // A press in the value area shows the hint page about the chip's control (Control).
    PressShowsControlPage = 0x1,
    // No edit starts while the network runs (Di, C1 to C7).
    WriteProtectedWhileRunning = 0x2,
};
Q_DECLARE_FLAGS(AreaFlags, AreaFlag)
Q_DECLARE_OPERATORS_FOR_FLAGS(AreaFlags)

// The value area: a retained drawing surface that takes the keyboard focus and hands
// its focus, mouse and key events to its window (the window sees the keys first).
class ValueArea : public RetainedSurface {
    Q_OBJECT

public:
    ValueArea(ValueWindow& owner, QWidget* parent);

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    ValueWindow& m_owner;
};

class ValueWindow : public ChildForm {
    Q_OBJECT

public:
    // Set by the creator before Form_Setup.
    std::int32_t Offset = 0;
    std::uint32_t BackC = 0;
    // Set by the creator after the window is shown.
    AreaFlags Flags;

    virtual void Form_Setup() = 0;
    // Re-reads every word of this tick and redraws those whose value changed.
    void Refresh_all(ZEB_610_USB_ACCSES::PollTick& tick);
    // Stale: the board does not answer, so the values are the last known ones and are
    // drawn dimmed until it answers again.
    void setStale(bool stale);
    bool stale() const { return m_stale; }
    // The colour values are drawn in now.
    std::uint32_t valueColor() const;
    static constexpr std::uint32_t kStaleColor = 0x00A8A8A8;
    // Toggles the cursor bar while the value area has the focus.
    void Cur_onoff();

    // Events of the value area and the window's key handler (platform key codes).
    void HexWin_GotFocus();
    void HexWin_LostFocus();
    void HexWin_MouseDown(double x, double y); // twips inside HexWin
    void Form_KeyDown(int keyCode);

    // The platform key code of a key press (digits 48-57, numeric pad 96-105, letters
    // 65-90 whatever the shift state, Enter 13, Esc 27, Delete 46, Backspace 8, arrows
    // 37-40, Page Up/Down 33/34, End 35, Home 36), or -1 for a key without one.
    static int platformKeyCode(const QKeyEvent& event);

    static const QString kNoPointingAddress;
    // The keys the value area takes, as its tool tip.
    static QString keysTip();

    RetainedSurface* Surface; // the window's own drawing surface: header and labels
    ValueArea* HexWin;
    QWidget* CURH;
    QLabel* HEXEL;
    QLabel* Label1 = nullptr; // the pointing-address line; the register window has none

    // State, readable for the main window and for tests.
    int wordCount() const { return static_cast<int>(ShownData.size()); }
    std::int16_t shownData(int i) const { return ShownData.at(static_cast<std::size_t>(i)); }
    int curPos() const { return m_edit.curPos(); }
    int digitPos() const { return m_edit.digitPos(); }
    QString editBuf() const;
    bool valueAreaHasFocus() const { return m_edit.hasFocus(); }
    // An edit is in progress exactly while the edit field is on.
    bool editing() const { return m_edit.editing(); }

    // Top left of word i inside HexWin, in twips.
    virtual QPointF cellOrigin(int i) const = 0;

    // The context menu's text for adding the word under the cursor to the watch list.
    static QString addToWatchText();

signals:
    // A key move or a mouse press placed the cursor on `word`.
    void cursorPlaced(std::int16_t word);
    // A mouse press placed the cursor on `word` (right after cursorPlaced).
    void wordPressed(std::int16_t word);
    // A digit was typed while the window is write-protected: no edit was started.
    void writeRefused();
    // The user asked to watch the word at this byte address.
    void watchRequested(std::uint16_t address);
    // A write was refused because the board does not answer.
    void writeRefusedNoLink();
    // A write the board did not confirm.
    void writeUnconfirmed();

protected:
    ValueWindow(QMdiArea* area, const EditModel::CursorRules& rules);

    // The word a press at (x, y) in HexWin selects.
    virtual int wordAt(double x, double y) = 0;
    // The pointing-address line for word i (windows with Label1 only).
    virtual QString pointingAddress(int i) const;
    // After word i got the value v drawn, in Form_Setup and in Refresh_all.
    virtual void valueDrawn(int i, std::int16_t v);
    // After the fourth digit wrote v to word i.
    virtual void fourthDigitWritten(int i, std::int16_t v);

    // The common part of Form_Setup: colours, cursor bar at 0, 0, the window surface
    // cleared (the caller then draws its header and labels).
    void beginSetup();
    // The last part of Form_Setup: reads every word into ShownData, from a cache the
    // wrapper has just reloaded, and draws them.
    void fillValues();
    // The cursor on word i without an edit; with `show` the bar and the address line
    // follow it (Cur_show).
    void placeCursor(int i, bool show);

    std::vector<std::int16_t> ShownData;

private:
    // Carries out what the edit model asked for and shows its state.
    void apply(const EditModel::Effects& effects);
    void placeBar();

    EditModel m_edit;
    // Scrolls the main window's client area so that this window and the word under the
    // cursor can be seen.
    void showCursorWord();

    bool m_stale = false;
};
