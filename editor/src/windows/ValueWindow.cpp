/*
 * Shows a block of board words in hex, one cell per word at address Offset + 2 × index, with a red
 * bar under the cursor and a field holding the digits of an edit in progress. ValueArea takes the
 * focus, presses, keys and context menu and passes them to its owning ValueWindow. ValueWindow
 * hands them to the edit model and applies the Effects it returns: a write to the board, beeps,
 * refusals, the address label, the field and the bar. ShownData holds the value last drawn in each
 * cell, since erasing a value means printing its old digits in the background colour. Layout
 * positions are in twips and are converted to pixels with zeb::px.
 */
#include "ValueWindow.h"

#include "EditorSupport.h"
#include "ZEB_610_USB_ACCSES.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>

#include <cmath>
#include <optional>

using namespace ZEB_610_USB_ACCSES;

namespace {

// Sizes and offsets in twips, converted where they are used.
constexpr double kBarWidth = 380;
constexpr double kBarHeight = 40;
constexpr double kBarBelowText = 160;
constexpr double kEditFieldWidth = 375;
constexpr double kEditFieldHeight = 175;
constexpr std::uint32_t kDesignBack = 0x00E0E0E0;
constexpr std::uint32_t kRed = 0x000000FF;

// The colour is passed as the BGR value zeb::setColour takes. Autofill makes the widget paint that
// colour behind its contents.
void setBackground(QWidget* w, std::uint32_t bgr)
{
    zeb::setColour(w, QPalette::Window, bgr);
    w->setAutoFillBackground(true);
}

using zeb::twipRect;

} // namespace

const QString ValueWindow::kNoPointingAddress = QStringLiteral("Pointing Address = ---- : SA.= --- (--)");

QString ValueWindow::addToWatchText()
{
    return tr("ウォッチに追加");
}

QString ValueWindow::keysTip()
{
    return tr(" ０～９，A～Ｆ，Enter, →↑←↓，Home, End, Del, Esc, BS, Page-UP, Page-Down ");
}

ValueArea::ValueArea(ValueWindow& owner, QWidget* parent) : RetainedSurface(parent), m_owner(owner)
{
    setFocusPolicy(Qt::StrongFocus);
}

void ValueArea::focusInEvent(QFocusEvent* event)
{
    RetainedSurface::focusInEvent(event);
    // The editor coming back to the front: the value area never lost its focus within it.
    if (event->reason() == Qt::ActiveWindowFocusReason && m_owner.valueAreaHasFocus())
        return;
    m_owner.HexWin_GotFocus();
}

void ValueArea::focusOutEvent(QFocusEvent* event)
{
    RetainedSurface::focusOutEvent(event);
    // Another application came to the front: within the editor the focus stays here, so
    // the cursor keeps blinking and an edit stays open until the user comes back.
    if (event->reason() == Qt::ActiveWindowFocusReason && QApplication::activeWindow() == nullptr)
        return;
    m_owner.HexWin_LostFocus();
}

void ValueArea::mousePressEvent(QMouseEvent* event)
{
    const QPointF at = event->position();
    // The press position goes on in twips, the unit of the window's layout.
    m_owner.HexWin_MouseDown(zeb::twipsOf(at.x()), zeb::twipsOf(at.y()));
    event->accept();
}

void ValueArea::keyPressEvent(QKeyEvent* event)
{
    const int code = ValueWindow::platformKeyCode(*event);
    // Keys without a code are ignored, so they can reach the parent.
    if (code < 0) {
        event->ignore();
        return;
    }
    m_owner.Form_KeyDown(code);
    event->accept();
}

void ValueArea::contextMenuEvent(QContextMenuEvent* event)
{
    // The press that opened the menu has already put the cursor on the word.
    QMenu menu(this);
    QAction* watch = menu.addAction(ValueWindow::addToWatchText());
    if (menu.exec(event->globalPos()) == watch)
        emit m_owner.watchRequested(static_cast<std::uint16_t>(m_owner.Offset + 2 * m_owner.curPos()));
    event->accept();
}

bool ValueArea::focusNextPrevChild(bool)
{
    // The value area is the window's only control that takes the focus: Tab stays here.
    return false;
}

