// The main window: start-up (fonts, placement, opening screen, board connection, the
// initialisation question, the child windows) and the confirmed shut-down.
#pragma once

#include <QMainWindow>
#include <QSizeF>

#include <array>

class QMdiArea;
class QWidget;
class ZebEditor610_USB_Hint_ORG;

class ZebEditor610_USB_BASE : public QMainWindow {
    Q_OBJECT

public:
    explicit ZebEditor610_USB_BASE(QWidget* parent = nullptr);

    // The initialisation handler: runs once, before the window is shown.
    void Form_Load();

    // The close handler: asks for confirmation; sets Cancel to keep the window open.
    // A confirmed close ends the process and does not return.
    void Form_QueryUnload(bool& Cancel);

    // Removes both fonts and ends the process.
    [[noreturn]] static void SYS_END(int exitCode = 0);

    // Adds the two font files from `folder`; a file that cannot be added gives the
    // font message and ends the process (the first font is removed again when the
    // second fails).
    static void FONT_INSTALL(const QString& folder);
    static bool fontsInstalled();

    // Placement of the main window on a screen of the given size (twips).
    struct Placement {
        double width = 0;
        double height = 0;
        double top = 0;
        double left = 0;
    };
    // The size to ask for on a screen of height H and width W.
    static QSizeF requestedSize(double H, double W);
    // The place, given the size the window actually took.
    static Placement placementFor(double H, double W, QSizeF taken);

    QWidget* MainSwArea() const { return m_mainSwArea; }
    QMdiArea* clientArea() const { return m_clientArea; }

    static inline const QString kProgramTitle = QStringLiteral("ZEBeditor610J");
    static inline const QString kFontFixFile = QStringLiteral("VELFIX.FON");
    static inline const QString kFontBoldFile = QStringLiteral("VELGO_B.FON");
    static inline const QString kFontMissing =
        QStringLiteral("フォントファイルが見つかりません。再度インストールを行なってください。");

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void placeWindow();
    void createChildWindows();
    void hideChildWindows();

    QWidget* m_mainSwArea;
    QMdiArea* m_clientArea;
    ZebEditor610_USB_Hint_ORG* m_hint = nullptr;
    double m_screenHeight = 0; // twips
    double m_screenWidth = 0;  // twips

    static inline std::array<int, 2> s_fontIds{-1, -1};
};
