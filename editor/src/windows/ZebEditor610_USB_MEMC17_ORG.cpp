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
// From one column of blocks to the next: the row labels and eight words of the first.
constexpr double kColumnPitch = kLabelLeft + kCharW * 44;
} // namespace

ZebEditor610_USB_MEMC17_ORG::ZebEditor610_USB_MEMC17_ORG(QMdiArea* area) : ValueWindow(area, EditModel::kBlocks)
{
    setWindowTitle(QStringLiteral("--- "));
    Label1 = new QLabel(kNoPointingAddress, Surface);
    Label1->resize(zeb::px(3525), zeb::px(225));
}

QSizeF ZebEditor610_USB_MEMC17_ORG::outerSize(int columns)
{
    const int blocks = columns == 2 ? 4 : kBlocks;
    return QSizeF(CHAR_W * 47 + kLabelLeft + (columns - 1) * kColumnPitch, LINE_H * (5 + 9 * blocks));
}

int ZebEditor610_USB_MEMC17_ORG::blocksPerColumn() const
{
    return BlockColumns == 2 ? 4 : kBlocks;
}

void ZebEditor610_USB_MEMC17_ORG::Form_Setup()
{
    const QSizeF outer = outerSize(BlockColumns);
    const int perColumn = blocksPerColumn();
    setOuterSizeTwips(outer.width(), outer.height());
    HexWin->setGeometry(zeb::px(CHAR_W * 5 + kLabelLeft), zeb::px(LINE_H * 2),
                        zeb::px(CHAR_W * 39 + (BlockColumns - 1) * kColumnPitch), zeb::px(LINE_H * (9 * perColumn - 1) + 30));
    Label1->move(zeb::px(CHAR_W * 10), zeb::px(LINE_H * (9 * perColumn + 1.2)));
    beginSetup();

    // A frame with "C" over the block's number beside each block's eight rows.
    for (int k = 0; k < perColumn; ++k)
        Surface->Box(80, LINE_H * (2 + 9 * k), kLabelLeft - CHAR_W, LINE_H * (10 + 9 * k), kFrameColor);
    const QFont regular = Surface->font();
    QFont bold = regular;
    bold.setBold(true);
    Surface->setFont(bold);
    for (int k = 0; k < perColumn; ++k) {
        Surface->CurrentX = 130;
        Surface->CurrentY = 800 + 9 * k * LINE_H;
        Surface->Print(QStringLiteral("C"));
        Surface->CurrentX = 130;
        Surface->CurrentY = 1250 + 9 * k * LINE_H;
        Surface->Print(QString::number(k + 1));
    }
    Surface->setFont(regular);

    const QString head = QStringLiteral("Adr.  +0   +2   +4   +6   +8   +A   +C   +E ");
    Surface->CurrentX = kLabelLeft;
    Surface->CurrentY = LINE_H * 0.5;
    Surface->Print(head);
    if (BlockColumns == 2) {
        Surface->CurrentX = kLabelLeft + kColumnPitch;
        Surface->CurrentY = LINE_H * 0.5;
        Surface->Print(head);
    }
    placeCursor(0, false);
    Surface->CurrentY = 2 * LINE_H;
    std::uint8_t n = 0x18;
    for (int k = 0; k < perColumn; ++k) {
        for (int row = 0; row < 8; ++row, ++n) {
            Surface->CurrentX = kLabelLeft;
            Surface->Print(HEX2(n) + QStringLiteral("x"));
        }
        Surface->Print(QString());
    }
    fillValues();
    if (BlockColumns == 2)
        drawSecondColumn(n);
}

void ZebEditor610_USB_MEMC17_ORG::drawSecondColumn(std::uint8_t firstRow)
{
    // The second column's frames and row labels stand between the two columns of
    // values, inside the value area: drawn there once, after its values.
    const double left = kColumnPitch - CHAR_W * 5 - kLabelLeft; // the column's origin in HexWin
    HexWin->setForeColor(TEXT_COLOR);
    for (int k = 0; k < kBlocks - 4; ++k)
        HexWin->Box(left + 80, LINE_H * 9 * k, left + kLabelLeft - CHAR_W, LINE_H * (8 + 9 * k), kFrameColor);
    const QFont regular = HexWin->font();
    QFont bold = regular;
    bold.setBold(true);
    HexWin->setFont(bold);
    for (int k = 0; k < kBlocks - 4; ++k) {
        HexWin->CurrentX = left + 130;
        HexWin->CurrentY = 800 - 2 * LINE_H + 9 * k * LINE_H;
        HexWin->Print(QStringLiteral("C"));
        HexWin->CurrentX = left + 130;
        HexWin->CurrentY = 1250 - 2 * LINE_H + 9 * k * LINE_H;
        HexWin->Print(QString::number(k + 5));
    }
    HexWin->setFont(regular);
    std::uint8_t n = firstRow;
    for (int k = 0; k < kBlocks - 4; ++k)
        for (int row = 0; row < 8; ++row, ++n) {
            HexWin->CurrentX = left + kLabelLeft;
            HexWin->CurrentY = LINE_H * (9 * k + row);
            HexWin->Print(HEX2(n) + QStringLiteral("x"), false);
        }
    HexWin->setForeColor(valueColor());
}

QPointF ZebEditor610_USB_MEMC17_ORG::cellOrigin(int i) const
{
    // Row R stands on display line R + R \ 8: a blank line follows each block. In two
    // columns, blocks 5 to 7 start again at the top of the second column.
    const int perColumn = blocksPerColumn();
    const int block = i / 64;
    const int column = block / perColumn;
    const int row = i / 8 - column * perColumn * 8;
    return QPointF((i % 8) * 5 * CHAR_W + column * kColumnPitch, (row + row / 8) * LINE_H);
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
    if (BlockColumns == 2) {
        // Which column, then the row within it; a press left of a value counts for the
        // nearest word of its row.
        const int column = x >= kColumnPitch - CHAR_W * 5 - kLabelLeft ? 1 : 0;
        const double within = std::max(0.0, x - column * kColumnPitch);
        Click_row(y);
        const int rows = (column == 0 ? 4 : kBlocks - 4) * 8;
        const int row = std::min(static_cast<int>(ClickRow), rows - 1) + column * 32;
        ClickRow = static_cast<float>(row);
        const int word = std::min(static_cast<int>(std::lround(within)) / CHAR_W / 5, 7);
        return std::min(row * 8 + word, kWords - 1);
    }
    Click_row(y);
    const auto column = static_cast<int>(std::lround(x)) / CHAR_W / 5;
    return std::min(static_cast<int>(ClickRow) * 8 + column, kWords - 1);
}