// ShownData starts with one zero per word of the rules. The bar and the edit field start hidden
// and are shown by apply.
ValueWindow::ValueWindow(QMdiArea* area, const EditModel::CursorRules& rules)
    : ChildForm(area),
      Surface(new RetainedSurface(client())),
      HexWin(new ValueArea(*this, Surface)),
      CURH(new QWidget(HexWin)),
      HEXEL(new QLabel(HexWin)),
      ShownData(static_cast<std::size_t>(rules.words), 0),
      m_edit(rules)
{
    setFont(zeb::pixelFont(zeb::kFixedFace, 9.75, false));
    setBackground(client(), kDesignBack);
    Surface->setBackColor(kDesignBack);
    Surface->setForeColor(0x00000000);

    HexWin->setBackColor(0x00FFFFFF);
    HexWin->setForeColor(0x00000000);
    HexWin->setToolTip(keysTip());
    HexWin->setCursor(zeb::monochromeCursor(QStringLiteral(":/pictures/HEXWIN_POINTER.png")));

    setBackground(CURH, kRed);
    // Hidden until the edit model shows the cursor.
    CURH->setGeometry(twipRect(0, 0, kBarWidth, kBarHeight));
    CURH->hide();

    QPalette field = HEXEL->palette();
    field.setColor(QPalette::Window, Qt::black);
    field.setColor(QPalette::WindowText, zeb::bgr(0x0000FFFF));
    HEXEL->setPalette(field);
    HEXEL->setAutoFillBackground(true);
    HEXEL->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    HEXEL->resize(zeb::px(kEditFieldWidth), zeb::px(kEditFieldHeight));
    HEXEL->hide();

    // Presses on the bar or the edit field belong to the word under them.
    CURH->setAttribute(Qt::WA_TransparentForMouseEvents);
    HEXEL->setAttribute(Qt::WA_TransparentForMouseEvents);
}

QString ValueWindow::editBuf() const
{
    // The edit buffer shown as four hex digits.
    return HEX4(m_edit.editBuf());
}

int ValueWindow::platformKeyCode(const QKeyEvent& event)
{
    const int key = event.key();
    // Main-row digits keep Qt's key value, which equals the digit's ASCII code 48..57. Keypad
    // digits map to 96..105, so Form_KeyDown accepts both ranges.
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        return (event.modifiers() & Qt::KeypadModifier) ? 96 + (key - Qt::Key_0) : key;
    // Qt reports a letter key by its capital whatever the shift state.
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return key;
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return 13;
    case Qt::Key_Escape:
        return 27;
    case Qt::Key_Delete:
        return 46;
    case Qt::Key_Backspace:
        return 8;
    case Qt::Key_Left:
        return 37;
    case Qt::Key_Up:
        return 38;
    case Qt::Key_Right:
        return 39;
    case Qt::Key_Down:
        return 40;
    case Qt::Key_PageUp:
        return 33;
    case Qt::Key_PageDown:
        return 34;
    case Qt::Key_End:
        return 35;
    case Qt::Key_Home:
        return 36;
    default:
        // Any other key yields -1, which ValueArea ignores.
        return -1;
    }
}

void ValueWindow::Form_KeyDown(int keyCode)
{
    // A digit that would start an edit while the board does not answer: the edit could
    // only be lost, so none starts (the write-protect rule comes first).
    const bool digit = (keyCode >= 48 && keyCode <= 57) || (keyCode >= 96 && keyCode <= 105) ||
                       (keyCode >= 65 && keyCode <= 70);
    const bool writeProtected = Flags.testFlag(AreaFlag::WriteProtectedWhileRunning) && NET_RUN;
    // Digits 0-9 from either row and the letters A-F (65..70) count as digits. Only one that would
    // start a new edit is refused here; under write protection the edit model decides, and it is
    // given the flag.
    if (digit && !m_edit.editing() && !writeProtected && !LINK_LIVE) {
        emit writeRefusedNoLink();
        return;
    }
    // The model gets the shown value under the cursor, the word an edit starts from.
    apply(m_edit.key(keyCode, ShownData[static_cast<std::size_t>(m_edit.curPos())], writeProtected));
}

