// A drawing surface that keeps what is drawn on it: text and shapes go into a retained
// image, and a repaint only copies that image to the screen. Positions are in twips
// with a current drawing position, as the editor's windows print their text.
#pragma once

#include <QImage>
#include <QWidget>

#include <cstdint>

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

    double TextWidth(const QString& text) const;
    double TextHeight() const;

    const QImage& image() const { return m_image; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void ensureImage();

    QImage m_image;
    std::uint32_t m_backColor = 0x00FFFFFF;
    std::uint32_t m_foreColor = 0x00000000;
};
