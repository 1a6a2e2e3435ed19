// The link state the main window shows, fed with poll outcomes and looks at scripted
// times: when a silent board turns the lamp grey, when a handle is closed, opened and
// opened afresh.
#include <zebcommon/link_monitor.h>

#include <QtTest>

using zeb::LinkMonitor;
using State = LinkMonitor::State;
using Action = LinkMonitor::Action;

class LinkMonitorTest : public QObject {
    Q_OBJECT

private slots:
    // Polls every 50 ms that fail after a 20 ms wait: silent once failures cover 150 ms.
    void silentAfterFailuresCover150ms()
    {
        LinkMonitor link;
        QVERIFY(!link.pollResult(true, 0.00, 0.001));
        QVERIFY(!link.pollResult(false, 0.05, 0.07));
        QVERIFY(!link.pollResult(false, 0.10, 0.12));
        QVERIFY(!link.pollResult(false, 0.15, 0.17)); // 120 ms covered
        QVERIFY(link.pollResult(false, 0.20, 0.22));  // 170 ms
        QCOMPARE(link.state(), State::Silent);
        // One answered poll ends it; a single lost answer later is not an outage.
        QVERIFY(link.pollResult(true, 0.25, 0.251));
        QVERIFY(link.live());
        QVERIFY(!link.pollResult(false, 0.30, 0.32));
        QVERIFY(!link.pollResult(true, 0.35, 0.351));
        QVERIFY(!link.pollResult(false, 0.40, 0.42));
        QVERIFY(!link.pollResult(false, 0.45, 0.47));
        QVERIFY(link.live());
    }

    void looksWhileDown()
    {
        LinkMonitor link;
        QCOMPARE(link.look(1, 0), Action::None); // live: nothing to do
        link.pollResult(false, 0, 0.2);
        QCOMPARE(link.state(), State::Silent);
        // Present but silent: kept, then opened afresh after 3 s (it may have been
        // replugged between two looks, leaving the old handle dead).
        QCOMPARE(link.look(1, 1.2), Action::None);
        QCOMPARE(link.look(1, 2.2), Action::None);
        QCOMPARE(link.look(1, 3.2), Action::Reopen);
        link.closed();
        link.opened(true, 3.2);
        QCOMPARE(link.state(), State::Silent);
        QCOMPARE(link.look(1, 4.2), Action::None);
        // Gone: closed, then looked for until a board is there.
        QCOMPARE(link.look(0, 5.2), Action::Close);
        link.closed();
        QCOMPARE(link.state(), State::Gone);
        QCOMPARE(link.look(0, 6.2), Action::None);
        QCOMPARE(link.look(1, 7.2), Action::Open);
        link.opened(false, 7.2);
        QCOMPARE(link.state(), State::Gone);
        QCOMPARE(link.look(1, 8.2), Action::Open);
        link.opened(true, 8.2);
        QVERIFY(link.pollResult(true, 8.25, 8.26));
        QVERIFY(link.live());
    }
};

QTEST_APPLESS_MAIN(LinkMonitorTest)
#include "tst_link_monitor.moc"
