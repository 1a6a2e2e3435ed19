/*
 * Shows a fixed-size, application-modal message box whose title and one or two text lines come
 * from the shared MSG_TITLE, MSG_LINE1 and MSG_LINE2 values, and leaves the chosen button in
 * MSG_ANSWER. MsgDisp and MsgDispOK both call arrange, which measures the text, sizes and centres
 * the window through the static layoutFor, then places and shows either the Yes/No pair or the
 * lone OK button before exec blocks. Geometry is worked out in twips and turned into pixels with
 * zeb::px, and paintEvent draws the text itself. Close and Esc are swallowed, so only a button's
 * hide ends exec.
 */
#include "ZebEditor610_USB_MsgBox.h"

#include "EditorSupport.h"
#include "ZEB_610_USB_ACCSES.h"

#include <QCloseEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QPushButton>

#include <algorithm>
#include <cmath>

using namespace ZEB_610_USB_ACCSES;

namespace {

constexpr std::uint32_t kDialogColor = 0x00E0E0E0;
constexpr int kMinimumWidth = 4400;
constexpr int kTextMargin = 600;
constexpr int kButtonGap = 800;

// Every button gets the dialog's colour, a bold font and a fixed size taken from the class
// constants, so layoutFor can place them knowing only kButtonWidth.
QPushButton* makeButton(const QString& caption, QWidget* parent)
{
    auto* button = new QPushButton(caption, parent);
    button->setFont(zeb::pixelFont(zeb::kBoldFace, 13.5, true));
    QPalette palette = button->palette();
    palette.setColor(QPalette::Button, zeb::bgr(kDialogColor));
    button->setPalette(palette);
    button->setFixedSize(zeb::px(ZebEditor610_USB_MsgBox::kButtonWidth), zeb::px(ZebEditor610_USB_MsgBox::kButtonHeight));
    return button;
}

} // namespace

ZebEditor610_USB_MsgBox::ZebEditor610_USB_MsgBox(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::MSWindowsFixedSizeDialogHint)
{
    setFont(zeb::gothicFont(11.25, true));
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, zeb::bgr(kDialogColor));
    palette.setColor(QPalette::WindowText, Qt::black);
    setPalette(palette);
    setWindowModality(Qt::ApplicationModal);

    // Created in tab order: Yes, No, OK.
    Yes = makeButton(QStringLiteral("Yes"), this);
    No = makeButton(QStringLiteral("No"), this);
    OkSw = makeButton(QStringLiteral("OK"), this);
    Yes->setObjectName(QStringLiteral("Yes"));
    No->setObjectName(QStringLiteral("No"));
    OkSw->setObjectName(QStringLiteral("OkSw"));
    connect(Yes, &QPushButton::clicked, this, &ZebEditor610_USB_MsgBox::Yes_Click);
    connect(No, &QPushButton::clicked, this, &ZebEditor610_USB_MsgBox::No_Click);
    connect(OkSw, &QPushButton::clicked, this, &ZebEditor610_USB_MsgBox::OkSw_Click);
}

// Width is the wider measured line plus kTextMargin, never below kMinimumWidth: a 5000-twip line
// gives 5600, a 3000-twip line gives 4400. With width 5600, Yes starts at 2800 - 1455 - 400 = 945
// and No at 3200, leaving kButtonGap between them, and OK sits centred at (5600 - 1455) / 2 =
// 2072.5.
ZebEditor610_USB_MsgBox::Layout ZebEditor610_USB_MsgBox::layoutFor(double line1Width, double line2Width, bool twoLines)
{
    Layout layout;
    const double textWidth = twoLines ? std::max(line1Width, line2Width) : line1Width;
    layout.width = std::max(kMinimumWidth, static_cast<int>(std::lround(textWidth + kTextMargin)));
    // A second line adds 300 twips of height and moves the buttons down by the same 300, clear of
    // the second line that paintEvent draws at 600.
    layout.height = twoLines ? 2500 : 2200;
    layout.buttonTop = twoLines ? 1100 : 800;
    layout.yesLeft = layout.width / 2.0 - kButtonWidth - kButtonGap / 2.0;
    layout.noLeft = layout.width / 2.0 + kButtonGap / 2.0;
    layout.okLeft = (layout.width - kButtonWidth) / 2.0;
    return layout;
}

