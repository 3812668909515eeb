#include "TestRegistry.h"

#include "KeyboardTestSupport.h"
#include "PanelFixture.h"

#include "kit/VarnoColor.h"
#include "menubar/MenuBarPanel.h"
#include "platform/MainBundle.h"
#include "platform/UpdaterController.h"
#include "services/SparkleUpdater.h"

#include <QPointer>
#include <QScopeGuard>
#include <QTest>

#include <memory>

using namespace PanelTest;

Q_DECLARE_METATYPE(QList<PanelSnapshot>)

namespace {

PanelSnapshot cleanSnapshot()
{
    PanelSnapshot s;
    s.apps = currentLibrary();
    s.hasEverScanned = true;
    s.lastScanDate = QDateTime::currentDateTimeUtc();
    return s;
}

PanelSnapshot scanningSnapshot()
{
    PanelSnapshot s = cleanSnapshot();
    s.isScanning = true;
    // What the model holds back meanwhile.
    s.scanHold = QStringLiteral("Waits for the scan to finish");
    s.updateRunHold = QStringLiteral("Updates resume when the scan finishes.");
    return s;
}

PanelSnapshot pendingSnapshot()
{
    PanelSnapshot s = cleanSnapshot();
    s.apps << outdatedRecord(QStringLiteral("t.one")) << outdatedRecord(QStringLiteral("t.two"));
    s.outdatedCount = 2;
    return s;
}

PanelSnapshot runningSnapshot()
{
    PanelSnapshot s = pendingSnapshot();
    s.isUpdating = true;
    s.scanHold = QStringLiteral("Waits for the current update to finish");
    s.updateRunHold = QStringLiteral("Update All resumes when the current update finishes.");
    return s;
}

// The focus as the tables name it: the bodies holding it, else the control.
QString focusName(const QWidget *widget)
{
    if (widget && widget->objectName() == QLatin1String("panel-bodies"))
        return QStringLiteral("(the bodies)");
    return KeyboardTest::describe(widget);
}

} // namespace

// The panel from the keyboard: Tab reads it top to bottom (the body, then
// the footer's links). When a control of the body goes or greys under the
// focus (a scan or a run starts or ends) the focus waits on the bodies,
// where a key starts nothing, never on the next body's first control (which
// starts a run or a scan, or pauses the run Update all just started); a link
// the user chose keeps it.
class TestPanelKeyboard : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<VarnoTest::TempHome> m_home;
    std::unique_ptr<AppModel> m_model;
    std::unique_ptr<MenuBarPanel> m_panel;

