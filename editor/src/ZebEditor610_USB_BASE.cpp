/*
 * Runs the editor's main window: a black top bar holding the RUN lamp, the speed, duplex and LF
 * fields and four buttons, over an MDI area filled with value windows built from kChildWindows.
 * Timer1 drives polling: each tick hands one PollTick to every value window's Refresh_all, feeds
 * the answer to the LinkMonitor and emits pollDone, which the watch window and the script socket
 * consume. When the link is not live, showLinkState greys the lamp, marks the windows stale, keeps
 * a snapshot of their words and starts LookTimer; after a replug, lookForBoard reopens board 0 and
 * compareAfterReplug counts the words that changed. startUp fixes the order of start-up, and
 * Form_QueryUnload fixes the order of shutdown.
 */
#include "ZebEditor610_USB_BASE.h"

#include "EditorFonts.h"
#include "EditorSupport.h"
#include "EditorWindows.h"
#include "TabControl.h"
#include "WatchWindow.h"
#include "ZEB_610_USB_ACCSES.h"
#include "ZebEditor610_USB_Hint_ORG.h"
#include "ZebEditor610_USB_MEM128_ORG.h"
#include "ZebEditor610_USB_MEMC17_ORG.h"
#include "ZebEditor610_USB_REG_ORG.h"
#include "ZebEditor610_USB_MsgBox.h"
#include "ZebEditor610_USB_Opning.h"
#include "ZebEditor610_USB_WP_Comment.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QMdiArea>
#include <QPushButton>
#include <QScreen>

#include <zebcommon/recording.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <utility>

using namespace ZEB_610_USB_ACCSES;

namespace {

// Height of the top bar, in the same units as the twipRect places; zeb::px converts it to pixels.
constexpr double kMainSwAreaHeight = 525;
// Colours as 32-bit numbers for zeb::setColour, which reads them; BCR_NEW uses TEXT_COLOR and
// ALERT_COLOR instead.
constexpr std::uint32_t kPanelColor = 0x00FFFFC0;
constexpr std::uint32_t kGreen = 0x0000FF00;
constexpr std::uint32_t kRed = 0x000000FF;
constexpr std::uint32_t kYellow = 0x0000FFFF;
constexpr std::uint32_t kBlack = 0x00000000;
constexpr std::uint32_t kButtonColor = 0x00E0E0E0;
constexpr std::uint32_t kGrey = 0x00A0A0A0;
constexpr std::uint32_t kDimText = 0x00707070;

// Poll starts, last-answered times and link decisions all come from this clock, so m_lastAnswered
// is comparable with the watch window's sample times.
double secondsNow()
{
    return WatchWindow::monotonicNow();
}

using zeb::setColour;
using zeb::twipRect;

// Bold 10.5 font with black text; callers recolour afterwards where needed, as RUN_FLAG does.
QLabel* panelLabel(const QString& text, QWidget* parent, QRect place)
{
    auto* label = new QLabel(text, parent);
    label->setFont(zeb::pixelFont(zeb::kBoldFace, 10.5, true));
    label->setGeometry(place);
    setColour(label, QPalette::WindowText, kBlack);
    return label;
}

} // namespace

// The child windows in the order of their creation. The lower row of windows stands at
// LINE_H x 14.7.
const std::array<ZebEditor610_USB_BASE::ChildWindowEntry, 7> ZebEditor610_USB_BASE::kChildWindows{{
    {WindowClass::C1toC7, Area::C1toC7, kC1toC7Area, " C1 to C7 Area Window ( 180h - 4FFh )", 50, 8900,
     AreaFlag::WriteProtectedWhileRunning},
    {WindowClass::Hint, {}, 0, nullptr, 5700, 2330, {}},
    {WindowClass::Grid, Area::Di, kDiArea, " === Di Area Window ( 100h - 17Fh ) ===", kLineH * 14.7, 4450,
     AreaFlag::WriteProtectedWhileRunning},
    {WindowClass::Grid, Area::Do, kDoArea, " === Do Area Window ( 080h - 0FFh ) ===", 50, 4450, {}},
    {WindowClass::Grid, Area::DRC, kDrcArea, " === DRC Area Window ( 500h - 57Fh ) ", kLineH * 14.7, 0, {}},
    {WindowClass::Grid, Area::Control, kControlArea, " Control Area Window ( 000h - 07Fh )", 50, 0,
     AreaFlag::PressShowsControlPage},
    {WindowClass::Registers, Area::Registers, kRegisters, " === Register ===", 5700, 200, {}},
}};

// The lamp text and the watch window's link text for State::Silent; goneText below is the one for
// State::Gone.
QString ZebEditor610_USB_BASE::silentText()
{
    return tr("応答なし");
}

QString ZebEditor610_USB_BASE::goneText()
{
    return tr("ボードなし");
}