// Measured in the dialog's own font, the same one paintEvent draws with, so the window width
// matches the drawn text.
double ZebEditor610_USB_MsgBox::TextWidth(const QString& text) const
{
    return zeb::twipsOf(QFontMetricsF(font()).horizontalAdvance(text));
}

void ZebEditor610_USB_MsgBox::arrange(bool okOnly)
{
    setWindowTitle(MSG_TITLE);
    // An empty MSG_LINE2 means a one-line message; its width is then passed as 0 and ignored by
    // layoutFor.
    const bool twoLines = !MSG_LINE2.isEmpty();
    m_layout = layoutFor(TextWidth(MSG_LINE1), twoLines ? TextWidth(MSG_LINE2) : 0.0, twoLines);
    // m_layout is kept so lastLayout reports the geometry actually applied.
    setFixedSize(zeb::px(m_layout.width), zeb::px(m_layout.height));

    zeb::centreOnScreen(this, QSizeF(m_layout.width, m_layout.height));

    const int top = zeb::px(m_layout.buttonTop);
    // Only the set of buttons about to be shown is moved; the hidden set keeps its old position.
    if (okOnly) {
        OkSw->move(zeb::px(m_layout.okLeft), top);
    } else {
        Yes->move(zeb::px(m_layout.yesLeft), top);
        No->move(zeb::px(m_layout.noLeft), top);
    }
    Yes->setVisible(!okOnly);
    No->setVisible(!okOnly);
    OkSw->setVisible(okOnly);
    // The message text may have changed while the dialog was hidden, so a repaint is requested.
    update();
}

void ZebEditor610_USB_MsgBox::MsgDisp()
{
    arrange(false);
    // No answers Enter: a stray key press never clears a live rig.
    Yes->setDefault(false);
    No->setDefault(true);
    No->setFocus();
    // Blocks until a button's handler hides the dialog; callers read MSG_ANSWER afterwards.
    exec();
}

void ZebEditor610_USB_MsgBox::MsgDispOK()
{
    arrange(true);
    // No may still be the default from an earlier MsgDisp on this object, so it is cleared before
    // OK takes over Enter.
    No->setDefault(false);
    OkSw->setDefault(true);
    OkSw->setFocus();
    exec();
}

void ZebEditor610_USB_MsgBox::paintEvent(QPaintEvent* event)
{
    QDialog::paintEvent(event);
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(Qt::black);
    const double ascent = QFontMetricsF(font()).ascent();
    // drawText takes a baseline point, so adding the ascent puts the top of the text 200 twips
    // down; the second line starts 400 twips lower.
    painter.drawText(QPointF(zeb::px(200), zeb::px(200) + ascent), MSG_LINE1);
    if (!MSG_LINE2.isEmpty())
        painter.drawText(QPointF(zeb::px(200), zeb::px(600) + ascent), MSG_LINE2);
}

void ZebEditor610_USB_MsgBox::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // A question asked before the main window exists must take the keyboard itself.
    activateWindow();
    raise();
}

void ZebEditor610_USB_MsgBox::closeEvent(QCloseEvent* event)
{
    // The dialog ends only through its buttons.
    event->ignore();
}

void ZebEditor610_USB_MsgBox::reject()
{
    // Esc does not dismiss the dialog: it ends only through its buttons.
}

void ZebEditor610_USB_MsgBox::Yes_Click()
{
    MSG_ANSWER = true;
    hide();
}

void ZebEditor610_USB_MsgBox::No_Click()
{
    MSG_ANSWER = false;
    hide();
}

void ZebEditor610_USB_MsgBox::OkSw_Click()
{
    // OK counts as a positive answer, the same as Yes.
    MSG_ANSWER = true;
    hide();
}

void ZebEditor610_USB_MsgBox::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    // Runs after the base handling so zeb::keepFromMinimising sees the state change QDialog has
    // already applied.
    zeb::keepFromMinimising(this, event);
}
