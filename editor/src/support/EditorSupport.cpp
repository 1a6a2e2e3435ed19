/*
 * Converts the editor's 0x00BBGGRR colours and twip positions into Qt colours and pixels, counts
 * every beep, and ends the process through an optional test hook. Modal windows pass their change
 * events to keepFromMinimising, which queues the undoing of a minimise. Fonts, two-colour cursors
 * and window placement on the primary screen are built from plain Qt calls. The Gothic face
 * substitution is registered once, on the first call to gothicFont.
 */
#include "EditorSupport.h"

#include <QApplication>
#include <QBitmap>
#include <QImage>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QScreen>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace zeb {

namespace {
// Raised only by Beep and read by beepCount; a plain counter with no synchronisation.
std::uint64_t g_beeps = 0;
// While null, endProcess goes straight to the flush and the exit.
ProcessEndHook g_endHook = nullptr;
} // namespace

void setColour(QWidget* widget, QPalette::ColorRole role, std::uint32_t value)
{
    // palette() hands back the widget's palette read-only, so a copy is changed and set again;
    // setting it is what makes the widget repaint with the new colour.
    QPalette palette = widget->palette();
    palette.setColor(role, bgr(value));
    widget->setPalette(palette);
}

void prepareApplication()
{
    // Both settings only take effect when made before the QApplication is constructed, which is
    // why they sit in a separate step.
    QCoreApplication::setAttribute(Qt::AA_Use96Dpi);
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::Round);
}

QString programFolder()
{
    std::error_code error;
    // The error_code overload reports a failure through `error` instead of throwing, so a system
    // without /proc gives an empty string rather than an exception.
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return QString();
    // parent_path drops the file name: /opt/zeb/editor gives /opt/zeb.
    return QString::fromStdString(exe.parent_path().string());
}

void Beep()
{
    ++g_beeps;
    QApplication::beep();
}

std::uint64_t beepCount()
{
    return g_beeps;
}

void setProcessEndHook(ProcessEndHook hook)
{
    g_endHook = hook;
}

void endProcess(int exitCode)
{
    // The hook runs first; if it returns, the process still ends below.
    if (g_endHook != nullptr)
        g_endHook(exitCode);
    // _Exit runs no atexit handlers and no static destructors, so buffered stdio output is flushed
    // by hand; a null argument flushes every output stream.
    std::fflush(nullptr);
    std::_Exit(exitCode);
}

void keepFromMinimising(QWidget* window, QEvent* event)
{
    // Only a change that left the window minimised is acted on; every other event, and a restore,
    // passes through.
    if (event->type() != QEvent::WindowStateChange || !window->isMinimized())
        return;
    // The QPointer turns null if the window is deleted before the queued call runs.
    QPointer<QWidget> guarded(window);
    // Undone after the window manager has finished its own change.
    QTimer::singleShot(0, window, [guarded] {
        // A window that was hidden or deleted in the meantime is left alone.
        if (guarded == nullptr || !guarded->isVisible())
            return;
        // Only the minimised bit is cleared, so a maximised or full-screen state survives.
        guarded->setWindowState(guarded->windowState() & ~Qt::WindowMinimized);
        guarded->show();
        guarded->raise();
        guarded->activateWindow();
    });
}

namespace {

// The OK-only message box, kept from being minimised like the editor's own dialogs.
class OkMessageBox : public QMessageBox {
public:
    using QMessageBox::QMessageBox;

protected:
    void changeEvent(QEvent* event) override
    {
        // The base handler runs first, so the box finishes its own reaction to the change before
        // the minimise is undone.
        QMessageBox::changeEvent(event);
        keepFromMinimising(this, event);
    }
};

} // namespace

void showOkMessage(const QString& caption, const QString& text)
{
    // The box lives on the stack: exec() returns once OK is pressed, and the box is destroyed on
    // return.
    OkMessageBox box(QMessageBox::NoIcon, caption, text, QMessageBox::Ok);
    // With no minimise button, only the window manager's own commands can minimise the box, and
    // changeEvent undoes those.
    box.setWindowFlag(Qt::WindowMinimizeButtonHint, false);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

QFont pixelFont(const QString& family, double pointSize, bool bold)
{
    QFont font(family);
    font.setPointSizeF(pointSize);
    font.setBold(bold);
    font.setHintingPreference(QFont::PreferNoHinting);
    // The faces are pixels drawn as squares: at their own 13-pixel cell smoothing
    // would only blur the edges.
    if (pointSize == 9.75)
        font.setStyleStrategy(QFont::NoAntialias);
    return font;
}

QFont gothicFont(double pointSize, bool bold)
{
    // A function-local static initialiser runs exactly once, so the substitutions are registered
    // on the first call only.
    static const bool mapped = [] {
        // Without this mapping Qt resolves the Windows face name to a proportional
        // Latin face; these are the Japanese Gothic faces Debian installs.
        QFont::insertSubstitutions(kGothicFace, {QStringLiteral("IPAGothic"),
                                                 QStringLiteral("Noto Sans Mono CJK JP"),
                                                 QStringLiteral("Noto Sans CJK JP")});
        return true;
    }();
    Q_UNUSED(mapped);
    QFont font(kGothicFace);
    font.setPointSizeF(pointSize);
    font.setBold(bold);
    return font;
}

QCursor monochromeCursor(const QString& file)
{
    // After the conversion every pixel has an alpha channel, so images with and without
    // transparency are read the same way.
    const QImage image = QImage(file).convertToFormat(QImage::Format_ARGB32);
    QImage bits(image.size(), QImage::Format_Mono);
    QImage mask(image.size(), QImage::Format_Mono);
    // Index 0 is Qt::color0 (white, clear), index 1 is Qt::color1 (black, set).
    const QList<QRgb> table{qRgb(255, 255, 255), qRgb(0, 0, 0)};
    bits.setColorTable(table);
    mask.setColorTable(table);
    bits.fill(0);
    mask.fill(0);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            // Pixels at least half opaque belong to the pointer; the rest stay clear in both
            // bitmaps. Alpha 200 with grey 30 sets the mask and the bits (black); alpha 200 with
            // grey 220 sets only the mask (white).
            if (qAlpha(pixel) < 128)
                continue;
            mask.setPixel(x, y, 1);
            if (qGray(pixel) < 128)
                bits.setPixel(x, y, 1);
        }
    }
    return QCursor(QBitmap::fromImage(bits), QBitmap::fromImage(mask), 0, 0);
}

QSizeF screenTwips()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    // Without a screen the result is an invalid size.
    if (screen == nullptr)
        return QSizeF();
    const QSize size = screen->size();
    // A screen of 1920 × 1080 pixels gives 28800 × 16200 twips.
    return QSizeF(twipsOf(size.width()), twipsOf(size.height()));
}

void moveOnScreen(QWidget* window, double left, double top)
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    // Offsets count from the primary screen's own corner, which is not 0,0 on every multi-screen
    // desktop.
    const QPoint origin = screen != nullptr ? screen->geometry().topLeft() : QPoint();
    window->move(origin + QPoint(px(left), px(top)));
}

void centreOnScreen(QWidget* window, QSizeF size, double heightDivisor)
{
    const QSizeF screen = screenTwips();
    // A 6000 × 4500 twip window on a 28800 × 16200 twip screen with divisor 2 goes to left 11400
    // and top 5850, which is 760, 390 pixels.
    moveOnScreen(window, (screen.width() - size.width()) / 2.0, (screen.height() - size.height()) / heightDivisor);
}

} // namespace zeb