// Tooltips that showLinkState puts on the whole monitor panel, picked by the same Silent/Gone test
// as the lamp text.
QString ZebEditor610_USB_BASE::silentTip()
{
    return tr("ボードが応答しません。表示中の値は最後に読めた値です。");
}

QString ZebEditor610_USB_BASE::goneTip()
{
    return tr("ボードが見つかりません。ボード 0 を１秒ごとに探しています。");
}

// Both areas are made without a parent; setCentralWidget and setMenuWidget reparent them to this
// window. The timers are only configured here: Timer1 and Timer2 start in createChildWindows, and
// LookTimer starts in showLinkState.
ZebEditor610_USB_BASE::ZebEditor610_USB_BASE(QWidget* parent)
    : QMainWindow(parent), m_mainSwArea(new QWidget), m_clientArea(new QMdiArea)
{
    setWindowTitle(QStringLiteral(" ZEBeditor610J for ZEB-U610"));
    setWindowIcon(QIcon(QStringLiteral(":/pictures/ZEBeditor610J.png")));

    m_clientArea->setBackground(Qt::black);
    m_clientArea->setFrameShape(QFrame::NoFrame);
    m_clientArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_clientArea->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setCentralWidget(m_clientArea);

    // The black bar across the top holds the monitor panel and the buttons.
    m_mainSwArea->setObjectName(QStringLiteral("MainSwArea"));
    m_mainSwArea->setAutoFillBackground(true);
    QPalette palette = m_mainSwArea->palette();
    palette.setColor(QPalette::Window, Qt::black);
    m_mainSwArea->setPalette(palette);
    // A fixed height keeps the bar from growing, so the MDI area below always starts at the same
    // place.
    m_mainSwArea->setFixedHeight(zeb::px(kMainSwAreaHeight));
    setMenuWidget(m_mainSwArea);

    buildMonitorPanel();
    buildButtons();

    // A poll every 50 ms; Timer2 calls each window's Cur_onoff every 200 ms.
    Timer1.setInterval(50);
    Timer2.setInterval(200);
    connect(&Timer1, &QTimer::timeout, this, &ZebEditor610_USB_BASE::Timer1_Timer);
    connect(&Timer2, &QTimer::timeout, this, &ZebEditor610_USB_BASE::Timer2_Timer);
    // kLookInterval is in seconds and QTimer wants milliseconds, hence the factor of 1000.
    LookTimer.setInterval(static_cast<int>(zeb::LinkMonitor::kLookInterval * 1000));
    connect(&LookTimer, &QTimer::timeout, this, &ZebEditor610_USB_BASE::lookForBoard);
}

void ZebEditor610_USB_BASE::buildMonitorPanel()
{
    Chanel_Moniter = new QWidget(m_mainSwArea);
    Chanel_Moniter->setObjectName(QStringLiteral("Chanel_Moniter"));
    Chanel_Moniter->setGeometry(twipRect(90, 0, 5625, 495));
    Chanel_Moniter->setAutoFillBackground(true);
    setColour(Chanel_Moniter, QPalette::Window, kPanelColor);

    RUN = new QWidget(Chanel_Moniter);
    RUN->setObjectName(QStringLiteral("RUN"));
    RUN->setGeometry(twipRect(90, 30, 1245, 375));
    RUN->setAutoFillBackground(true);
    setColour(RUN, QPalette::Window, kGreen);

    // This rect must match the one showLinkState restores when the link comes back, because a lost
    // link widens the label to the whole lamp.
    RUN_FLAG = panelLabel(QStringLiteral("STOP"), RUN, twipRect(180, 60, 825, 225));
    RUN_FLAG->setAlignment(Qt::AlignCenter);
    setColour(RUN_FLAG, QPalette::WindowText, kRed);

    BPS = panelLabel(QStringLiteral("BPS: 12Mbps"), Chanel_Moniter, twipRect(1560, 120, 1365, 255));
    DUPREX = panelLabel(QStringLiteral("Duprex: FULL"), Chanel_Moniter, twipRect(3150, 120, 1455, 255));
    LF = panelLabel(QStringLiteral("LF: 0"), Chanel_Moniter, twipRect(4830, 120, 555, 255));
}

