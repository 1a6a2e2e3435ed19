// The C1 to C7 area window: 448 words in seven framed blocks of 8 rows of 8, a blank
// line after each block.
#pragma once

#include "ValueWindow.h"

class ZebEditor610_USB_MEMC17_ORG : public ValueWindow {
    Q_OBJECT

public:
    explicit ZebEditor610_USB_MEMC17_ORG(QMdiArea* area);

    void Form_Setup() override;

    static constexpr int kWords = EditModel::kBlocks.words;

    QPointF cellOrigin(int i) const override;

protected:
    int wordAt(double x, double y) override;

private:
    void Click_row(double y);

    // Logical row (0 to 55, 56 below the last row) of the last press.
    float ClickRow = 0;
};
