/*
 * Draws the C1 to C7 value window and maps between word numbers and positions on it. Form_Setup
 * sizes the window and its hex grid, draws a frame with "C" and the block number beside each
 * block, prints the column header and the row addresses, then fills in the values. cellOrigin
 * turns a word number into its place on the grid, and wordAt with Click_row turns a press back
 * into a word number. All three take the blank line after each block of eight rows into account.
 */
#include "ZebEditor610_USB_MEMC17_ORG.h"

#include "EditorSupport.h"
#include "ZEB_610_USB_ACCSES.h"

#include <QLabel>

#include <algorithm>
#include <cmath>

using namespace ZEB_610_USB_ACCSES;

namespace {
constexpr int kBlocks = 7;
constexpr std::uint32_t kFrameColor = 0x00000007;
constexpr double kLabelLeft = 420;
} // namespace

ZebEditor610_USB_MEMC17_ORG::ZebEditor610_USB_MEMC17_ORG(QMdiArea* area) : ValueWindow(area, EditModel::kBlocks)
{
    setWindowTitle(QStringLiteral("--- "));
    Label1 = new QLabel(kNoPointingAddress, Surface);
    Label1->resize(zeb::px(3525), zeb::px(225));
}

void ZebEditor610_USB_MEMC17_ORG::Form_Setup()
{
    setOuterSizeTwips(CHAR_W * 47 + kLabelLeft, LINE_H * 68);
    HexWin->setGeometry(zeb::px(CHAR_W * 5 + kLabelLeft), zeb::px(LINE_H * 2), zeb::px(CHAR_W * 39),
                        zeb::px(LINE_H * 62 + 30));
    Label1->move(zeb::px(CHAR_W * 10), zeb::px(LINE_H * 64.2));
    beginSetup();

    // A frame with "C" over the block's number beside each block's eight rows.
    for (int k = 0; k < kBlocks; ++k)
        Surface->Box(80, LINE_H * (2 + 9 * k), kLabelLeft - CHAR_W, LINE_H * (10 + 9 * k), kFrameColor);
    // Bold is used only for the "C" and block-number labels, and the regular font is put back
    // before the header and addresses are printed.
    const QFont regular = Surface->font();
    QFont bold = regular;
    bold.setBold(true);
    Surface->setFont(bold);
    for (int k = 0; k < kBlocks; ++k) {
        Surface->CurrentX = 130;
        // Each block sits 9 lines below the one before it, so with LINE_H 195 the second block's
        // "C" goes at 800 + 1755 = 2555 twips.
        Surface->CurrentY = 800 + 9 * k * LINE_H;
        Surface->Print(QStringLiteral("C"));
        Surface->CurrentX = 130;
        Surface->CurrentY = 1250 + 9 * k * LINE_H;
        Surface->Print(QString::number(k + 1));
    }
    Surface->setFont(regular);

    Surface->CurrentX = kLabelLeft;
    Surface->CurrentY = LINE_H * 0.5;
    Surface->Print(QStringLiteral("Adr.  +0   +2   +4   +6   +8   +A   +C   +E "));
    placeCursor(0, false);
    Surface->CurrentY = 2 * LINE_H;
    // The row addresses count on across all 56 rows, from 18x up to 4Fx (0x18 + 55). The empty
    // Print after each block of eight leaves the blank line that cellOrigin and Click_row skip.
    std::uint8_t n = 0x18;
    for (int k = 0; k < kBlocks; ++k) {
        for (int row = 0; row < 8; ++row, ++n) {
            Surface->CurrentX = kLabelLeft;
            Surface->Print(HEX2(n) + QStringLiteral("x"));
        }
        Surface->Print(QString());
    }
    fillValues();
}

QPointF ZebEditor610_USB_MEMC17_ORG::cellOrigin(int i) const
{
    // Row R stands on display line R + R \ 8: a blank line follows each block.
    const int row = i / 8;
    return QPointF((i % 8) * 5 * CHAR_W, (row + row / 8) * LINE_H);
}

void ZebEditor610_USB_MEMC17_ORG::Click_row(double y)
{
    int line = static_cast<int>(std::lround(y)) / LINE_H;
    // Each blank line passed counts for nothing; a press on one selects the row above.
    for (int blank : {7, 15, 23, 31, 39, 47})
        if (line > blank)
            --line;
    ClickRow = static_cast<float>(line);
}

int ZebEditor610_USB_MEMC17_ORG::wordAt(double x, double y)
{
    Click_row(y);
    const auto column = static_cast<int>(std::lround(x)) / CHAR_W / 5;
    // A press below the last row is clamped to the last word, 447.
    return std::min(static_cast<int>(ClickRow) * 8 + column, kWords - 1);
}