void ZebEditor610_USB_BASE::buildButtons()
{
    const QFont font = zeb::pixelFont(zeb::kBoldFace, 9.75, true);
    // The lambda captures the shared font by reference; every button is a child of the top bar at
    // a fixed place.
    auto button = [&](const char* name, const QString& text, QRect place) {
        auto* b = new QPushButton(text, m_mainSwArea);
        b->setObjectName(QLatin1String(name));
        b->setFont(font);
        b->setGeometry(place);
        setColour(b, QPalette::Button, kButtonColor);
        return b;
    };
    Reset_SW = button("Reset_SW", QStringLiteral(" Reset "), twipRect(6240, 60, 1035, 435));
    MEM_CLR = button("MEM_CLR", QStringLiteral(" Initialize"), twipRect(7470, 60, 1215, 435));
    Version_SW = button("Version_SW", QStringLiteral(" Version "), twipRect(8880, 60, 1035, 435));
    connect(Reset_SW, &QPushButton::clicked, this, &ZebEditor610_USB_BASE::Reset_SW_Click);
    connect(MEM_CLR, &QPushButton::clicked, this, &ZebEditor610_USB_BASE::MEM_CLR_Click);
    connect(Version_SW, &QPushButton::clicked, this, &ZebEditor610_USB_BASE::Version_SW_Click);
    // A fourth button right of the other three, which keep their places.
    Watch_SW = button("Watch_SW", QStringLiteral(" Watch "), twipRect(10110, 60, 1035, 435));
    Watch_SW->setToolTip(tr("ウォッチ＆トレンド"));
    connect(Watch_SW, &QPushButton::clicked, this, &ZebEditor610_USB_BASE::Watch_SW_Click);
}

// Bit 7 alone picks RUN or STOP: 0x85 shows RUN on green, 0x05 shows STOP on black. The result is
// also kept in NET_RUN.
void ZebEditor610_USB_BASE::SSR_NEW(std::uint8_t SSRD)
{
    if ((SSRD & 0x80u) != 0) {
        setColour(RUN_FLAG, QPalette::WindowText, kRed);
        RUN_FLAG->setText(QStringLiteral("RUN"));
        setColour(RUN, QPalette::Window, kGreen);
        NET_RUN = true;
    } else {
        setColour(RUN_FLAG, QPalette::WindowText, kYellow);
        RUN_FLAG->setText(QStringLiteral("STOP"));
        setColour(RUN, QPalette::Window, kBlack);
        NET_RUN = false;
    }
}

// For BCRLD 0x12: bit 4 is set, giving "Duprex: FULL", and 0x12 & 3 = 2 selects "BPS: 6Mbps". The
// mask keeps the index within the four entries.
void ZebEditor610_USB_BASE::BCR_NEW(std::uint8_t BCRHD, std::uint8_t BCRLD)
{
    DUPREX->setText((BCRLD & 0x10u) != 0 ? QStringLiteral("Duprex: FULL") : QStringLiteral("Duprex: HALF"));
    static const std::array<QString, 4> kSpeeds{QStringLiteral("BPS: EXC "), QStringLiteral("BPS: 3Mbps"),
                                                QStringLiteral("BPS: 6Mbps"), QStringLiteral("BPS: 12Mbps")};
    BPS->setText(kSpeeds[BCRLD & 0x03u]);
    // LF is the low three bits of the high byte (0 to 7); any nonzero count is drawn in
    // ALERT_COLOR.
    const unsigned n = BCRHD & 0x07u;
    setColour(LF, QPalette::WindowText, n == 0 ? TEXT_COLOR : ALERT_COLOR);
    LF->setText(QStringLiteral("LF: ") + QString::number(n));
}

void ZebEditor610_USB_BASE::REG_TAB(std::int16_t P)
{
    using Hint = ZebEditor610_USB_Hint_ORG;
    // Register rows 0 to 7 in order: SCR, SSR, HPR, INT0R, INT1R, C1CR, C2CR, BCR.
    static constexpr std::array<int, 8> kPages{Hint::SCR,   Hint::SSR_HPR,   Hint::SSR_HPR,   Hint::INT0R,
                                               Hint::INT1R, Hint::C1CR_C2CR, Hint::C1CR_C2CR, Hint::BCR};
    // Rows outside 0..7 are ignored, as are rows placed before the hint window exists; rows 1–2
    // and 5–6 share a page.
    if (P < 0 || P >= static_cast<std::int16_t>(kPages.size()) || m_hint == nullptr)
        return;
    m_hint->tabHint->setCurrentIndex(kPages[static_cast<std::size_t>(P)]);
}

void ZebEditor610_USB_BASE::Timer1_Timer()
{
    // No board: nothing to poll until the once-a-second look finds one.
    if (m_link.state() == zeb::LinkMonitor::State::Gone)
        return;
    // A poll that outlasted its tick (a board across a slow network) leaves the tick
    // that came due meanwhile unrun: run at once, it would leave the window no time
    // to paint or take input between polls.
    if (std::exchange(m_skipTick, false))
        return;
    // Taken before the transfer, so the overrun test below counts the whole poll.
    const double started = secondsNow();
    // The tick's one board transfer comes first: it reloads the wrapper's cache, from
    // which every window then reads its words.
    PollTick tick;
    for (ValueWindow* w : m_areas)
        w->Refresh_all(tick);
    // Kept so that reading address 0 later (watch reader, script hooks) needs no transfer that
    // would reload the cache.
    m_word0 = tick.word0();
    if (tick.answered())
        m_lastAnswered = started;
    // pollResult returning true means the state changed, so the panel is redrawn; the comparison
    // is made only once the link is live again.
    if (m_link.pollResult(tick.answered(), started, secondsNow())) {
        showLinkState();
        if (m_link.live())
            compareAfterReplug();
    }
    // With the 50 ms interval, a poll lasting 0.08 s exceeds 0.05 s, so the next tick is dropped.
    m_skipTick = secondsNow() - started > Timer1.interval() / 1000.0;
    // Emitted last, so the watch window and the script socket see this tick's m_lastAnswered and
    // link state.
    emit pollDone(tick.answered());
}

