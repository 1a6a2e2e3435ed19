// The write-protect comment: a yellow notice shown, with a beep, when the user starts
// typing into a write-protected area while the network runs. It hides itself after
// four seconds or when clicked.
#pragma once

#include "RetainedSurface.h"

#include <QTimer>

class ZebEditor610_USB_WP_Comment : public RetainedSurface {
    Q_OBJECT

public:
    explicit ZebEditor610_USB_WP_Comment(QWidget* parent = nullptr);

    // Interval 4000 ms, not running when the window is created.
    QTimer Timer1;

    // Beeps and shows the notice without making it modal; returns at once.
    void DISPLAY();

    static const QString kMessage;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override; // Form_Click
    void closeEvent(QCloseEvent* event) override;

private:
    void Form_Load();
    void Timer1_Timer();

    bool m_loaded = false;
};
