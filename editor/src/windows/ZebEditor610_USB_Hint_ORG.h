// The register hint window: nine pages of pictures that explain the chip's registers.
// It has no behaviour of its own; the main window chooses the page on view.
#pragma once

#include "ChildForm.h"

class TabControl;

class ZebEditor610_USB_Hint_ORG : public ChildForm {
    Q_OBJECT

public:
    explicit ZebEditor610_USB_Hint_ORG(QMdiArea* area);

    TabControl* tabHint;

    // The pages in tab order.
    enum Page {
        BCR = 0,
        SCR = 1,
        SSR_HPR = 2,
        INT0R = 3,
        INT1R = 4,
        C1CR_C2CR = 5,
        TQ610_Control = 6,
        TQ640_630_Action = 7,
        TQ620_Action = 8,
    };
    static constexpr int kPageCount = 9;

public slots:
    // After a press in the Control area window: the page that explains the chip's
    // control, unless one of the pages about the chip family is already on view.
    void showControlPage();
};