private Q_SLOTS:
    void init()
    {
        MainBundle::setPathOverride(VarnoTest::stagedBundlePath());
        m_home = std::make_unique<VarnoTest::TempHome>();
        m_model = std::make_unique<AppModel>(quietServices());
        m_panel = std::make_unique<MenuBarPanel>(m_model.get());
        m_panel->show();
        m_panel->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_panel.get()));
    }

    void cleanup()
    {
        m_panel.reset();
        m_model.reset();
        m_home.reset();
    }

    void focusFollowsTheBody_data()
    {
        QTest::addColumn<PanelSnapshot>("first");
        QTest::addColumn<QString>("focused");
        QTest::addColumn<QList<PanelSnapshot>>("then");
        QTest::addColumn<QStringList>("tabs"); // the focus now, then after each Tab
        QTest::newRow("a scan finds updates")
            << cleanSnapshot() << QStringLiteral("Scan now")
            << QList<PanelSnapshot>{scanningSnapshot(), pendingSnapshot()}
            << QStringList{QStringLiteral("(the bodies)"),  QStringLiteral("Update all (2)"),
                           QStringLiteral("Open Workshop"), QStringLiteral("Scan"),
                           QStringLiteral("Quit"),          QStringLiteral("Update all (2)")};
        QTest::newRow("Update all starts a run")
            << pendingSnapshot() << QStringLiteral("Update all (2)") << QList<PanelSnapshot>{runningSnapshot()}
            << QStringList{QStringLiteral("(the bodies)"), QStringLiteral("Pause"),         QStringLiteral("Skip"),
                           QStringLiteral("Stop"),         QStringLiteral("Open Workshop"), QStringLiteral("Quit")};
        QTest::newRow("a run ends tidy") << runningSnapshot() << QStringLiteral("Stop")
                                         << QList<PanelSnapshot>{cleanSnapshot()}
                                         << QStringList{QStringLiteral("(the bodies)"),  QStringLiteral("Scan now"),
                                                        QStringLiteral("Open Workshop"), QStringLiteral("Scan"),
                                                        QStringLiteral("Quit"),          QStringLiteral("Scan now")};
        QTest::newRow("a link the user chose keeps the focus")
            << pendingSnapshot() << QStringLiteral("Quit")
            << QList<PanelSnapshot>{runningSnapshot(), scanningSnapshot(), cleanSnapshot()}
            << QStringList{QStringLiteral("Quit"), QStringLiteral("Scan now"), QStringLiteral("Open Workshop")};
    }

    // Skip acts on the app it was shown for, once: pressed, it greys and the
    // focus waits on the bodies, where a second Space presses nothing, until
    // another app shows; it says which app it skips.
    void skipActsOnTheAppShown()
    {
        PanelSnapshot run = runningSnapshot();
        run.updateProgress = {{QStringLiteral("t.one"), UpdateState::running(QStringLiteral("Updating…"))},
                              {QStringLiteral("t.two"), UpdateState::queued(2, 2)}};
        m_panel->setSnapshotOverride(run);
        StyledButton *skip = visibleButton(m_panel.get(), QStringLiteral("Skip"));
        QVERIFY(skip && skip->isEnabled());
        QCOMPARE(skip->accessibleDescription(), QStringLiteral("Skips T.ONE."));
        skip->setFocus(Qt::TabFocusReason);
        QTest::keyClick(skip, Qt::Key_Space);
        QVERIFY(!skip->isEnabled());
        QCOMPARE(focusName(QApplication::focusWidget()), QStringLiteral("(the bodies)"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QVERIFY(!skip->isEnabled());
        QCOMPARE(focusName(QApplication::focusWidget()), QStringLiteral("(the bodies)"));

        // The next app shows: Skip is offered for it, and the focus stays
        // where it waits.
        run.updateProgress = {{QStringLiteral("t.one"), UpdateState::skipped(QStringLiteral("Skipped at your request"))},
                              {QStringLiteral("t.two"), UpdateState::running(QStringLiteral("Updating…"))}};
        m_panel->setSnapshotOverride(run);
        QVERIFY(skip->isEnabled());
        QCOMPARE(skip->accessibleDescription(), QStringLiteral("Skips T.TWO."));
        QCOMPARE(focusName(QApplication::focusWidget()), QStringLiteral("(the bodies)"));
    }

    void focusFollowsTheBody()
    {
        QFETCH(PanelSnapshot, first);
        QFETCH(QString, focused);
        QFETCH(QList<PanelSnapshot>, then);
        QFETCH(QStringList, tabs);
        m_panel->setSnapshotOverride(first);
        StyledButton *start = visibleButton(m_panel.get(), focused);
        QVERIFY(start);
        start->setFocus(Qt::TabFocusReason);
        for (const PanelSnapshot &snapshot : std::as_const(then))
            m_panel->setSnapshotOverride(snapshot);
        QStringList walked{focusName(QApplication::focusWidget())};
        for (QWidget *stop : KeyboardTest::walk(int(tabs.size()) - 1))
            walked.append(focusName(stop));
        QCOMPARE(walked, tabs);
    }

    // A key meant for a control that goes or greys under the focus (Pause,
    // Skip or Stop in a run's last moments, Scan now while it scans, Update
    // all held by other work) presses nothing: not "Update all (N)", "Urgent
    // only" or "Scan now", which the body shown next offers first.
    void aKeyMeantForAControlThatWentStartsNothing_data()
    {
        PanelSnapshot urgent = pendingSnapshot();
        urgent.apps << outdatedRecord(QStringLiteral("t.urgent"), QStringLiteral("urgent"));
        urgent.outdatedCount = 3;
        urgent.urgentCount = 1;
        PanelSnapshot heldByAScan = urgent;
        heldByAScan.isScanning = true;
        heldByAScan.scanHold = QStringLiteral("Waits for the scan to finish");
        heldByAScan.updateRunHold = QStringLiteral("Waits for the scan to finish");
        QTest::addColumn<PanelSnapshot>("first");
        QTest::addColumn<QString>("focused");
        QTest::addColumn<QList<PanelSnapshot>>("then");
        QTest::newRow("Pause as a run ends with updates left")
            << runningSnapshot() << QStringLiteral("Pause") << QList<PanelSnapshot>{urgent};
        QTest::newRow("Skip as a run ends with updates left")
            << runningSnapshot() << QStringLiteral("Skip") << QList<PanelSnapshot>{urgent};
        QTest::newRow("Stop as a run ends with updates left")
            << runningSnapshot() << QStringLiteral("Stop") << QList<PanelSnapshot>{urgent};
        QTest::newRow("Pause as a run ends tidy")
            << runningSnapshot() << QStringLiteral("Pause") << QList<PanelSnapshot>{cleanSnapshot()};
        QTest::newRow("Scan now as its scan finds updates")
            << cleanSnapshot() << QStringLiteral("Scan now") << QList<PanelSnapshot>{scanningSnapshot(), urgent};
        QTest::newRow("Update all held by a scan, then offered again")
            << urgent << QStringLiteral("Update all (3)") << QList<PanelSnapshot>{heldByAScan, urgent};
        QTest::newRow("Urgent only held by a scan, then offered again")
            << urgent << QStringLiteral("Urgent only (1)") << QList<PanelSnapshot>{heldByAScan, urgent};
    }

    void aKeyMeantForAControlThatWentStartsNothing()
    {
        QFETCH(PanelSnapshot, first);
        QFETCH(QString, focused);
        QFETCH(QList<PanelSnapshot>, then);
        m_panel->setSnapshotOverride(first);
        StyledButton *start = visibleButton(m_panel.get(), focused);
        QVERIFY(start);
        // The keyboard in use, as when Tab brought the focus here.
        QTest::keyClick(start, Qt::Key_Shift);
        start->setFocus(Qt::TabFocusReason);
        QCOMPARE(QApplication::focusWidget(), start);
        for (const PanelSnapshot &snapshot : std::as_const(then))
            m_panel->setSnapshotOverride(snapshot);

        QStringList pressed;
        for (StyledButton *button : m_panel->findChildren<StyledButton *>())
            connect(button, &QAbstractButton::clicked, this, [&pressed, button] { pressed.append(button->text()); });
        QWidget *holding = QApplication::focusWidget();
        QVERIFY(holding);
        QVERIFY2(!qobject_cast<QAbstractButton *>(holding), qPrintable(focusName(holding)));
        QVERIFY2(m_panel->isAncestorOf(holding), qPrintable(focusName(holding)));
        for (const Qt::Key key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter})
            QTest::keyClick(holding, key);
        QCOMPARE(pressed, QStringList());
        // The focus stays in sight and in reach: Tab goes on into the body
        // that shows.
        const QList<QWidget *> next = KeyboardTest::walk(1);
        QVERIFY(!next.isEmpty() && next.constFirst());
        QVERIFY2(next.constFirst()->isVisible() && m_panel->isAncestorOf(next.constFirst()),
                 qPrintable(focusName(next.constFirst())));
    }

    // A footer link that disables itself while its work runs leaves the focus
    // on the footer, never on the link after it (Quit), and takes it back
    // once enabled again; Space meanwhile quits nothing.
    void aDisabledLinkKeepsTheFocusOffQuit()
    {
        int quits = 0;
        MenuBarPanel::setQuitAction([&quits] { ++quits; });
        m_panel->setSnapshotOverride(cleanSnapshot());
        StyledButton *scan = visibleButton(m_panel.get(), QStringLiteral("Scan"));
        StyledButton *quit = visibleButton(m_panel.get(), QStringLiteral("Quit"));
        QVERIFY(scan && quit);
        // The keyboard in use, as when Tab brought the focus here.
        QTest::keyClick(scan, Qt::Key_Shift);
        scan->setFocus(Qt::TabFocusReason);

        m_panel->setSnapshotOverride(scanningSnapshot());
        QVERIFY(!scan->isEnabled());
        QWidget *holding = QApplication::focusWidget();
        QVERIFY2(holding && holding != quit && !qobject_cast<QAbstractButton *>(holding),
                 qPrintable(KeyboardTest::describe(holding)));
        QVERIFY(holding->isAncestorOf(scan));
        // The focus stays in sight: the ring goes round the link it waits for.
        {
            const QImage picture = holding->grab().toImage();
            const QRect link = scan->geometry();
            const int middle = link.center().y();
            const QRgb accent = VarnoColor::accent().resolved().rgb();
            QCOMPARE(picture.pixelColor(link.left() - 3, middle).rgb(), accent);
            QCOMPARE(picture.pixelColor(link.right() + 3, middle).rgb(), accent);
        }
        QTest::keyClick(holding, Qt::Key_Space);
        QTest::keyClick(holding, Qt::Key_Return);
        QCOMPARE(quits, 0);

        m_panel->setSnapshotOverride(cleanSnapshot());
        QCOMPARE(QApplication::focusWidget(), scan);
        MenuBarPanel::setQuitAction({});
        QCOMPARE(quits, 0);
    }

    // "Update VARNO" greyed under the focus (the updater can't check just
    // now) while "Update all" is offered: a Return meant for the link
    // presses nothing, neither the link nor the panel's default action.
    void aGreyedLinkPassesNoKeyToUpdateAll()
    {
        QPointer<FakeUpdaterController> fake;
        std::unique_ptr<SparkleUpdater> updater = VarnoTest::updaterWithFeed(fake, true);
        QVERIFY(updater && fake);
        m_panel->setUpdater(updater.get());
        auto forget = qScopeGuard([this] { m_panel->setUpdater(nullptr); });
        m_panel->setSnapshotOverride(pendingSnapshot());
        StyledButton *link = visibleButton(m_panel.get(), QStringLiteral("Update VARNO"));
        StyledButton *updateAll = visibleButton(m_panel.get(), QStringLiteral("Update all (2)"));
        QVERIFY(link && updateAll);
        QVERIFY(link->isEnabled() && updateAll->isEnabled());
        QTest::keyClick(link, Qt::Key_Shift);
        link->setFocus(Qt::TabFocusReason);

        fake->setCanCheckForUpdates(false);
        QVERIFY(!link->isEnabled());
        QVERIFY(updateAll->isEnabled());
        QStringList pressed;
        for (StyledButton *button : m_panel->findChildren<StyledButton *>())
            connect(button, &QAbstractButton::clicked, this, [&pressed, button] { pressed.append(button->text()); });
        QWidget *holding = QApplication::focusWidget();
        QVERIFY2(holding && !qobject_cast<QAbstractButton *>(holding), qPrintable(focusName(holding)));
        for (const Qt::Key key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter})
            QTest::keyClick(holding, key);
        QCOMPARE(pressed, QStringList());
        QCOMPARE(fake->userChecks(), 0);
    }
};

VARNO_TEST_CLASS(TestPanelKeyboard)

#include "tst_panelkeyboard.moc"