void ZebEditor610_USB_BASE::showLinkState()
{
    using State = zeb::LinkMonitor::State;
    const State state = m_link.state();
    // Only the first loss takes a snapshot: m_shownBeforeLoss stays set through Silent then Gone,
    // so a replug is compared with the last live values.
    LINK_LIVE = state == State::Live;
    // What the windows show as the link goes down: a board plugged in again is compared
    // against it.
    if (!LINK_LIVE && !m_shownBeforeLoss)
        m_shownBeforeLoss = shownWords();
    for (ValueWindow* w : m_areas)
        if (w != nullptr)
            w->setStale(!LINK_LIVE);
    // Coming back: the look stops and the lamp returns to its normal rect. The fields are then
    // rebuilt from register rows 1 (SSR) and 7 (BCR), the same row order REG_TAB uses.
    if (LINK_LIVE) {
        LookTimer.stop();
        RUN_FLAG->setGeometry(twipRect(180, 60, 825, 225));
        Chanel_Moniter->setToolTip(QString());
        // The lamp and the fields as the registers last showed them.
        if (const ValueWindow* reg = area(Area::Registers)) {
            const auto ssr = static_cast<std::uint16_t>(reg->shownData(1));
            const auto bcr = static_cast<std::uint16_t>(reg->shownData(7));
            SSR_NEW(static_cast<std::uint8_t>(ssr & 0xFFu));
            // BCR 0x0312 splits into BCRHD 0x03 and BCRLD 0x12.
            BCR_NEW(static_cast<std::uint8_t>(bcr >> 8), static_cast<std::uint8_t>(bcr & 0xFFu));
        }
        setColour(BPS, QPalette::WindowText, kBlack);
        setColour(DUPREX, QPalette::WindowText, kBlack);
    } else {
        // Started only when idle, so repeated Silent/Gone changes do not keep restarting its
        // interval.
        if (!LookTimer.isActive())
            LookTimer.start();
        // A grey lamp with the reason across its whole width; the fields are last known.
        setColour(RUN, QPalette::Window, kGrey);
        RUN_FLAG->setGeometry(0, RUN_FLAG->y(), RUN->width(), RUN_FLAG->height());
        setColour(RUN_FLAG, QPalette::WindowText, kBlack);
        RUN_FLAG->setText(state == State::Silent ? silentText() : goneText());
        Chanel_Moniter->setToolTip(state == State::Silent ? silentTip() : goneTip());
        for (QLabel* label : {BPS, DUPREX, LF})
            setColour(label, QPalette::WindowText, kDimText);
    }
    emit linkStateChanged(state);
}

void ZebEditor610_USB_BASE::lookForBoard()
{
    using Action = zeb::LinkMonitor::Action;
    // The monitor decides from the device count alone; None means nothing to do and nothing to
    // show.
    const Action action = m_link.look(ZEB_610_USB_ACCSES::ZebCountDevice(), secondsNow());
    if (action == Action::None)
        return;
    // Reopen falls into both branches: the old handle is closed and reset before board 0 is opened
    // again.
    if (action == Action::Close || action == Action::Reopen) {
        USB_CLOSE();
        USB_HANDLE = ZEB_INVALID_HANDLE;
        m_link.closed();
    }
    if (action == Action::Open || action == Action::Reopen) {
        // The same board 0 as at start-up, without the initialisation question.
        USB_HANDLE = ZEB_610_USB_ACCSES::ZebOpenHandle(0);
        m_link.opened(USB_HANDLE != ZEB_INVALID_HANDLE, secondsNow());
        // Set only by a successful open and cleared by compareAfterReplug, so a failed open never
        // triggers a comparison.
        m_replugged = m_replugged || USB_HANDLE != ZEB_INVALID_HANDLE;
    }
    showLinkState();
}

