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
    // The same kind of notice with another caption and message: why a write did not
    // reach the chip.
    void NOTICE(const QString& caption, const QString& message);
    QString message() const { return m_message; }

    static QString writeProtectCaption();
    static QString writeProtectMessage();
    // A write typed while the board does not answer, and a write it did not confirm.
    static QString linkCaption();
    static QString refusedMessage();
    static QString unconfirmedMessage();
    // The same refusal while no board is attached at all (the lamp reads ボードなし);
    // Reset or Initialize asked for without a board; a board plugged in again whose
    // memory differs from what was shown before the loss by `words` words.
    static QString goneMessage();
    static QString noBoardMessage();
    static QString changedMessage(qsizetype words);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override; // Form_Click
    void closeEvent(QCloseEvent* event) override;

private:
    void Form_Load();
    void Timer1_Timer();
    // Sizes, centres and draws the window for `message` (when it is not already on it).
    void present(const QString& message);

    QString m_message;
};
