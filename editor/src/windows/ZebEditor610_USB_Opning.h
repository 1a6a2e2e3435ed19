// The opening screen: a borderless picture with the program's name and version, shown
// modally until its timer runs out or it is clicked.
#pragma once

#include <QDialog>
#include <QPixmap>
#include <QTimer>

class ZebEditor610_USB_Opning : public QDialog {
    Q_OBJECT

public:
    explicit ZebEditor610_USB_Opning(QWidget* parent = nullptr);

    // Interval 7000 ms, not running when the window is created; the Version button
    // sets its interval and starts it before showing the window.
    QTimer Timer1;

    // Shows the window modally; returns when it has hidden itself.
    void showModal();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override; // Form_Click
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void reject() override;

private:
    void Form_Load();
    void Timer1_Timer();

    QPixmap m_picture;
    bool m_loaded = false;
};