WatchWindow& ZebEditor610_USB_BASE::Watch()
{
    // Created on first use and parented to this window. Its reader, the pollDone connection and
    // the link text are all set up once here.
    if (m_watch == nullptr) {
        // Words as the last poll left them, without traffic: address 0 from the poll
        // itself (reading it would reload the cache), the others from the cache.
        m_watch = new WatchWindow(
            [this](std::uint16_t address) {
                // Starts from the poll's word 0; for other addresses ZebReadWord overwrites it
                // with the cached word.
                std::int16_t word = m_word0;
                if (address != 0)
                    ZebReadWord(USB_HANDLE, address, word);
                return static_cast<std::uint16_t>(word);
            },
            this);
        connect(this, &ZebEditor610_USB_BASE::pollDone, m_watch, &WatchWindow::pollDone);
        // Empty text while live, otherwise the same words as the lamp.
        const auto linkText = [this] {
            switch (m_link.state()) {
            case zeb::LinkMonitor::State::Live:
                return QString();
            case zeb::LinkMonitor::State::Silent:
                return silentText();
            case zeb::LinkMonitor::State::Gone:
                return goneText();
            }
            return QString();
        };
        connect(this, &ZebEditor610_USB_BASE::linkStateChanged, m_watch, [this, linkText] { m_watch->setLinkState(linkText()); });
        // The signal fires only on changes, so the current state is set once by hand.
        m_watch->setLinkState(linkText());
    }
    return *m_watch;
}

// Shows the window, raises it and activates it, so it comes forward even when already open.
void ZebEditor610_USB_BASE::Watch_SW_Click()
{
    WatchWindow& watch = Watch();
    watch.show();
    watch.raise();
    watch.activateWindow();
}

void ZebEditor610_USB_BASE::addToWatch(std::uint16_t address)
{
    // The word is added before the window shows; Watch() creates the window if needed.
    Watch().addWord(address);
    Watch_SW_Click();
}

void ZebEditor610_USB_BASE::Timer2_Timer()
{
    for (ValueWindow* w : m_areas)
        w->Cur_onoff();
}

// Flattened in m_areas order and skipping empty slots; compareAfterReplug relies on this order
// being the same each time it is called.
std::vector<std::int16_t> ZebEditor610_USB_BASE::shownWords() const
{
    std::vector<std::int16_t> words;
    for (const ValueWindow* w : m_areas)
        if (w != nullptr)
            for (int i = 0; i < w->wordCount(); ++i)
                words.push_back(w->shownData(i));
    return words;
}

void ZebEditor610_USB_BASE::compareAfterReplug()
{
    // Both the snapshot and the flag are consumed even when nothing is compared, so the next loss
    // takes a fresh snapshot. For before {5,7,9} and now {5,8,9,1}, only the first three positions
    // are compared: one differs.
    const std::optional<std::vector<std::int16_t>> before = std::exchange(m_shownBeforeLoss, std::nullopt);
    if (!std::exchange(m_replugged, false) || !before)
        return;
    const std::vector<std::int16_t> now = shownWords();
    std::size_t differing = 0;
    for (std::size_t i = 0; i < std::min(before->size(), now.size()); ++i)
        differing += (*before)[i] != now[i] ? 1 : 0;
    m_replugDifferences = differing;
    // A notice, not a question: polling goes on and the user decides what to do.
    if (differing > 0)
        WP_Comment().NOTICE(ZebEditor610_USB_WP_Comment::linkCaption(),
                            ZebEditor610_USB_WP_Comment::changedMessage(static_cast<qsizetype>(differing)));
}

bool ZebEditor610_USB_BASE::refuseWithoutBoard()
{
    // Only Gone refuses; with a silent board, the action still goes ahead.
    if (m_link.state() != zeb::LinkMonitor::State::Gone)
        return false;
    WP_Comment().NOTICE(ZebEditor610_USB_WP_Comment::linkCaption(), ZebEditor610_USB_WP_Comment::noBoardMessage());
    return true;
}

void ZebEditor610_USB_BASE::Reset_SW_Click()
{
    if (refuseWithoutBoard())
        return;
    zeb::Beep();
    // MsgBox reads MSG_TITLE, MSG_LINE1, MSG_LINE2 and writes MSG_ANSWER, so all three texts are
    // set before MsgDisp.
    MSG_TITLE = tr(" 選択してください ");
    MSG_LINE1 = tr("ＴＱ６１０のレジスタを初期化しますか？。　　　　");
    MSG_LINE2 = tr("（現在稼動中である場合は、ネットワークが停止します）");
    MsgBox().MsgDisp();
    if (MSG_ANSWER)
        REG_INIT();
}

void ZebEditor610_USB_BASE::MEM_CLR_Click()
{
    if (refuseWithoutBoard())
        return;
    MSG_TITLE = tr(" 選択してください ");
    MSG_LINE1 = tr("　アプリケーションの初期化を行いますか？　");
    MSG_LINE2 = tr(" (TQ610のレジスタとメモリを初期化します) ");
    zeb::Beep();
    MsgBox().MsgDisp();
    if (MSG_ANSWER) {
        // Registers first, then the areas, the same order as the start-up initialisation.
        REG_INIT();
        AREA_CLEAR();
    }
}