QString ValueWindow::pointingAddress(int i) const
{
    // The address wraps at 0x800 and is padded to three hex digits. SA. is the index modulo 64 in
    // hex and decimal, with a space before a single decimal digit keeping the width. With Offset
    // 0x7F0 and index 70, a = 0x87C % 0x800 = 0x07C and s = 6, giving "07Ch : SA.= 06h ( 6)".
    const int a = (Offset + 2 * i) % 0x800;
    QString text = a < 0x10 ? QStringLiteral("Pointing Address = 00")
                   : a < 0x100 ? QStringLiteral("Pointing Address = 0")
                               : QStringLiteral("Pointing Address = ");
    text += QString::number(a, 16).toUpper() + QStringLiteral("h : SA.= ");
    const int s = i % 64;
    const QString hex = QString::number(s, 16).toUpper();
    const QString dec = QString::number(s);
    if (s < 10)
        text += QStringLiteral("0") + hex + QStringLiteral("h ( ") + dec + QStringLiteral(")");
    else if (s < 16)
        text += QStringLiteral("0") + hex + QStringLiteral("h (") + dec + QStringLiteral(")");
    else
        text += hex + QStringLiteral("h (") + dec + QStringLiteral(")");
    return text;
}

// Does nothing in this class. It is called after each word is drawn, and fourthDigitWritten after
// a write that the fourth digit finished.
void ValueWindow::valueDrawn(int, std::int16_t) {}

void ValueWindow::fourthDigitWritten(int, std::int16_t) {}

void ValueWindow::beginSetup()
{
    // Applies BackC to every surface before clearing, so the cleared area shows the chosen colour.
    setBackground(client(), BackC);
    Surface->setGeometry(client()->rect());
    Surface->setBackColor(BackC);
    HexWin->setBackColor(BackC);
    if (Label1 != nullptr)
        setBackground(Label1, BackC);
    CURH->move(0, 0);
    Surface->Cls();
}

void ValueWindow::fillValues()
{
    HexWin->Cls();
    // Every word is read through one poll tick and drawn in one batch, and ShownData is set to
    // match, which Refresh_all relies on.
    PollTick tick;
    RetainedSurface::Batch batch(*HexWin);
    HexWin->setForeColor(0x00000000);
    for (int i = 0; i < wordCount(); ++i) {
        std::int16_t& shown = ShownData[static_cast<std::size_t>(i)];
        shown = tick.ReadWord(Offset + 2 * i);
        const QPointF at = cellOrigin(i);
        HexWin->CurrentX = at.x();
        HexWin->CurrentY = at.y();
        HexWin->Print(HEX4(shown), false);
        valueDrawn(i, shown);
    }
}

void ValueWindow::Refresh_all(PollTick& tick)
{
    // Opened at the first change: a pass without changes draws nothing at all.
    std::optional<RetainedSurface::Batch> batch;
    for (int i = 0; i < wordCount(); ++i) {
        // Words the edit model hides are neither read nor redrawn.
        if (m_edit.hidesWord(i))
            continue;
        const std::int16_t word = tick.ReadWord(Offset + 2 * i);
        std::int16_t& shown = ShownData[static_cast<std::size_t>(i)];
        // An unchanged word is left as drawn.
        if (word == shown)
            continue;
        if (!batch)
            batch.emplace(*HexWin);
        const QPointF at = cellOrigin(i);
        // Overdrawing the old digits in the background colour erases them.
        HexWin->CurrentX = at.x();
        HexWin->CurrentY = at.y();
        HexWin->setForeColor(BackC);
        HexWin->Print(HEX4(shown), false);
        // ShownData is updated between the two prints, so the erase uses the old digits and the
        // next pass compares against the new ones.
        shown = word;
        HexWin->CurrentX = at.x();
        HexWin->CurrentY = at.y();
        HexWin->setForeColor(valueColor());
        HexWin->Print(HEX4(word), false);
        valueDrawn(i, word);
    }
}

std::uint32_t ValueWindow::valueColor() const
{
    // Stale values show in kStaleColor while m_stale is set, otherwise in the normal text colour.
    return m_stale ? kStaleColor : TEXT_COLOR;
}

void ValueWindow::setStale(bool stale)
{
    // No redraw when the state does not change.
    if (stale == m_stale)
        return;
    m_stale = stale;
    RetainedSurface::Batch batch(*HexWin);
    // Every cell is erased and reprinted in the new colour, with its value unchanged.
    for (int i = 0; i < wordCount(); ++i) {
        const QPointF at = cellOrigin(i);
        const QString text = HEX4(ShownData[static_cast<std::size_t>(i)]);
        HexWin->CurrentX = at.x();
        HexWin->CurrentY = at.y();
        HexWin->setForeColor(BackC);
        HexWin->Print(text, false);
        HexWin->CurrentX = at.x();
        HexWin->CurrentY = at.y();
        HexWin->setForeColor(valueColor());
        HexWin->Print(text, false);
    }
}

