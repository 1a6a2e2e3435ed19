/*
 * Lays out the hex area window and maps between word numbers and positions in its value area.
 * Form_Setup prints the column head and eight row labels, then fills the values. cellOrigin and
 * wordAt are inverses over a grid of 8 words to a row, each word 5 characters wide.
 */
#include "ZebEditor610_USB_MEM128_ORG.h"

#include "EditorSupport.h"
#include "ZEB_610_USB_ACCSES.h"

#include <QLabel>

#include <algorithm>
#include <cmath>

using namespace ZEB_610_USB_ACCSES;

ZebEditor610_USB_MEM128_ORG::ZebEditor610_USB_MEM128_ORG(QMdiArea* area) : ValueWindow(area, EditModel::kGrid)
{
    setWindowTitle(QStringLiteral("--- "));
    setClientSizeTwips(4320, 2280);
    Surface->setGeometry(client()->rect());
    HexWin->setGeometry(zeb::px(630), zeb::px(390), zeb::px(3520), zeb::px(1590));
    Label1 = new QLabel(kNoPointingAddress, Surface);
    Label1->setGeometry(zeb::px(630), zeb::px(2010), zeb::px(3525), zeb::px(225));
}

void ZebEditor610_USB_MEM128_ORG::Form_Setup()
{
    beginSetup();
    Surface->CurrentX = 0;
    Surface->CurrentY = LINE_H * 0.5;
    Surface->Print(QStringLiteral("  Adr.  +0   +2   +4   +6   +8   +A   +C   +E "));
    placeCursor(0, false);
    // The row labels stand level with the rows of the value area.
    Surface->CurrentY = 2 * LINE_H;
    for (int k = 0; k < 8; ++k) {
        Surface->CurrentX = 2 * CHAR_W;
        // OffsetD 0x10 labels the rows 10x to 17x.
        Surface->Print(HEX2(static_cast<std::uint8_t>(OffsetD + k)) + QStringLiteral("x"));
    }
    fillValues();
}

QPointF ZebEditor610_USB_MEM128_ORG::cellOrigin(int i) const
{
    // Word 9 is column 1, row 1: (5 * CHAR_W, LINE_H).
    return QPointF((i % 8) * 5 * CHAR_W, (i / 8) * LINE_H);
}

int ZebEditor610_USB_MEM128_ORG::wordAt(double x, double y)
{
    // Rounds first, then divides down, so a press anywhere within a cell's line and five
    // characters picks that cell.
    const auto row = static_cast<int>(std::lround(y)) / LINE_H;
    const auto column = static_cast<int>(std::lround(x)) / CHAR_W / 5;
    // A press below the last row selects the last word.
    return std::min(row * 8 + column, kWords - 1);
}
