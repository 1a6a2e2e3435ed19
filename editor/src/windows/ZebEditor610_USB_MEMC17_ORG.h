// The C1 to C7 area window: 448 words in seven framed blocks of 8 rows of 8, a blank
// line after each block. On a screen too low for the seven blocks in one column (and
// wide enough for two) they stand in two columns, C1 to C4 and C5 to C7, so that every
// block, the column head and the Pointing Address line are in view without scrolling.
#pragma once

#include "ValueWindow.h"

class ZebEditor610_USB_MEMC17_ORG : public ValueWindow {
    Q_OBJECT

public:
    explicit ZebEditor610_USB_MEMC17_ORG(QMdiArea* area);

    void Form_Setup() override;

    // 1 or 2 columns of blocks; set before Form_Setup.
    int BlockColumns = 1;
    // The outer size in twips for a number of columns.
    static QSizeF outerSize(int columns);

    static constexpr int kWords = EditModel::kBlocks.words;

    QPointF cellOrigin(int i) const override;

protected:
    int wordAt(double x, double y) override;

private:
    void Click_row(double y);
    int blocksPerColumn() const;
    void drawSecondColumn(std::uint8_t firstRow);

    // Logical row (0 to 55, 56 below the last row) of the last press.
    float ClickRow = 0;
};
