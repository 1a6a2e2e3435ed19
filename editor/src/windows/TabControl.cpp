/*
 * Lays tabs out in rows of m_tabsPerRow equal columns above a QStackedWidget that holds the pages.
 * addTab and resizeEvent both place the stack below the header, whose height grows with the number
 * of rows. paintEvent draws the tabs itself, and mousePressEvent maps a click to a tab through
 * tabRect. setCurrentIndex keeps m_current and the stack's shown page in step and emits
 * currentChanged.
 */
#include "TabControl.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStackedWidget>

TabControl::TabControl(int tabsPerRow, int tabHeight, QWidget* parent)
    : QWidget(parent), m_tabsPerRow(tabsPerRow), m_tabHeight(tabHeight), m_pages(new QStackedWidget(this))
{
    // Tabs are chosen with the mouse only.
    setFocusPolicy(Qt::NoFocus);
}

int TabControl::addTab(QWidget* page, const QString& caption)
{
    m_captions.push_back(caption);
    const int index = m_pages->addWidget(page);
    // The first tab added becomes current, which emits currentChanged.
    if (m_current < 0)
        setCurrentIndex(index);
    // A new tab may open a new row, so the stack is placed below the header again.
    m_pages->setGeometry(0, headerHeight(), width(), height() - headerHeight());
    update();
    return index;
}

int TabControl::count() const
{
    return static_cast<int>(m_captions.size());
}

QString TabControl::tabText(int index) const
{
    return index >= 0 && index < count() ? m_captions[static_cast<std::size_t>(index)] : QString();
}

QWidget* TabControl::page(int index) const
{
    return m_pages->widget(index);
}

int TabControl::rowCount() const
{
    // Ceiling division: 7 tabs at 3 per row give 3 rows.
    return (count() + m_tabsPerRow - 1) / m_tabsPerRow;
}

int TabControl::headerHeight() const
{
    return rowCount() * m_tabHeight;
}

QRect TabControl::tabRect(int index) const
{
    const int row = index / m_tabsPerRow;
    const int column = index % m_tabsPerRow;
    // Each edge comes from its column's share of the width, so the spare pixels are spread: width
    // 100 with 3 per row gives edges 0, 33, 66, 100, so widths 33, 33 and 34.
    const int left = width() * column / m_tabsPerRow;
    const int right = width() * (column + 1) / m_tabsPerRow;
    return QRect(left, row * m_tabHeight, right - left, m_tabHeight);
}

void TabControl::setCurrentIndex(int index)
{
    // An index out of range or already current does nothing and emits nothing.
    if (index < 0 || index >= count() || index == m_current)
        return;
    m_current = index;
    m_pages->setCurrentIndex(index);
    update();
    emit currentChanged(index);
}

void TabControl::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QPalette& pal = palette();
    painter.fillRect(QRect(0, 0, width(), headerHeight()), pal.color(QPalette::Window));
    const QColor light = pal.color(QPalette::Light);
    const QColor dark = pal.color(QPalette::Dark);
    for (int i = 0; i < count(); ++i) {
        // Inset by one pixel on three sides; the bottom edge stays on the row's line.
        const QRect r = tabRect(i).adjusted(1, 1, -1, 0);
        const bool selected = i == m_current;
        painter.fillRect(r, selected ? pal.color(QPalette::Base) : pal.color(QPalette::Button));
        painter.setPen(light);
        painter.drawLine(r.bottomLeft(), r.topLeft());
        painter.drawLine(r.topLeft(), r.topRight());
        painter.setPen(dark);
        painter.drawLine(r.topRight(), r.bottomRight());
        // The selected tab gets no bottom line, so it joins its page.
        if (!selected)
            painter.drawLine(r.bottomLeft(), r.bottomRight());
        painter.setPen(pal.color(QPalette::WindowText));
        painter.setFont(font());
        painter.drawText(r, Qt::AlignCenter, m_captions[static_cast<std::size_t>(i)]);
    }
}

void TabControl::mousePressEvent(QMouseEvent* event)
{
    for (int i = 0; i < count(); ++i) {
        // A click between or below the tabs goes on to the base handler.
        if (tabRect(i).contains(event->position().toPoint())) {
            setCurrentIndex(i);
            return;
        }
    }
    QWidget::mousePressEvent(event);
}

void TabControl::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_pages->setGeometry(0, headerHeight(), width(), height() - headerHeight());
}