void ValueWindow::Cur_onoff()
{
    // Blinking stops while the area lacks focus, leaving the bar as last set.
    if (!m_edit.hasFocus())
        return;
    m_edit.Cur_onoff();
    CURH->setVisible(m_edit.barVisible());
}

void ValueWindow::placeCursor(int i, bool show)
{
    m_edit.setCurPos(i);
    // With show false only the model's position moves; nothing is drawn until effects are next
    // applied.
    if (show)
        apply(m_edit.Cur_show());
}

void ValueWindow::showCursorWord()
{
    const QPointF at = cellOrigin(m_edit.curPos());
    // Five characters wide and a line plus 60 twips high, mapped into the client's coordinates for
    // ensureVisible.
    const QRect word(HexWin->mapTo(client(), QPoint(zeb::px(at.x()), zeb::px(at.y()))),
                     QSize(zeb::px(5 * CHAR_W), zeb::px(LINE_H + 60)));
    ensureVisible(word);
}

void ValueWindow::HexWin_GotFocus()
{
    apply(m_edit.focusIn());
}

void ValueWindow::HexWin_LostFocus()
{
    apply(m_edit.focusOut());
    // Without focus, the label shows the empty address text.
    if (Label1 != nullptr)
        Label1->setText(kNoPointingAddress);
}

void ValueWindow::HexWin_MouseDown(double x, double y)
{
    apply(m_edit.press(wordAt(x, y)));
    // Reports the cursor's word after the press has moved it.
    emit wordPressed(static_cast<std::int16_t>(m_edit.curPos()));
}

void ValueWindow::apply(const EditModel::Effects& effects)
{
    // The write goes out only while the link is live.
    if (effects.write) {
        const EditModel::Write& w = *effects.write;
        if (!LINK_LIVE) {
            // The board does not answer: the write could only be lost.
            emit writeRefusedNoLink();
        } else {
            // A result other than 1 counts as unconfirmed.
            API_RESULT = ZebWriteWord(USB_HANDLE, Offset + 2 * w.word, w.value);
            // The refresh would quietly show the old value again: say the write failed.
            if (API_RESULT != 1)
                emit writeUnconfirmed();
            // The fourth-digit call runs only after a write was attempted on a live link, whatever
            // its result.
            if (effects.fourthDigit)
                fourthDigitWritten(w.word, w.value);
        }
    }
    // A refusal is reported, and beeps sound as many times as the model asked.
    if (effects.refused)
        emit writeRefused();
    for (int n = 0; n < effects.beeps; ++n)
        zeb::Beep();

    const int cursor = m_edit.curPos();
    if (effects.cursorShown && Label1 != nullptr)
        Label1->setText(pointingAddress(cursor));
    const QPointF at = cellOrigin(cursor);
    // The field moves to the cursor's word only when the cursor is shown.
    if (effects.cursorShown)
        HEXEL->move(zeb::px(at.x()), zeb::px(at.y()));
    // The edit field keeps the digits typed so far; the fourth one ends the edit.
    if (m_edit.editing())
        HEXEL->setText(HEX4(m_edit.editBuf()));
    HEXEL->setVisible(m_edit.editing());
    // The bar is placed on every apply, since the digit position changes while typing.
    placeBar();
    CURH->setVisible(m_edit.barVisible());
    // On a screen smaller than the layout, the view follows the cursor.
    if (effects.cursorShown && m_edit.hasFocus())
        showCursorWord();
    // cursorPlaced goes out last, after the label, field and bar match the new position.
    if (effects.cursorPlaced)
        emit cursorPlaced(static_cast<std::int16_t>(cursor));
}

void ValueWindow::placeBar()
{
    // Under the whole word, or one digit wide under the digit being typed.
    const QPointF at = cellOrigin(m_edit.curPos());
    // While editing, x moves CHAR_W per typed digit and the bar is CHAR_W + 20 twips wide;
    // otherwise it spans kBarWidth under the word.
    if (m_edit.editing())
        CURH->setGeometry(
            twipRect(at.x() + m_edit.digitPos() * CHAR_W, at.y() + kBarBelowText, CHAR_W + 20, kBarHeight));
    else
        CURH->setGeometry(twipRect(at.x(), at.y() + kBarBelowText, kBarWidth, kBarHeight));
}
