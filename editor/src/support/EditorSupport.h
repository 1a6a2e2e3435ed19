// Small services every window of the editor uses: twip geometry, 0x00BBGGRR colours,
// the beep, the end of the process, the program's folder and the editor's fonts.
#pragma once

#include <QColor>
#include <QCursor>
#include <QFont>
#include <QPalette>
#include <QRect>
#include <QSizeF>
#include <QString>

class QEvent;
class QWidget;

#include <cmath>
#include <cstdint>

namespace zeb {

// Positions and sizes are kept in twips; at 96 dots per inch one pixel is 15 twips.
inline constexpr double kTwipsPerPixel = 15.0;

inline int px(double twips)
{
    return static_cast<int>(std::lround(twips / kTwipsPerPixel));
}

inline double twipsOf(double pixels)
{
    return pixels * kTwipsPerPixel;
}

// A rectangle given in twips, in pixels.
inline QRect twipRect(double left, double top, double width, double height)
{
    return QRect(px(left), px(top), px(width), px(height));
}

// Colours are 32-bit values laid out 0x00BBGGRR.
inline QColor bgr(std::uint32_t value)
{
    return QColor(static_cast<int>(value & 0xFFu), static_cast<int>((value >> 8) & 0xFFu),
                  static_cast<int>((value >> 16) & 0xFFu));
}

// Sets one colour of a widget's palette.
void setColour(QWidget* widget, QPalette::ColorRole role, std::uint32_t bgr);

// Application attributes that must be set before the QApplication exists: a fixed
// 96-dpi geometry and whole-number desktop scale factors keep the pixel faces crisp.
void prepareApplication();

// The folder that holds the running executable (from /proc/self/exe).
QString programFolder();

// The system beep. Every beep of the editor goes through here.
void Beep();
std::uint64_t beepCount();

// Ends the process at once: no further handler of any window runs. Tests may install
// a hook that takes over (it must not return; when it does, the process ends anyway).
using ProcessEndHook = void (*)(int exitCode);
void setProcessEndHook(ProcessEndHook hook);
[[noreturn]] void endProcess(int exitCode);

// Called from a modal window's changeEvent: a window manager's minimise is undone at
// once, since a minimised modal window leaves the whole editor waiting unseen.
void keepFromMinimising(QWidget* window, QEvent* event);

// A standard OK-only message box, modal, with the given caption and text.
void showOkMessage(const QString& caption, const QString& text);

// Face names of the two private font files and of the dialogs' Japanese Gothic face.
inline const QString kFixedFace = QStringLiteral("VelgoFix");
inline const QString kBoldFace = QStringLiteral("Velgo_b");
inline const QString kGothicFace = QStringLiteral("ＭＳ ゴシック");

// A font of the editor's pixel faces. At 9.75 pt (13 px, the faces' own cell) the
// glyphs are drawn without smoothing, pixel for pixel.
QFont pixelFont(const QString& family, double pointSize, bool bold);

// The dialogs' Japanese Gothic face; maps the face name onto the installed Japanese
// Gothic fonts on first use.
QFont gothicFont(double pointSize, bool bold);

// A two-colour mouse pointer with its hot spot at the top left corner, from an image
// whose pixels are black, white or transparent.
QCursor monochromeCursor(const QString& file);

// Size of the primary screen in twips.
QSizeF screenTwips();

// Places a top-level window at (left, top) twips from the primary screen's corner.
void moveOnScreen(QWidget* window, double left, double top);

// Places a top-level window of the given size (twips) in the middle of the primary
// screen: left = (screen width - width) / 2, top = (screen height - height) / heightDivisor.
void centreOnScreen(QWidget* window, QSizeF size, double heightDivisor = 2.0);

} // namespace zeb