void ZebEditor610_USB_BASE::Version_SW_Click()
{
    // The opening form's own timer gets 5000 ms and is started before the form is shown.
    Opning().Timer1.setInterval(5000);
    Opning().Timer1.start();
    Opning().showModal();
}

// Both entries share startUp; the unattended one skips the opening form, the initialisation
// question and the script socket.
void ZebEditor610_USB_BASE::Form_Load()
{
    startUp(StartUp::Attended);
}

void ZebEditor610_USB_BASE::startUnattended()
{
    startUp(StartUp::Unattended);
}

void ZebEditor610_USB_BASE::startUp(StartUp how)
{
    const bool attended = how == StartUp::Attended;
    // These globals must be set before any child window exists: createChildWindows copies
    // BACK_COLOR into each one.
    BACK_COLOR = kBackColor;
    TEXT_COLOR = kTextColor;
    ALERT_COLOR = kAlertColor;
    CHAR_W = kCharW;
    LINE_H = kLineH;

    zeb::installFonts(zeb::programFolder());
    // Application fonts are private to this process: there is no system-wide font
    // list to change and no other program to tell about it.

    placeWindow();

    if (attended)
        Opning().showModal();

    // Opened before the initialisation question and before the child windows, whose set-up already
    // reads the board.
    USB_OPEN();

    if (attended) {
        MSG_TITLE = tr(" 選択してください ");
        MSG_LINE1 = tr("　アプリケーションの初期化を行いますか？　");
        MSG_LINE2 = tr(" (TQ610のレジスタとメモリを初期化します) ");
        MsgBox().MsgDisp();
        if (MSG_ANSWER) {
            // 711 writes: on a link that fails each one this takes seconds, so say we are busy.
            QApplication::setOverrideCursor(Qt::WaitCursor);
            REG_INIT();
            AREA_CLEAR();
            QApplication::restoreOverrideCursor();
        }
    }

    // Builds every child window and starts Timer1 and Timer2.
    createChildWindows();
    if (attended)
        startScriptSocket();
}

void ZebEditor610_USB_BASE::startScriptSocket()
{
    // The backend sees the editor only through these closures: link state, word 0, last answer
    // time, and the watch window, created on demand or only if it exists.
    EditorSocketHooks hooks;
    hooks.link = [this] { return m_link.state(); };
    hooks.word0 = [this] { return m_word0; };
    hooks.lastAnsweredPoll = [this] { return m_lastAnswered; };
    hooks.watch = [this]() -> WatchWindow& { return Watch(); };
    hooks.watchIfCreated = [this] { return m_watch; };
    hooks.serial = FirstBoardSerial();
    const std::string serial = hooks.serial.toStdString();
    m_scriptBackend = std::make_unique<EditorBackend>(std::move(hooks));
    m_scriptSocket = std::make_unique<EditorSocketServer>(*m_scriptBackend);
    // With no serial, nullopt lets editor_socket_place choose the place.
    const zeb::EditorSocketPlace place =
        zeb::editor_socket_place(serial.empty() ? std::nullopt : std::optional<std::string_view>(serial));
    // If listening fails, the function returns before connecting any signal, so scripts get
    // neither polls nor link events.
    const QString why = m_scriptSocket->listen(place);
    // A line for whoever started the editor; the editor runs on either way.
    if (!why.isEmpty()) {
        std::fprintf(stderr, "ZEBeditor610J: cannot serve scripts on %s: %s\n", place.path.c_str(), qPrintable(why));
        return;
    }
    std::fprintf(stderr, "ZEBeditor610J: serving scripts on %s\n", place.path.c_str());
    // Until the first tick, the words are those the windows' set-up read, word 0 too.
    m_lastAnswered = secondsNow();
    if (const ValueWindow* control = area(Area::Control))
        m_word0 = control->shownData(0);
    connect(this, &ZebEditor610_USB_BASE::pollDone, m_scriptSocket.get(), [this](bool answered) {
        m_scriptBackend->pollDone(answered);
        // A watch event goes out only for an answered poll that has a subscriber, stamped with the
        // poll time and the current UTC text.
        if (answered && m_scriptSocket->anyWatchSubscriber())
            m_scriptSocket->sendWatch(zeb::editor_api::watch_event(
                m_lastAnswered, zeb::recording::utc_text(std::chrono::system_clock::now()),
                m_scriptBackend->watchedValues()));
    });
    connect(this, &ZebEditor610_USB_BASE::linkStateChanged, m_scriptSocket.get(),
            [this](zeb::LinkMonitor::State state) {
                // Repeats of the same state are dropped; m_linkSent starts at the current state,
                // so only a real change is sent.
                if (m_linkSent == state)
                    return;
                m_linkSent = state;
                m_scriptSocket->sendLink(zeb::editor_api::link_event(
                    state == zeb::LinkMonitor::State::Live     ? zeb::editor_api::Link::Live
                    : state == zeb::LinkMonitor::State::Silent ? zeb::editor_api::Link::Silent
                                                               : zeb::editor_api::Link::Gone));
            });
    m_linkSent = m_link.state();
}

