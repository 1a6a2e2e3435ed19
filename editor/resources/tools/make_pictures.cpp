// Draws the editor's pictures: the opening screen (688 x 294), the nine register hint
// pages (407 x 405), the program icon and the two 32 x 32 two-colour mouse pointers.
//
//   make_pictures <resources-folder> <version>
//
// The pixel faces are read from the resources folder (run make_fonts.py first); the
// larger text uses Noto Sans CJK JP (Debian fonts-noto-cjk). Pictures are written as
// JPEG, the icon and the pointers as PNG.

#include <QColor>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <vector>

namespace {

// Folder named by the first argument: the fonts are loaded from it and every picture is written
// into it, so main must set it before the first save call.
QString g_out;

// Colours shared by the hint pages; the opening screen and the chip boxes reuse kInk and
// kTitleBar.
const QColor kInk(0x20, 0x20, 0x20);
const QColor kGrid(0x60, 0x60, 0x60);
// Fill and dash colour of cells whose bit belongs to no field; legend draws the same fill as its
// key.
const QColor kUndecoded(0xE4, 0xE4, 0xE4);
const QColor kUndecodedText(0x90, 0x90, 0x90);
const QColor kTitleBar(0x1C, 0x3C, 0x6C);
// Fill colours for decoded fields, picked by field index modulo three, so a fourth field would
// share the first field's colour.
const std::vector<QColor> kFieldColors{QColor(0xB8, 0xDC, 0xFF), QColor(0xFF, 0xD8, 0xA0), QColor(0xC8, 0xF0, 0xC0)};

// Face for headings and larger text; the size is set in pixels, so the pixel arithmetic of every
// page layout holds whatever the screen resolution.
QFont sans(int pixels, bool bold = false)
{
    QFont font(QStringLiteral("Noto Sans CJK JP"));
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

// The two bitmap faces that main registers from the resources folder; the family names here must
// match what those files declare, or Qt matches some other face. Size 13 with antialiasing and
// hinting off keeps glyph edges on whole pixels.
QFont pixelFace(bool bold)
{
    QFont font(bold ? QStringLiteral("Velgo_b") : QStringLiteral("VelgoFix"));
    font.setPixelSize(13);
    font.setBold(bold);
    font.setStyleStrategy(QFont::NoAntialias);
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

// Writes into g_out and reports each written file on stdout or the failure on stderr. A quality of
// -1 leaves the format's default, which main uses for the PNG files.
bool save(const QImage& image, const QString& name, const char* format, int quality = -1)
{
    const QString path = g_out + QLatin1Char('/') + name;
    if (!image.save(path, format, quality)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("wrote %s\n", qPrintable(path));
    return true;
}

// ---------------------------------------------------------------- hint pages

struct Field {
    // high and low are inclusive bit numbers from 15 to 0, high not below low; registerDiagram
    // uses them both to colour cells and to span the label.
    int high;        // highest bit of the field
    int low;         // lowest bit
    QString name;    // label under the field
};

struct Register {
    QString name;
    QString address;
    // Left empty, every cell of the diagram is drawn grey as undecoded.
    std::vector<Field> fields; // the bits the editor decodes
};

// Size of every hint page; blankPage, pageTitle and footer all use it.
constexpr int kPageWidth = 407;
constexpr int kPageHeight = 405;
constexpr int kCell = 24;
// Centres the 16 cells: (407 - 16 * 24) / 2 = 23 / 2 = 11 in integer division, so the diagram
// spans x 11 to 395, and notes, legend and footer text align to this same left edge.
constexpr int kDiagramLeft = (kPageWidth - 16 * kCell) / 2;

// A 34-pixel dark bar across the top; title and subtitle share one rect, the title aligned left
// and the subtitle right.
void pageTitle(QPainter& p, const QString& title, const QString& subtitle)
{
    p.fillRect(0, 0, kPageWidth, 34, kTitleBar);
    p.setPen(Qt::white);
    p.setFont(sans(17, true));
    p.drawText(QRect(10, 0, kPageWidth - 20, 34), Qt::AlignVCenter | Qt::AlignLeft, title);
    p.setFont(sans(11));
    p.drawText(QRect(10, 0, kPageWidth - 20, 34), Qt::AlignVCenter | Qt::AlignRight, subtitle);
}

// Index of the first field whose inclusive range holds bit, or -1 when none does; with overlapping
// fields the earlier one wins.
int fieldIndexOf(const Register& reg, int bit)
{
    for (std::size_t i = 0; i < reg.fields.size(); ++i)
        if (bit <= reg.fields[i].high && bit >= reg.fields[i].low)
            return static_cast<int>(i);
    return -1;
}

// Draws the 16-bit diagram with its top at y; returns the y below it.
int registerDiagram(QPainter& p, int y, const Register& reg)
{
    // Heights used below: 20 for the name row, 15 for the bit numbers, 24 for the cells and 8 of
    // spacing, so the result is y + 67; a diagram at 44 returns 111.
    p.setPen(kInk);
    p.setFont(sans(13, true));
    p.drawText(QPoint(kDiagramLeft, y + 13), reg.name);
    p.setFont(pixelFace(false));
    // The address is right-aligned in the same 16-pixel row as the left-aligned name, across the
    // full 384-pixel width of the cells.
    p.drawText(QRect(kDiagramLeft, y, 16 * kCell, 16), Qt::AlignRight | Qt::AlignVCenter,
               QStringLiteral("byte address ") + reg.address);
    y += 20;

    // Bit numbers.
    p.setFont(pixelFace(false));
    p.setPen(kGrid);
    // Bits run from 15 at the left to 0 at the right: bit 15 sits at x 11 and bit 0 at 11 + 15 *
    // 24 = 371.
    for (int bit = 15; bit >= 0; --bit) {
        const int x = kDiagramLeft + (15 - bit) * kCell;
        p.drawText(QRect(x, y, kCell, 14), Qt::AlignCenter, QString::number(bit));
    }
    y += 15;

    // Cells: decoded fields in colour, the rest grey.
    const int cellTop = y;
    // Each bit cell is filled on its own; field labels are drawn afterwards over the whole span,
    // so a label is not split across cells.
    for (int bit = 15; bit >= 0; --bit) {
        const int x = kDiagramLeft + (15 - bit) * kCell;
        const int field = fieldIndexOf(reg, bit);
        const QRect cell(x, cellTop, kCell, kCell);
        if (field >= 0) {
            p.fillRect(cell, kFieldColors[static_cast<std::size_t>(field) % kFieldColors.size()]);
        } else {
            p.fillRect(cell, kUndecoded);
            p.setPen(kUndecodedText);
            p.setFont(pixelFace(false));
            p.drawText(cell, Qt::AlignCenter, QStringLiteral("-"));
        }
    }
    p.setPen(QPen(kGrid, 1));
    // Seventeen dividers bound the 16 cells; each fourth one (i = 0, 4, 8, 12, 16) is a 2-pixel
    // ink line that marks a nibble boundary.
    for (int i = 0; i <= 16; ++i) {
        const int x = kDiagramLeft + i * kCell;
        const bool nibble = i % 4 == 0;
        p.setPen(QPen(nibble ? kInk : kGrid, nibble ? 2 : 1));
        p.drawLine(x, cellTop, x, cellTop + kCell);
    }
    p.setPen(QPen(kInk, 2));
    // The outer frame is drawn after the dividers so its thick line covers their ends.
    p.drawRect(kDiagramLeft, cellTop, 16 * kCell, kCell);
    // Field names in the cells.
    p.setFont(pixelFace(true));
    p.setPen(kInk);
    // Each label is centred over its field's span: LF at bits 10 to 8 starts at 11 + (15 - 10) *
    // 24 = 131 and is 3 * 24 = 72 wide.
    for (const Field& f : reg.fields) {
        const int x = kDiagramLeft + (15 - f.high) * kCell;
        const int w = (f.high - f.low + 1) * kCell;
        p.drawText(QRect(x, cellTop, w, kCell), Qt::AlignCenter, f.name);
    }
    return cellTop + kCell + 8;
}

// Text lines in the pixel face; returns the y below them.
int textLines(QPainter& p, int y, const QStringList& lines, const QColor& color = kInk)
{
    // Each baseline sits 11 below the line's top and lines are 15 apart, so n lines move y down by
    // 15 * n.
    p.setFont(pixelFace(false));
    p.setPen(color);
    for (const QString& line : lines) {
        p.drawText(QPoint(kDiagramLeft, y + 11), line);
        y += 15;
    }
    return y;
}

// Key for the grey cells: a 12-pixel swatch and two lines of text, 34 pixels tall in all.
int legend(QPainter& p, int y)
{
    p.fillRect(kDiagramLeft, y + 1, 12, 12, kUndecoded);
    p.setPen(kGrid);
    p.drawRect(kDiagramLeft, y + 1, 12, 12);
    p.setFont(pixelFace(false));
    p.setPen(kInk);
    p.drawText(QPoint(kDiagramLeft + 18, y + 11), QStringLiteral("bits the editor does not decode:"));
    p.drawText(QPoint(kDiagramLeft + 18, y + 26), QStringLiteral("they appear only in the hex word"));
    return y + 34;
}

void footer(QPainter& p, const QString& text)
{
    // Grey band over the bottom 22 pixels (y 383 to 405); page content has to end above y 383 or
    // the band covers it.
    p.fillRect(0, kPageHeight - 22, kPageWidth, 22, QColor(0xF0, 0xF0, 0xF0));
    p.setPen(kGrid);
    p.drawLine(0, kPageHeight - 22, kPageWidth, kPageHeight - 22);
    p.setFont(pixelFace(false));
    p.setPen(kInk);
    p.drawText(QRect(kDiagramLeft, kPageHeight - 22, kPageWidth - 2 * kDiagramLeft, 22), Qt::AlignVCenter | Qt::AlignLeft, text);
}

QImage blankPage()
{
    // RGB32 with a white fill, because the pages are saved as JPEG, which stores no transparency.
    QImage image(kPageWidth, kPageHeight, QImage::Format_RGB32);
    image.fill(Qt::white);
    return image;
}

constexpr const char* kRegisterFooter = "Register window: arrows, Home/End, PgUp/PgDn, 0-F";

// Layout trace: diagram 44 to 111, legend to 145, heading to 171, six notes to 261, the closing
// heading to 291 and its note ending at 306, well clear of the footer at 383.
QImage bcrPage()
{
    QImage image = blankPage();
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    pageTitle(p, QStringLiteral("BCR"), QStringLiteral("speed, duplex and LF"));
    // BCR decodes three fields, LF over bits 10 to 8, D at bit 4 and SP over bits 1 and 0; the
    // other ten bits are drawn grey.
    int y = registerDiagram(p, 44, {QStringLiteral("BCR"), QStringLiteral("58Eh"),
                                     {{10, 8, QStringLiteral("LF")}, {4, 4, QStringLiteral("D")}, {1, 0, QStringLiteral("SP")}}});
    y = legend(p, y);
    y += 4;
    p.setFont(sans(13, true));
    p.setPen(kInk);
    p.drawText(QPoint(kDiagramLeft, y + 13), QStringLiteral("Fields shown in the top bar"));
    y += 22;
    y = textLines(p, y, {
        QStringLiteral("SP  bits 1-0   transmission speed   BPS:"),
        QStringLiteral("       0 EXC   1 3Mbps   2 6Mbps   3 12Mbps"),
        QStringLiteral("D   bit 4      duplex            Duprex:"),
        QStringLiteral("       1 FULL  0 HALF"),
        QStringLiteral("LF  bits 10-8  value 0 to 7          LF:"),
        QStringLiteral("       0 normal (black), 1-7 warning (red)"),
    });
    y += 8;
    p.setFont(sans(13, true));
    p.drawText(QPoint(kDiagramLeft, y + 13), QStringLiteral("Initialize and Reset write 0013h"));
    y += 22;
    textLines(p, y, {QStringLiteral("= 12 Mbps, full duplex, LF 0")});
    footer(p, QLatin1String(kRegisterFooter));
    return image;
}

// One register, its legend and free notes; nothing checks the notes' length against the footer, so
// they must end above y 383.
QImage singlePage(const QString& title, const QString& subtitle, const Register& reg, const QStringList& notes)
{
    QImage image = blankPage();
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    pageTitle(p, title, subtitle);
    int y = registerDiagram(p, 44, reg);
    y = legend(p, y);
    y += 6;
    textLines(p, y, notes);
    footer(p, QLatin1String(kRegisterFooter));
    return image;
}

// Two registers stacked, each with its notes, and one legend after both. For SSR/HPR: first
// diagram 42 to 109, three notes to 154, gap to 164, second diagram to 231, one note to 246,
// legend from 252 to 286.
QImage doublePage(const QString& title, const QString& subtitle, const Register& first, const QStringList& firstNotes,
                  const Register& second, const QStringList& secondNotes)
{
    QImage image = blankPage();
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    pageTitle(p, title, subtitle);
    int y = registerDiagram(p, 42, first);
    y = textLines(p, y, firstNotes);
    y += 10;
    y = registerDiagram(p, y, second);
    y = textLines(p, y, secondNotes);
    y += 6;
    legend(p, y);
    footer(p, QLatin1String(kRegisterFooter));
    return image;
}

// ------------------------------------------------------------- chip pages

void box(QPainter& p, const QRect& r, const QColor& fill, const QString& text, const QFont& font, int align = Qt::AlignCenter)
{
    // Rounded box whose outline is inset half a pixel so the 1.5-pixel pen stays inside r; the
    // text is inset 6 pixels on each side. The brush stays set to fill after the call.
    p.setPen(QPen(kInk, 1.5));
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    p.setFont(font);
    p.setPen(kInk);
    p.drawText(r.adjusted(6, 0, -6, 0), align, text);
}

QImage controlPage()
{
    QImage image = blankPage();
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    pageTitle(p, QStringLiteral("TQ610 Control"), QStringLiteral("the chip's address map"));

    struct Area {
        const char* range;
        const char* name;
        const char* window;
        int height;
        QColor color;
    };
    const Area areas[] = {
        {"000h-07Fh", "Control", "Control Area Window", 30, QColor(0xB8, 0xDC, 0xFF)},
        {"080h-0FFh", "Do", "Do Area Window", 30, QColor(0xD8, 0xEC, 0xFF)},
        {"100h-17Fh", "Di", "Di Area Window  (RUN: protected)", 30, QColor(0xC8, 0xF0, 0xC0)},
        {"180h-4FFh", "C1 to C7", "C1 to C7 Area Window  (RUN: protected)", 78, QColor(0xE4, 0xF8, 0xDC)},
        {"500h-57Fh", "DRC", "DRC Area Window", 30, QColor(0xFF, 0xE8, 0xC8)},
        {"580h-595h", "Registers", "Register window (11 registers)", 30, QColor(0xFF, 0xD8, 0xA0)},
    };
    // Areas stack downwards with 4-pixel gaps: five 30-pixel rows and one 78-pixel row take 228 +
    // 24 = 252 pixels, so from y 46 the notes start at 302 and their five lines end at 377, just
    // above the footer at 383.
    int y = 46;
    for (const Area& a : areas) {
        // Name left-aligned in the 150-wide box; the range goes right-aligned into the same box,
        // 144 wide so it keeps the box's 6-pixel text inset.
        box(p, QRect(kDiagramLeft, y, 150, a.height), a.color,
            QLatin1String(a.name), sans(13, true), Qt::AlignVCenter | Qt::AlignLeft);
        p.setFont(pixelFace(false));
        p.setPen(kInk);
        p.drawText(QRect(kDiagramLeft, y, 144, a.height), Qt::AlignVCenter | Qt::AlignRight, QLatin1String(a.range));
        // The window description sits right of the box and wraps within 230 pixels.
        p.drawText(QRect(kDiagramLeft + 160, y, 230, a.height), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextWordWrap,
                   QLatin1String(a.window));
        y += a.height + 4;
    }
    y += 4;
    textLines(p, y, {
        QStringLiteral("Words are 16 bits at even byte addresses."),
        QStringLiteral("Initialize writes 0 to 000h-57Eh and the"),
        QStringLiteral("register start values; Reset writes only"),
        QStringLiteral("the registers. While the network runs (RUN)"),
        QStringLiteral("the Di and C1 to C7 areas refuse edits."),
    });
    footer(p, QStringLiteral("A click in the Control Area Window opens this page"));
    return image;
}

// chips names the family members to highlight, and subject is the legend text for that highlight
// colour.
QImage familyPage(const QString& title, const QStringList& chips, const QString& subject)
{
    QImage image = blankPage();
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    pageTitle(p, title, QStringLiteral("chips of the TQ610 family"));

    // The family: the TQ610 edited here, the chips this page covers, the others.
    const int top = 60;
    // Parent box centred at x 203 (128 + 150 / 2), where the trunk line to the bus starts.
    box(p, QRect(128, top, 150, 34), QColor(0xF0, 0xF0, 0xF0), QStringLiteral("TQ6xx family"), sans(14, true));
    const QStringList all{QStringLiteral("TQ610"), QStringLiteral("TQ620"), QStringLiteral("TQ630"), QStringLiteral("TQ640")};
    const int childTop = top + 80;
    const int width = 80;
    // Four 80-pixel boxes with five equal gaps: (407 - 320) / 5 = 17, so the children start at x
    // 17, 114, 211 and 308, and the bus runs from 57 to 350, the centres of the first and last
    // box.
    const int gap = (kPageWidth - 4 * width) / 5;
    p.setPen(QPen(kInk, 1.5));
    const int busY = top + 56;
    p.drawLine(203, top + 34, 203, busY);
    p.drawLine(gap + width / 2, busY, kPageWidth - gap - width / 2, busY);
    for (int i = 0; i < all.size(); ++i) {
        const int x = gap + i * (width + gap);
        p.setPen(QPen(kInk, 1.5));
        p.drawLine(x + width / 2, busY, x + width / 2, childTop);
        QColor fill = Qt::white;
        // TQ610 is tested first, so it keeps its own colour even when chips lists it; other listed
        // chips get the highlight and the rest stay white.
        if (all[i] == QStringLiteral("TQ610"))
            fill = QColor(0xB8, 0xDC, 0xFF);
        else if (chips.contains(all[i]))
            fill = QColor(0xFF, 0xD8, 0xA0);
        box(p, QRect(x, childTop, width, 34), fill, all[i], sans(14, true));
    }
    p.setFont(pixelFace(false));
    p.setPen(kInk);
    // Caption centred under the first child box (x 7 to 107), which holds TQ610, the first entry
    // of all.
    p.drawText(QRect(gap - 10, childTop + 38, width + 20, 30), Qt::AlignHCenter | Qt::AlignTop,
               QStringLiteral("on ZEB-U610\nedited here"));

    int y = childTop + 80;
    // Swatch in the highlight colour; the three spaces before subject push the text clear of the
    // 12-pixel square.
    p.fillRect(kDiagramLeft, y + 1, 12, 12, QColor(0xFF, 0xD8, 0xA0));
    p.setPen(kGrid);
    p.drawRect(kDiagramLeft, y + 1, 12, 12);
    textLines(p, y, {QStringLiteral("   ") + subject});
    y += 24;
    textLines(p, y, {
        QStringLiteral("The editor opens the TQ610 of the ZEB-U610"),
        QStringLiteral("board only. It reads and writes no register"),
        QStringLiteral("of another chip of the family; their own"),
        QStringLiteral("manuals describe how they act."),
    });
    footer(p, QStringLiteral("Pages of the family: TQ640/630 Action, TQ620 Action"));
    return image;
}

// ------------------------------------------------------------ opening screen

void chip(QPainter& p, const QRectF& body, const QString& label, double pinLength)
{
    // Seven pins on each side at a spacing of body width / 8, each 0.45 of that spacing wide: a
    // 120-pixel body gives a 15-pixel step and 6.75-pixel pins. Pins go first so the body covers
    // their inner ends.
    const int pins = 7;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xA8, 0xA8, 0xB0));
    const double step = body.width() / (pins + 1);
    for (int i = 1; i <= pins; ++i) {
        const double w = step * 0.45;
        p.drawRect(QRectF(body.left() + i * step - w / 2, body.top() - pinLength, w, pinLength));
        p.drawRect(QRectF(body.left() + i * step - w / 2, body.bottom(), w, pinLength));
        p.drawRect(QRectF(body.left() - pinLength, body.top() + i * step - w / 2, pinLength, w));
        p.drawRect(QRectF(body.right(), body.top() + i * step - w / 2, pinLength, w));
    }
    QLinearGradient shade(body.topLeft(), body.bottomRight());
    shade.setColorAt(0, QColor(0x3A, 0x3E, 0x48));
    shade.setColorAt(1, QColor(0x16, 0x18, 0x1E));
    p.setBrush(shade);
    p.drawRoundedRect(body, body.width() * 0.06, body.width() * 0.06);
    p.setBrush(QColor(0x50, 0x54, 0x60));
    const double dot = body.width() * 0.08;
    p.drawEllipse(QRectF(body.left() + dot, body.top() + dot, dot, dot));
    // Label size follows the body: 120 * 0.26 gives a 31-pixel face, the icon's 84.48-pixel body a
    // 21-pixel one, after truncation to int.
    QFont font = sans(static_cast<int>(body.height() * 0.26), true);
    p.setFont(font);
    p.setPen(QColor(0xE8, 0xE8, 0xE8));
    p.drawText(body, Qt::AlignCenter, label);
}

QImage openingPicture(const QString& version)
{
    // The vertical gradient below covers the whole 688 x 294 canvas, so the image needs no fill of
    // its own.
    QImage image(688, 294, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient background(0, 0, 0, 294);
    background.setColorAt(0, QColor(255, 255, 214));
    background.setColorAt(1, QColor(255, 255, 192));
    p.fillRect(image.rect(), background);

    // A board edge with the chip on it.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x2E, 0x6B, 0x45));
    p.drawRoundedRect(QRectF(30, 40, 200, 214), 10, 10);
    p.setPen(QPen(QColor(0xC8, 0xA8, 0x50), 2));
    // Five gold traces at y 70, 104, 138, 172 and 206, from near the board edge to the chip's left
    // pins.
    for (int i = 0; i < 5; ++i)
        p.drawLine(QPointF(40, 70 + i * 34), QPointF(70, 70 + i * 34));
    chip(p, QRectF(80, 87, 120, 120), QStringLiteral("TQ610"), 10);
    p.setPen(QColor(0xF0, 0xF0, 0xE0));
    p.setFont(sans(12, true));
    p.drawText(QRectF(30, 226, 200, 22), Qt::AlignCenter, QStringLiteral("ZEB-U610  USB"));

    p.setPen(kTitleBar);
    p.setFont(sans(44, true));
    p.drawText(QPointF(262, 104), QStringLiteral("ZEBeditor610J"));
    p.setPen(kInk);
    p.setFont(sans(20, true));
    p.drawText(QPointF(266, 140), QStringLiteral("for ZEB-U610"));
    p.setFont(sans(16));
    p.drawText(QPointF(266, 176), QStringLiteral("TQ610 メモリ・レジスタ エディタ"));
    p.setPen(QPen(kTitleBar, 2));
    p.drawLine(QPointF(266, 196), QPointF(650, 196));
    p.setPen(kInk);
    p.setFont(sans(18, true));
    p.drawText(QPointF(266, 228), QStringLiteral("Version ") + version);
    p.setFont(sans(12));
    p.setPen(QColor(0x60, 0x60, 0x60));
    p.drawText(QPointF(266, 256), QStringLiteral("Control / Do / Di / C1-C7 / DRC / Registers"));
    // Painting ends here, before the image is handed back.
    p.end();
    return image;
}

// ------------------------------------------------------------------- icon

QImage programIcon(int size)
{
    // ARGB with a transparent fill, so everything outside the chip and its pins stays clear in the
    // PNG.
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const double s = size;
    // At 128 pixels the body starts at 21.76 with a side of 84.48, and the pins are 15.36 long.
    chip(p, QRectF(s * 0.17, s * 0.17, s * 0.66, s * 0.66), QStringLiteral("610"), s * 0.12);
    return image;
}

// --------------------------------------------------------------- pointers

// Turns a drawing into a strict two-colour pointer: black, white or transparent.
QImage twoColour(const QImage& drawing)
{
    // Every pixel is written, so out needs no fill first: alpha under 128 gives transparent,
    // otherwise a grey level under 128 gives black and any other gives white.
    QImage out(drawing.size(), QImage::Format_ARGB32);
    for (int y = 0; y < drawing.height(); ++y) {
        for (int x = 0; x < drawing.width(); ++x) {
            const QRgb px = drawing.pixel(x, y);
            if (qAlpha(px) < 128)
                out.setPixel(x, y, qRgba(0, 0, 0, 0));
            else
                out.setPixel(x, y, qGray(px) < 128 ? qRgba(0, 0, 0, 255) : qRgba(255, 255, 255, 255));
        }
    }
    return out;
}

QImage arrowWith(const QString& letter)
{
    // Starts transparent; only 'X' and '.' set pixels, so spaces and the columns past a row's end
    // stay clear.
    QImage drawing(32, 32, QImage::Format_ARGB32);
    drawing.fill(Qt::transparent);
    // The arrow, pointing up-left, its tip at the hot spot (0, 0): X black, . white.
    static const char* const kArrow[] = {
        "X",           "XX",          "X.X",         "X..X",        "X...X",    "X....X",
        "X.....X",     "X......X",    "X.......X",   "X........X",  "X.....XXXXX", "X..X..X",
        "X.X X..X",    "XX  X..X",    "X    X..X",   "     X..X",   "      XX",
    };
    // Pattern row r becomes pixel row r, read column by column from x 0.
    int row = 0;
    for (const char* line : kArrow) {
        for (int col = 0; line[col] != '\0'; ++col) {
            if (line[col] == 'X')
                drawing.setPixel(col, row, qRgba(0, 0, 0, 255));
            else if (line[col] == '.')
                drawing.setPixel(col, row, qRgba(255, 255, 255, 255));
        }
        ++row;
    }
    // A black square with a white capital letter, to the right of the arrow.
    for (int y = 3; y < 18; ++y)
        for (int x = 15; x < 30; ++x)
            drawing.setPixel(x, y, qRgba(0, 0, 0, 255));
    // 5 x 7 glyphs; any letter other than H gets the Z glyph. It lands at x 20 to 24, y 7 to 13,
    // centred in the black square at x 15 to 29, y 3 to 17.
    static const char* const kH[] = {"X...X", "X...X", "X...X", "XXXXX", "X...X", "X...X", "X...X"};
    static const char* const kZ[] = {"XXXXX", "....X", "...X.", "..X..", ".X...", "X....", "XXXXX"};
    const char* const* glyph = letter == QStringLiteral("H") ? kH : kZ;
    for (int r = 0; r < 7; ++r)
        for (int c = 0; c < 5; ++c)
            if (glyph[r][c] == 'X')
                drawing.setPixel(20 + c, 7 + r, qRgba(255, 255, 255, 255));
    // The final pass guarantees that only black, white and fully transparent pixels reach the PNG.
    return twoColour(drawing);
}

} // namespace

int main(int argc, char* argv[])
{
    // Uses the offscreen platform, so the tool starts without a display; a platform already set in
    // the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The application is created before the argument check and before any font or painter use,
    // which need it; it also removes the Qt options it recognises from argc and argv.
    QGuiApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: make_pictures <resources-folder> <version>\n");
        return 2;
    }
    g_out = QString::fromLocal8Bit(argv[1]);
    const QString version = QString::fromLocal8Bit(argv[2]);
    // Registers both bitmap faces from the resources folder; a failure ends the run before any
    // picture is written.
    for (const char* font : {"VELFIX.FON", "VELGO_B.FON"}) {
        if (QFontDatabase::addApplicationFont(g_out + QLatin1Char('/') + QLatin1String(font)) < 0) {
            std::fprintf(stderr, "cannot load %s from %s\n", font, argv[1]);
            return 1;
        }
    }

    constexpr int kQuality = 95;
    // Each later line calls save before it tests ok, so one failed write does not skip the rest;
    // the exit status is 1 if any write failed.
    bool ok = save(openingPicture(version), QStringLiteral("OPENING.jpg"), "JPEG", kQuality);
    ok = save(bcrPage(), QStringLiteral("BCR_PIC.jpg"), "JPEG", kQuality) && ok;
    // SCR, HPR, INT0R, INT1R, C1CR and C2CR pass no fields, so their diagrams come out all grey.
    ok = save(singlePage(QStringLiteral("SCR"), QStringLiteral("byte address 580h"),
                         {QStringLiteral("SCR"), QStringLiteral("580h"), {}},
                         {QStringLiteral("Initialize and Reset write 0000h."),
                          QStringLiteral("The editor shows SCR as a hex word only.")}),
              QStringLiteral("SRC_PIC.jpg"), "JPEG", kQuality) && ok;
    ok = save(doublePage(QStringLiteral("SSR / HPR"), QStringLiteral("run state"),
                         {QStringLiteral("SSR"), QStringLiteral("582h"), {{7, 7, QStringLiteral("R")}}},
                         {QStringLiteral("R  bit 7: 1 RUN, 0 STOP (top-bar lamp);"),
                          QStringLiteral("   only the low byte is looked at."),
                          QStringLiteral("   Initialize and Reset do not write SSR.")},
                         {QStringLiteral("HPR"), QStringLiteral("584h"), {}},
                         {QStringLiteral("Initialize and Reset write 0000h.")}),
              QStringLiteral("SSR_PIC.jpg"), "JPEG", kQuality) && ok;
    ok = save(singlePage(QStringLiteral("INT0R"), QStringLiteral("byte address 586h"),
                         {QStringLiteral("INT0R"), QStringLiteral("586h"), {}},
                         {QStringLiteral("Initialize and Reset write 00FFh."),
                          QStringLiteral("Typing all four digits in the register"),
                          QStringLiteral("window also writes the low byte to 706h.")}),
              QStringLiteral("INT0R_PIC.jpg"), "JPEG", kQuality) && ok;
    ok = save(singlePage(QStringLiteral("INT1R"), QStringLiteral("byte address 588h"),
                         {QStringLiteral("INT1R"), QStringLiteral("588h"), {}},
                         {QStringLiteral("Initialize and Reset write 00FFh."),
                          QStringLiteral("Typing all four digits in the register"),
                          QStringLiteral("window also writes the low byte to 708h.")}),
              QStringLiteral("INT1R_PIC.jpg"), "JPEG", kQuality) && ok;
    ok = save(doublePage(QStringLiteral("C1CR / C2CR"), QStringLiteral("58Ah / 58Ch"),
                         {QStringLiteral("C1CR"), QStringLiteral("58Ah"), {}},
                         {QStringLiteral("Initialize and Reset write 0001h.")},
                         {QStringLiteral("C2CR"), QStringLiteral("58Ch"), {}},
                         {QStringLiteral("Initialize and Reset write 0001h.")}),
              QStringLiteral("C1CR_PIC.jpg"), "JPEG", kQuality) && ok;
    ok = save(controlPage(), QStringLiteral("TQ610C_PIC.jpg"), "JPEG", kQuality) && ok;
    ok = save(familyPage(QStringLiteral("TQ640/630 Action"), {QStringLiteral("TQ630"), QStringLiteral("TQ640")},
                         QStringLiteral("this page: the TQ640 and the TQ630")),
              QStringLiteral("TQ630C_PIC.jpg"), "JPEG", kQuality) && ok;
    ok = save(familyPage(QStringLiteral("TQ620 Action"), {QStringLiteral("TQ620")},
                         QStringLiteral("this page: the TQ620")),
              QStringLiteral("TQ620C_PIC.jpg"), "JPEG", kQuality) && ok;
    ok = save(programIcon(128), QStringLiteral("ZEBeditor610J.png"), "PNG") && ok;
    ok = save(arrowWith(QStringLiteral("H")), QStringLiteral("HEXWIN_POINTER.png"), "PNG") && ok;
    ok = save(arrowWith(QStringLiteral("Z")), QStringLiteral("OPENING_POINTER.png"), "PNG") && ok;
    return ok ? 0 : 1;
}
