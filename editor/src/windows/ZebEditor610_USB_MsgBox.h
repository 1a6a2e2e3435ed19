// The message dialog: a modal Yes/No question (MsgDisp) or notice (MsgDispOK) built
// from MSG_TITLE, MSG_LINE1 and MSG_LINE2; the answer is left in MSG_ANSWER.
#pragma once

#include <QDialog>

class QPushButton;

class ZebEditor610_USB_MsgBox : public QDialog {
    Q_OBJECT

public:
    explicit ZebEditor610_USB_MsgBox(QWidget* parent = nullptr);

    // A Yes/No question; No has the focus and answers Enter.
    void MsgDisp();
    void MsgDispOK();

    QPushButton* Yes;
    QPushButton* No;
    QPushButton* OkSw;

    // Window and button geometry in twips for the given text widths (twips).
    struct Layout {
        int width = 0;
        int height = 0;
        int buttonTop = 0;
        double yesLeft = 0;
        double noLeft = 0;
        double okLeft = 0;
    };
    static Layout layoutFor(double line1Width, double line2Width, bool twoLines);
    Layout lastLayout() const { return m_layout; }

    // Width of a text in the dialog's font, in twips.
    double TextWidth(const QString& text) const;

    static constexpr int kButtonWidth = 1455;
    static constexpr int kButtonHeight = 735;

protected:
    void paintEvent(QPaintEvent* event) override; // Form_Paint
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void reject() override;

private:
    void arrange(bool okOnly);
    void Yes_Click();
    void No_Click();
    void OkSw_Click();

    Layout m_layout;
};
