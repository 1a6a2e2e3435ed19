// A tab control whose tabs stand in rows of a fixed count above the pages, so that all
// tabs of a narrow window stay visible at once. Only one page is on view at a time.
#pragma once

#include <QWidget>

#include <vector>

class QStackedWidget;

class TabControl : public QWidget {
    Q_OBJECT

public:
    TabControl(int tabsPerRow, int tabHeight, QWidget* parent = nullptr);

    // Adds a page; returns its index.
    int addTab(QWidget* page, const QString& caption);

    int count() const;
    QString tabText(int index) const;
    QWidget* page(int index) const;
    // The rectangle of a tab, in this widget's coordinates.
    QRect tabRect(int index) const;
    // Height of the tab rows above the pages.
    int headerHeight() const;

    // The page on view: reading returns it, writing shows it.
    int currentIndex() const { return m_current; }
    void setCurrentIndex(int index);

signals:
    void currentChanged(int index);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    int rowCount() const;

    int m_tabsPerRow;
    int m_tabHeight;
    int m_current = -1;
    std::vector<QString> m_captions;
    QStackedWidget* m_pages;
};
