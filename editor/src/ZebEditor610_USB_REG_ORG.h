// The register window: the chip's eleven registers, one per row, by name, address and
// value. Cursor moves choose the register hint page; SSR and BCR feed the monitor panel.
#pragma once

#include "ValueWindow.h"

class ZebEditor610_USB_REG_ORG : public ValueWindow {
    Q_OBJECT

public:
    explicit ZebEditor610_USB_REG_ORG(QMdiArea* area);

    void Form_Setup() override;

    static constexpr int kRows = 11;
    enum Row { SCR = 0, SSR = 1, HPR = 2, INT0R = 3, INT1R = 4, C1CR = 5, C2CR = 6, BCR = 7 };

    QPointF cellOrigin(int i) const override;

protected:
    int wordAt(double x, double y) override;
    int moveTarget(Move move, int from) const override;
    bool stepsPastEdits() const override { return false; }
    void valueDrawn(int i, std::int16_t v) override;
    void fourthDigitWritten(std::int16_t v) override;
    void cursorPlaced(bool byPress) override;
};