void ZebEditor610_USB_BASE::SYS_END(int exitCode)
{
    zeb::endEditor(exitCode);
}

// For a 19200 by 15360 screen (W, H), the window is fixed at 13800 by 14500; for 12000 by 9000, it
// is the full width and 500 less in height: 12000 by 8500.
QSizeF ZebEditor610_USB_BASE::requestedSize(double H, double W)
{
    if (H > 14999 && W > 14000)
        return QSizeF(13800, 14500);
    return QSizeF(W, H - 500);
}

// Only on a large screen is the window centred, by half the spare room: a height of 16000 with
// 14800 taken gives an offset of 600. Otherwise it sits at the origin.
ZebEditor610_USB_BASE::Placement ZebEditor610_USB_BASE::placementFor(double H, double W, QSizeF taken)
{
    if (H > 14999 && W > 14000)
        return Placement{taken.width(), taken.height(), (H - taken.height()) / 2, (W - taken.width()) / 2};
    return Placement{taken.width(), taken.height(), 0, 0};
}

void ZebEditor610_USB_BASE::placeWindow()
{
    // The area that panels and task bars leave free, so none of them covers the window.
    const QRect available = QGuiApplication::primaryScreen() != nullptr
                                ? QGuiApplication::primaryScreen()->availableGeometry()
                                : QRect();
    m_screenHeight = zeb::twipsOf(available.height());
    m_screenWidth = zeb::twipsOf(available.width());
    const QSizeF request = requestedSize(m_screenHeight, m_screenWidth);
    resize(zeb::px(request.width()), zeb::px(request.height()));
    // Measured after the resize, frame included, so the centring uses the size the window actually
    // got.
    const QSizeF taken(zeb::twipsOf(frameGeometry().width()), zeb::twipsOf(frameGeometry().height()));
    const Placement place = placementFor(m_screenHeight, m_screenWidth, taken);
    const QPoint origin = available.topLeft();
    // Offsets are relative to the free area's corner, so the window lands beside any panel on the
    // top or left.
    move(origin + QPoint(zeb::px(place.left), zeb::px(place.top)));
}

void ZebEditor610_USB_BASE::createChildWindows()
{
    // Table order matters: the Hint entry comes before the Control entry, so m_hint exists when
    // newValueWindow connects wordPressed to it.
    for (const ChildWindowEntry& entry : kChildWindows) {
        if (entry.windowClass == WindowClass::Hint) {
            m_hint = new ZebEditor610_USB_Hint_ORG(m_clientArea);
            m_hint->setTop(entry.top);
            m_hint->setLeft(entry.left);
            m_hint->showForm();
            // The hint window opens on the BCR page.
            m_hint->tabHint->setCurrentIndex(ZebEditor610_USB_Hint_ORG::BCR);
            continue;
        }
        // Set up before it is placed and shown, its flags set last.
        ValueWindow* w = newValueWindow(entry);
        w->Offset = entry.offset;
        w->BackC = BACK_COLOR;
        w->setWindowTitle(QString::fromUtf8(entry.caption));
        if (auto* blocks = qobject_cast<ZebEditor610_USB_MEMC17_ORG*>(w))
            blocks->BlockColumns = blockColumns(entry);
        w->Form_Setup();
        w->setTop(entry.top);
        w->setLeft(entry.left);
        w->showForm();
        w->Flags = entry.flags;
        // m_areas is indexed by the Area enum; Hint has no slot and is kept in m_hint.
        m_areas[static_cast<std::size_t>(entry.area)] = w;
    }
    // Started only once every window exists, so the first tick refreshes all of them.
    Timer1.start();
    Timer2.start();
}

int ZebEditor610_USB_BASE::blockColumns(const ChildWindowEntry& entry) const
{
    // The client area below the top bar, as the placement left it.
    const int clientWidth = width();
    // The main window's height less the top bar's height.
    const int clientHeight = height() - m_mainSwArea->height();
    const auto fits = [&](int columns) {
        const QSizeF outer = ZebEditor610_USB_MEMC17_ORG::outerSize(columns);
        return zeb::px(entry.left + outer.width()) <= clientWidth && zeb::px(entry.top + outer.height()) <= clientHeight;
    };
    // One column where it fits or where two would not fit either; two where the width
    // that would stay empty holds the blocks that would need scrolling.
    return !fits(1) && fits(2) ? 2 : 1;
}

