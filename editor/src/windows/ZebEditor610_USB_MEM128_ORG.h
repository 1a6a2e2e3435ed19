// The hex area window: one 128-byte area of the chip as 64 words in 8 rows of 8, with
// the row labels at the left and the pointing-address line below.
#pragma once

#include "ValueWindow.h"

class ZebEditor610_USB_MEM128_ORG : public ValueWindow {
    Q_OBJECT

public:
    explicit ZebEditor610_USB_MEM128_ORG(QMdiArea* area);

    // Offset / 16: the number in the first row label.
    std::uint8_t OffsetD = 0;

    void Form_Setup() override;

    static constexpr int kWords = EditModel::kGrid.words;

    QPointF cellOrigin(int i) const override;

protected:
    int wordAt(double x, double y) override;
};
