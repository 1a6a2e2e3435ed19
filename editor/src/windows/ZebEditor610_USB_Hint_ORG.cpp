/*
 * Builds the register hint window: a tab control of nine sheets, each holding a white-backed label
 * that shows one resource picture under a translated caption. The sheets are added in the order of
 * kPages, so a page's index in the tab control is its place in that table, and the header's Page
 * values select pages by that index. showControlPage only ever moves the view forward to the
 * control page, never back from a later one.
 */
#include "ZebEditor610_USB_Hint_ORG.h"

#include "EditorSupport.h"
#include "TabControl.h"

#include <QLabel>
#include <QPixmap>

#include <array>

namespace {

struct HintPage {
    const char* caption;
    const char* pictureBox;
    const char* picture;
};

// Entries must stay in the order of the Page enum, because showControlPage compares and sets plain
// tab indexes.
constexpr std::array<HintPage, ZebEditor610_USB_Hint_ORG::kPageCount> kPages{{
    {QT_TRANSLATE_NOOP("ZebEditor610_USB_Hint_ORG", "BCR"), "BCR_PIC", ":/pictures/BCR_PIC.jpg"},
    {QT_TRANSLATE_NOOP("ZebEditor610_USB_Hint_ORG", "SCR"), "SRC_PIC", ":/pictures/SRC_PIC.jpg"},
    {QT_TRANSLATE_NOOP("ZebEditor610_USB_Hint_ORG", "SSR / HPR"), "SSR_PIC", ":/pictures/SSR_PIC.jpg"},
    {QT_TRANSLATE_NOOP("ZebEditor610_USB_Hint_ORG", "INT0R"), "INT0R_PIC", ":/pictures/INT0R_PIC.jpg"},
    {QT_TRANSLATE_NOOP("ZebEditor610_USB_Hint_ORG", "INT1R"), "INT1R_PIC", ":/pictures/INT1R_PIC.jpg"},
    {QT_TRANSLATE_NOOP("ZebEditor610_USB_Hint_ORG", "C1CR / C2CR"), "C1CR_PIC", ":/pictures/C1CR_PIC.jpg"},
    {QT_TRANSLATE_NOOP("ZebEditor610_USB_Hint_ORG", "TQ610 Control"), "TQ610C_PIC", ":/pictures/TQ610C_PIC.jpg"},
    {QT_TRANSLATE_NOOP("ZebEditor610_USB_Hint_ORG", "TQ640/630 Action"), "TQ630C_PIC", ":/pictures/TQ630C_PIC.jpg"},
    {QT_TRANSLATE_NOOP("ZebEditor610_USB_Hint_ORG", "TQ620 Action"), "TQ620C_PIC", ":/pictures/TQ620C_PIC.jpg"},
}};

constexpr std::uint32_t kWindowColor = 0x00E0E0E0;
constexpr double kClientWidth = 6435;
constexpr double kClientHeight = 7005;
constexpr double kTabHeaderHeight = 900; // the picture boxes stand 900 twips below the top
constexpr double kPictureBoxSize = 6105;

} // namespace

ZebEditor610_USB_Hint_ORG::ZebEditor610_USB_Hint_ORG(QMdiArea* area) : ChildForm(area)
{
    setWindowTitle(tr("Register Hint"));
    const QFont font = zeb::pixelFont(zeb::kFixedFace, 9.75, false);
    setFont(font);
    QPalette palette = client()->palette();
    palette.setColor(QPalette::Window, zeb::bgr(kWindowColor));
    palette.setColor(QPalette::Button, zeb::bgr(0x00C8C8C8));
    palette.setColor(QPalette::Base, zeb::bgr(kWindowColor));
    client()->setPalette(palette);
    setClientSizeTwips(kClientWidth, kClientHeight);

    constexpr int kRows = 3;
    // With nine pages and kRows = 3 the first argument is 9 / 3 = 3, and the 900-twip header split
    // three ways gives 300 twips for each share, converted to pixels.
    tabHint = new TabControl(static_cast<int>(kPages.size()) / kRows, zeb::px(kTabHeaderHeight) / kRows, client());
    tabHint->setObjectName(QStringLiteral("tabHint"));
    tabHint->setFont(font);
    tabHint->setGeometry(0, 0, zeb::px(kClientWidth), zeb::px(kClientHeight));
    for (const HintPage& page : kPages) {
        auto* sheet = new QWidget;
        auto* box = new QLabel(sheet);
        box->setObjectName(QLatin1String(page.pictureBox));
        box->setAutoFillBackground(true);
        QPalette boxPalette = box->palette();
        boxPalette.setColor(QPalette::Window, Qt::white);
        box->setPalette(boxPalette);
        box->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        box->setGeometry(0, 0, zeb::px(kPictureBoxSize), zeb::px(kPictureBoxSize));
        // A picture path that is not in the resources gives a null pixmap, so the label shows only
        // its white background.
        box->setPixmap(QPixmap(QLatin1String(page.picture)));
        tabHint->addTab(sheet, tr(page.caption));
    }
}

void ZebEditor610_USB_Hint_ORG::showControlPage()
{
    // Pages 0 to 5 switch to page 6; pages 6, 7 and 8, the chip family pages, are left on view.
    if (tabHint->currentIndex() < TQ610_Control)
        tabHint->setCurrentIndex(TQ610_Control);
}
