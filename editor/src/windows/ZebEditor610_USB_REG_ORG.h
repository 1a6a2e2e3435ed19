// The register window: the chip's eleven registers, one per row, by name, address and
// value. It reports SSR and BCR for the monitor panel and its cursor row for the hint page.
#pragma once

#include "ValueWindow.h"

class ZebEditor610_USB_REG_ORG : public ValueWindow {
    Q_OBJECT

public:
    explicit ZebEditor610_USB_REG_ORG(QMdiArea* area);

    void Form_Setup() override;

    static constexpr int kRows = EditModel::kRows.words;
    enum Row { SCR = 0, SSR = 1, HPR = 2, INT0R = 3, INT1R = 4, C1CR = 5, C2CR = 6, BCR = 7 };

    QPointF cellOrigin(int i) const override;

signals:
    // SSR's low byte, each time an SSR value is drawn.
    void ssrReported(std::uint8_t low);
    // BCR's high and low bytes, each time a BCR value is drawn and when the fourth
    // digit typed over BCR wrote it.
    void bcrReported(std::uint8_t high, std::uint8_t low);

protected:
    int wordAt(double x, double y) override;
    void valueDrawn(int i, std::int16_t v) override;
    void fourthDigitWritten(int i, std::int16_t v) override;
};