ValueWindow* ZebEditor610_USB_BASE::newValueWindow(const ChildWindowEntry& entry)
{
    // What a window reports goes out through its signals, connected here before its
    // set-up, which already reports SSR and BCR.
    ValueWindow* w = nullptr;
    switch (entry.windowClass) {
    case WindowClass::Grid: {
        auto* grid = new ZebEditor610_USB_MEM128_ORG(m_clientArea);
        // Grid windows also get the offset in units of 16: an offset of 256 gives OffsetD 16.
        grid->OffsetD = static_cast<std::uint8_t>(entry.offset / 16);
        w = grid;
        break;
    }
    case WindowClass::C1toC7:
        w = new ZebEditor610_USB_MEMC17_ORG(m_clientArea);
        break;
    case WindowClass::Registers: {
        auto* reg = new ZebEditor610_USB_REG_ORG(m_clientArea);
        connect(reg, &ZebEditor610_USB_REG_ORG::ssrReported, this, &ZebEditor610_USB_BASE::SSR_NEW);
        connect(reg, &ZebEditor610_USB_REG_ORG::bcrReported, this, &ZebEditor610_USB_BASE::BCR_NEW);
        connect(reg, &ValueWindow::cursorPlaced, this, &ZebEditor610_USB_BASE::REG_TAB);
        w = reg;
        break;
    }
    // Hint entries never reach here, because createChildWindows handles them first; the assert
    // catches a null window.
    case WindowClass::Hint:
        break;
    }
    Q_ASSERT(w != nullptr);
    // Each refusal has its own notice; write protection uses WP_Comment's plain DISPLAY.
    connect(w, &ValueWindow::writeRefused, this, [] { WP_Comment().DISPLAY(); });
    connect(w, &ValueWindow::writeRefusedNoLink, this, [this] {
        // Worded as the lamp reads: no board at all, or a board that does not answer.
        WP_Comment().NOTICE(ZebEditor610_USB_WP_Comment::linkCaption(),
                            m_link.state() == zeb::LinkMonitor::State::Gone
                                ? ZebEditor610_USB_WP_Comment::goneMessage()
                                : ZebEditor610_USB_WP_Comment::refusedMessage());
    });
    connect(w, &ValueWindow::writeUnconfirmed, this, [] {
        WP_Comment().NOTICE(ZebEditor610_USB_WP_Comment::linkCaption(),
                            ZebEditor610_USB_WP_Comment::unconfirmedMessage());
    });
    connect(w, &ValueWindow::watchRequested, this, &ZebEditor610_USB_BASE::addToWatch);
    // Only flagged entries (Control in the table) open the hint window's control page on a press.
    if (entry.flags.testFlag(AreaFlag::PressShowsControlPage))
        connect(w, &ValueWindow::wordPressed, m_hint, &ZebEditor610_USB_Hint_ORG::showControlPage);
    return w;
}

void ZebEditor610_USB_BASE::hideChildWindows()
{
    // area() may be null for a slot never filled, so each window is checked before it is hidden.
    for (Area which : {Area::Control, Area::Do, Area::Di, Area::C1toC7, Area::DRC, Area::Registers})
        if (ValueWindow* w = area(which))
            w->hide();
    if (m_hint != nullptr)
        m_hint->hide();
}

void ZebEditor610_USB_BASE::Form_QueryUnload(bool& Cancel)
{
    zeb::Beep();
    MSG_TITLE = QStringLiteral(" ZEBeditor610J for ZEB-U610 ");
    MSG_LINE1 = tr("　ＺＥＢｅｄｉｔｏｒ６１０Ｊを、終了しますか ？");
    MSG_LINE2 = QString();
    MsgBox().MsgDisp();
    // On "no", Cancel makes closeEvent ignore the close, and nothing is stopped.
    if (!MSG_ANSWER) {
        Cancel = true;
        return;
    }

    // Timers stop first, so no poll or look runs during teardown. Scripts are finished and their
    // socket closed before USB_CLOSE, and SYS_END comes last.
    Timer1.stop();
    Timer2.stop();
    LookTimer.stop();
    hideChildWindows();
    if (m_watch != nullptr)
        m_watch->hide();

    if (auto* box = MsgBoxIfCreated(); box != nullptr && box->isVisible())
        box->hide();
    if (auto* opening = OpningIfCreated(); opening != nullptr && opening->isVisible())
        opening->hide();
    if (auto* comment = WP_CommentIfCreated(); comment != nullptr && comment->isVisible())
        comment->hide();

    hide();
    // A recording ends complete, and every script's connection is closed.
    if (m_scriptBackend)
        m_scriptBackend->finish();
    if (m_scriptSocket)
        m_scriptSocket->close();
    USB_CLOSE();
    SYS_END();
}

void ZebEditor610_USB_BASE::closeEvent(QCloseEvent* event)
{
    // Form_QueryUnload decides whether the close goes ahead; a cancel leaves the window open.
    bool cancel = false;
    Form_QueryUnload(cancel);
    if (cancel)
        event->ignore();
    else
        event->accept();
}
