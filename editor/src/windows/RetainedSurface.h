// A drawing surface that keeps what is drawn on it: text and shapes go into a retained
// image, and a repaint only copies that image to the screen. Positions are in twips
// with a current drawing position, as the editor's windows print their text.
#pragma once

#include <QHash>
#include <QImage>
#include <QPainter>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <vector>

class RetainedSurface : public QWidget {
    Q_OBJECT

public:
    explicit RetainedSurface(QWidget* parent = nullptr);

    void setBackColor(std::uint32_t bgr);
    std::uint32_t backColor() const { return m_backColor; }
    void setForeColor(std::uint32_t bgr);
    std::uint32_t foreColor() const { return m_foreColor; }

    // Clears the image to the background colour and moves the position to 0, 0.
    void Cls();

    // Draws `text` with its top left corner at the current position. With a line
    // break the position then moves to the start of the next line, otherwise to the
    // end of the text.
    void Print(const QString& text, bool lineBreak = true);

    double CurrentX = 0.0;
    double CurrentY = 0.0;

    // Draws the outline of the rectangle with corners (x1, y1) and (x2, y2), in twips.
    void Box(double x1, double y1, double x2, double y2, std::uint32_t bgr);

    double TextWidth(const QString& text) const;
    double TextHeight() const;

    const QImage& image() const { return m_image; }

    // While one exists, every Print on the surface draws through one painter: a refresh
    // that redraws many words opens it once instead of once per word.
    class Batch {
    public:
        explicit Batch(RetainedSurface& surface);
        ~Batch();
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;

    private:
        RetainedSurface& m_surface;
        bool m_owner = false; // an inner batch leaves the outer one's painter alone
    };

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void ensureImage();
    // Draws text of a face without smoothing by copying the pixels of its glyphs, as
    // drawText would set them but without laying the text out again for every word.
    // Returns the text's width in pixels, or -1 when that cannot be done (smoothed
    // face, position between pixels).
    double drawGlyphs(QPointF topLeft, const QString& text);
    struct Glyph {
        std::vector<QPoint> pixels; // the glyph's pixels from its cell's top left, at the image's resolution
        double advance;             // pixels
    };
    const Glyph& glyph(QChar ch);

    QImage m_image;
    // The open batch: its painter, the font's ascent and height in pixels, and the
    // part of the image drawn so far, shown on the screen when the batch ends.
    std::unique_ptr<QPainter> m_batchPainter;
    double m_batchAscent = 0;
    double m_batchHeight = 0;
    QRect m_batchDirty;
    // The glyphs of the current font drawn at the image's resolution, with a margin.
    QHash<QChar, Glyph> m_glyphs;
    std::uint32_t m_backColor = 0x00FFFFFF;
    std::uint32_t m_foreColor = 0x00000000;
};
