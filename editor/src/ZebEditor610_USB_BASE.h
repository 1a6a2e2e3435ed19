// The main window: start-up (fonts, placement, opening screen, board connection, the
// initialisation question, the child windows) and the confirmed shut-down.
#pragma once

#include "EditorSocket.h"
#include <zebcommon/link_monitor.h>
#include "ValueWindow.h"

#include <QMainWindow>
#include <QSizeF>
#include <QTimer>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QMdiArea;
class QPushButton;
class QWidget;
class WatchWindow;
class ZebEditor610_USB_Hint_ORG;

class ZebEditor610_USB_BASE : public QMainWindow {
    Q_OBJECT

public:
    explicit ZebEditor610_USB_BASE(QWidget* parent = nullptr);

    // The initialisation handler: runs once, before the window is shown.
    void Form_Load();
    // The same start-up with nobody to answer it (the benchmarks): without the opening
    // screen, the initialisation question (the chip stays as it is) and the socket.
    void startUnattended();

    // The close handler: asks for confirmation; sets Cancel to keep the window open.
    // A confirmed close ends the process and does not return.
    void Form_QueryUnload(bool& Cancel);

    // Removes both fonts and ends the process.
    [[noreturn]] static void SYS_END(int exitCode = 0);

    // Placement of the main window on a screen of the given size (twips).
    struct Placement {
        double width = 0;
        double height = 0;
        double top = 0;
        double left = 0;
    };
    // The size to ask for on a screen of height H and width W.
    static QSizeF requestedSize(double H, double W);
    // The place, given the size the window actually took.
    static Placement placementFor(double H, double W, QSizeF taken);

    // The network monitor panel. SSR_NEW takes SSR's low byte: the RUN lamp and
    // NET_RUN. BCR_NEW takes BCR's high and low bytes: speed, duplex and LF. REG_TAB
    // shows the hint page of the register row P (rows 8 to 10 and others: no change).
    void SSR_NEW(std::uint8_t SSRD);
    void BCR_NEW(std::uint8_t BCRHD, std::uint8_t BCRLD);
    void REG_TAB(std::int16_t P);

    // Polling: Timer1 (50 ms) refreshes, Timer2 (200 ms) blinks the cursor bars of the
    // six value windows, Control first. Both start after the last child window exists.
    // A refresh starts with the tick's one block transfer (PollTick); the windows then
    // read from the wrapper's cache.
    QTimer Timer1;
    QTimer Timer2;
    void Timer1_Timer();
    void Timer2_Timer();

    // The buttons of the top bar: reset the registers, initialise registers and
    // memory, show the opening screen, show the Watch & Trend window.
    // While no board is attached Reset and Initialize are refused with a notice.
    void Reset_SW_Click();
    void MEM_CLR_Click();
    void Version_SW_Click();
    void Watch_SW_Click();

    // The Watch & Trend window, created on first use; a value window's context menu
    // adds words to it.
    WatchWindow& Watch();
    void addToWatch(std::uint16_t address);

    // The link to the board: the outcome of each poll, and once a second while the
    // board does not answer a look for it (close a vanished board's handle, open board
    // 0 again when one is there).
    const zeb::LinkMonitor& link() const { return m_link; }
    // After the last replug: how many shown words the board's memory changed (0 when
    // it came back as it was shown).
    std::size_t replugDifferences() const { return m_replugDifferences; }
    QTimer LookTimer;
    void lookForBoard();
    // The monitor panel's texts for a board that does not answer and for none at all.
    static QString silentText();
    static QString goneText();
    static QString silentTip();
    static QString goneTip();

    QWidget* Chanel_Moniter;
    QWidget* RUN;
    QLabel* RUN_FLAG;
    QLabel* BPS;
    QLabel* DUPREX;
    QLabel* LF;
    QPushButton* Reset_SW;
    QPushButton* MEM_CLR;
    QPushButton* Version_SW;
    QPushButton* Watch_SW;

    // The value windows, in the order the refresh timer polls them.
    enum class Area { Control, Di, Do, DRC, C1toC7, Registers };
    static constexpr int kAreaCount = 6;
    // Null until the child windows exist.
    ValueWindow* area(Area which) const { return m_areas[static_cast<std::size_t>(which)]; }
    ZebEditor610_USB_Hint_ORG* hintWindow() const { return m_hint; }

    QWidget* MainSwArea() const { return m_mainSwArea; }
    QMdiArea* clientArea() const { return m_clientArea; }

    // The last step of the initialisation: creates, sets up, places and shows the seven
    // child windows in the order of kChildWindows, then starts polling.
    void createChildWindows();

    // Scripts beside the editor: serves the local socket once board 0 is open and the
    // child windows exist; says on stderr where, or why it cannot. Null before.
    void startScriptSocket();
    EditorSocketServer* scriptSocket() const { return m_scriptSocket.get(); }

    // The classes of the child windows.
    enum class WindowClass { Grid, C1toC7, Registers, Hint };
    // One child window as the main window creates it.
    struct ChildWindowEntry {
        WindowClass windowClass;
        // Value windows only:
        Area area;
        std::int32_t offset; // byte address of the first word
        const char* caption;
        // Outer corner inside the client area, twips.
        double top;
        double left;
        AreaFlags flags; // value windows only
    };
    static const std::array<ChildWindowEntry, 7> kChildWindows;

signals:
    // After each poll: whether the board answered its block read.
    void pollDone(bool answered);
    void linkStateChanged(zeb::LinkMonitor::State state);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    enum class StartUp { Attended, Unattended };
    void startUp(StartUp how);
    void placeWindow();
    void hideChildWindows();
    ValueWindow* newValueWindow(const ChildWindowEntry& entry);
    // The C1 to C7 window's columns of blocks on this screen.
    int blockColumns(const ChildWindowEntry& entry) const;
    // Shows the link's state in the monitor panel and the value windows.
    void showLinkState();
    bool refuseWithoutBoard();
    // Every word the value windows show, in polling order.
    std::vector<std::int16_t> shownWords() const;
    // After the first answered poll that follows a reopen: a notice when the memory
    // differs from what was shown before the loss.
    void compareAfterReplug();
    std::optional<std::vector<std::int16_t>> m_shownBeforeLoss;
    bool m_replugged = false;
    std::size_t m_replugDifferences = 0;

    zeb::LinkMonitor m_link;
    WatchWindow* m_watch = nullptr;
    std::int16_t m_word0 = 0; // the word at address 0 as the last poll read it
    double m_lastAnswered = 0; // monotonic seconds of the last answered poll's start
    bool m_skipTick = false;   // the last poll outlasted its tick: the next one is skipped
    std::optional<zeb::LinkMonitor::State> m_linkSent; // the link state the clients last heard
    // The backend outlives the server, which is destroyed first.
    std::unique_ptr<EditorBackend> m_scriptBackend;
    std::unique_ptr<EditorSocketServer> m_scriptSocket;

    QWidget* m_mainSwArea;
    QMdiArea* m_clientArea;
    void buildMonitorPanel();
    void buildButtons();

    ZebEditor610_USB_Hint_ORG* m_hint = nullptr;
    std::array<ValueWindow*, kAreaCount> m_areas{};
    double m_screenHeight = 0; // twips
    double m_screenWidth = 0;  // twips
};
