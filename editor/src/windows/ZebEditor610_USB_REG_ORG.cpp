/*
 * Draws the register window's fixed labels and reacts to value events from its ValueWindow base.
 * Form_Setup sizes the window and HexWin in character and line units, prints a header and one
 * label per row, fills the values and puts the cursor on BCR. wordAt maps a vertical position to a
 * row and cellOrigin maps a row back to its top; valueDrawn forwards SSR and BCR bytes through
 * signals, and fourthDigitWritten writes the low bytes of INT0R and INT1R to their mirror words on
 * the board.
 */
#include "ZebEditor610_USB_REG_ORG.h"

#include "EditorSupport.h"
#include "ZEB_610_USB_ACCSES.h"

#include <QLabel>

#include <algorithm>
#include <array>
#include <cmath>

using namespace ZEB_610_USB_ACCSES;

namespace {

// The array is sized by kRows and Form_Setup prints its entries top to bottom, so their order must
// follow the Row numbering.
constexpr std::array<const char*, ZebEditor610_USB_REG_ORG::kRows> kLabels{
    "   SCR    580", "   SSR    582", "   HPR    584", "  INT0R   586", "  INT1R   588", "  C1CR    58A",
    "  C2CR    58C", "   BCR    58E", "  CCR(1)  590", "  CCR(2)  592", "  CCR(3)  594",
};

// INT0R and INT1R are mirrored, low byte only, at 706h and 708h.
constexpr std::int32_t kInt0rMirror = 0x186;
constexpr std::int32_t kInt1rMirror = 0x188;

// Going through uint16_t first keeps the bit pattern: -2 is FFFEh, giving low byte FEh and high
// byte FFh.
std::uint8_t lowByte(std::int16_t v)
{
    return static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) & 0xFFu);
}

std::uint8_t highByte(std::int16_t v)
{
    return static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) >> 8);
}

} // namespace

ZebEditor610_USB_REG_ORG::ZebEditor610_USB_REG_ORG(QMdiArea* area) : ValueWindow(area, EditModel::kRows)
{
    setWindowTitle(QStringLiteral("--- "));
}

void ZebEditor610_USB_REG_ORG::Form_Setup()
{
    setOuterSizeTwips(22 * CHAR_W, 16 * LINE_H);
    // HexWin starts at column 15 and row 2, the same row where the labels begin, and is 11 lines
    // tall.
    HexWin->setGeometry(zeb::px(15 * CHAR_W), zeb::px(2 * LINE_H), zeb::px(4 * CHAR_W), zeb::px(11 * LINE_H + 30));
    HEXEL->move(0, HEXEL->y());
    CURH->move(0, CURH->y());
    beginSetup();

    Surface->CurrentY = 0.5 * LINE_H;
    Surface->CurrentX = 2 * CHAR_W;
    Surface->Print(QStringLiteral(" Name   Adr."), false);
    Surface->CurrentX = 15.5 * CHAR_W;
    Surface->Print(QStringLiteral("VAL"));
    Surface->CurrentY = 2 * LINE_H;
    for (const char* label : kLabels) {
        Surface->CurrentX = 0;
        Surface->Print(QLatin1String(label));
    }
    fillValues();

    // The cursor starts on BCR; the creator shows BCR's hint page itself.
    placeCursor(BCR, true);
}

QPointF ZebEditor610_USB_REG_ORG::cellOrigin(int i) const
{
    return QPointF(0, i * LINE_H);
}

int ZebEditor610_USB_REG_ORG::wordAt(double, double y)
{
    // A press in the margin below the last row selects the last row.
    return std::min(static_cast<int>(std::lround(y)) / LINE_H, kRows - 1);
}

void ZebEditor610_USB_REG_ORG::valueDrawn(int i, std::int16_t v)
{
    if (i == SSR)
        emit ssrReported(lowByte(v));
    else if (i == BCR)
        emit bcrReported(highByte(v), lowByte(v));
}

void ZebEditor610_USB_REG_ORG::fourthDigitWritten(int i, std::int16_t v)
{
    // Only the low byte reaches the mirror word; the high byte of the typed value is dropped
    // there, and API_RESULT keeps the write's result.
    const auto low = static_cast<std::int16_t>(lowByte(v));
    if (i == INT0R)
        API_RESULT = ZebWriteWord(USB_HANDLE, Offset + kInt0rMirror, low);
    else if (i == INT1R)
        API_RESULT = ZebWriteWord(USB_HANDLE, Offset + kInt1rMirror, low);
    else if (i == BCR)
        emit bcrReported(highByte(v), lowByte(v));
}
