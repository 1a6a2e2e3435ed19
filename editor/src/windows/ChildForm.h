// A child window of the main window's client area: fixed size, a title bar without
// buttons, and no way for the user to close or resize it. Geometry is set in twips;
// Top and Left are the outer corner inside the client area.
#pragma once

#include <QMdiSubWindow>

class QMdiArea;

class ChildForm : public QMdiSubWindow {
    Q_OBJECT

public:
    explicit ChildForm(QMdiArea* area);

    // The widget that holds the window's controls (its client area).
    QWidget* client() const { return m_client; }

    void setClientSizeTwips(double width, double height);
    // Sizes the whole window, title bar and border included.
    void setOuterSizeTwips(double width, double height);
    void setTop(double twips);
    void setLeft(double twips);
    double Top() const { return m_top; }
    double Left() const { return m_left; }

    // Shows the window without making it modal.
    void showForm();

    // Scrolls the client area of the main window so that this window is in view when
    // it fits, and the rectangle `inClient` (client coordinates) in any case.
    void ensureVisible(const QRect& inClient);

protected:
    void closeEvent(QCloseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    QWidget* m_client;
    double m_top = 0.0;
    double m_left = 0.0;
};
