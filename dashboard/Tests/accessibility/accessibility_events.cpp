// What the app tells a screen reader while a person goes through the first
// run, jumps through the shelf and follows an update run: only real changes.
// A screen reader takes every event off one queue and drops what it deems
// least worth saying once the queue floods, so a name, description, state or
// value sent again unchanged, or an event for every frame of an animation,
// costs the listener the sentences that matter.
//
// Runs on an X display with an accessibility bus (run_on_bus.py sets both up),
// where Qt hands accessibility events on: offscreen it sends none.
#include "TestRegistry.h"
#include "TestSupport.h"

#include "AccessibilityEventLog.h"
#include "ModelFixture.h"
#include "WindowTestSupport.h"

#include "kit/ApplicationTheme.h"
#include "kit/ButtonStyles.h"
#include "model/AppModel.h"
#include "platform/MainBundle.h"
#include "screens/OnboardingView.h"
#include "shell/WorkshopWindow.h"
#include "workshop/ShelfCardGrid.h"
#include "workshop/ShelfView.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QCheckBox>
#include <QJsonObject>
#include <QScrollBar>
#include <QTest>

#include <memory>

namespace {

AppRecord outdatedRecord(int index)
{
    const QString number = QStringLiteral("%1").arg(index, 4, 10, QLatin1Char('0'));
    return *AppRecord::fromJson(QJsonObject{{QStringLiteral("bundle_id"), QStringLiteral("org.example.app") + number},
                                            {QStringLiteral("app_name"), QStringLiteral("App ") + number},
                                            {QStringLiteral("current_version"), QStringLiteral("1.0")},
                                            {QStringLiteral("latest_version"), QStringLiteral("1.1")},
                                            {QStringLiteral("update_mechanism"), QStringLiteral("cask")}});
}

// Every event queued to the event loop has run, twice over (a change may post
// another).
void settle()
{
    for (int round = 0; round < 2; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

QByteArray listed(const QStringList &lines)
{
    return lines.mid(0, 40).join(QLatin1Char('\n')).toUtf8();
}

} // namespace

class TestAccessibilityEvents : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        MainBundle::setPathOverride(VarnoTest::stagedBundlePath());
        QVERIFY2(AccessibilityEventLog::isActive(),
                 "Qt sends no accessibility events here: run on an X display with an accessibility bus "
                 "(run_on_bus.py)");
    }

    // The first run, from the window's opening under its overlay to the
    // Workshop: each step's row, the counter and the summary change once.
    void firstRun()
    {
        WindowTest::WindowScope scope;
        AppModel model(AppModelServices::quiet());
        model.setShowOnboarding(false);
        QList<AppRecord> apps;
        for (int index = 0; index < 12; ++index)
            apps.append(outdatedRecord(index));
        model.setApps(apps);
        AccessibilityEventLog log;
        WorkshopWindow window(&model);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        model.setShowOnboarding(true);
        auto *overlay = qobject_cast<OnboardingView *>(window.onboarding());
        QVERIFY(overlay);
        QVERIFY(VarnoTest::waitUntil([overlay] { return overlay->phase() == OnboardingPhase::done; }));
        settle();
        overlay->launchAtLoginBox()->setChecked(false);
        QTest::mouseClick(overlay->openWorkshopButton(), Qt::LeftButton);
        QVERIFY(!window.onboarding());
        settle();
        QVERIFY(!log.events().isEmpty());
        QVERIFY2(log.resends().isEmpty(), listed(log.resends()).constData());
    }

    // The shelf of a thousand apps scrolled from its top to its end at once,
    // and back: the cards re-bound to other apps say their new names once.
    void shelfJump()
    {
        WindowTest::WindowScope scope;
        AppModel model(AppModelServices::quiet());
        model.setShowOnboarding(false);
        QList<AppRecord> apps;
        for (int index = 0; index < 1000; ++index)
            apps.append(outdatedRecord(index));
        model.setApps(apps);
        WorkshopWindow window(&model);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        settle();
        QScrollBar *bar = window.shelf()->grid()->verticalScrollBar();
        QVERIFY(VarnoTest::waitUntil([bar] { return bar->maximum() > 0; }));
        settle();

        AccessibilityEventLog log;
        bar->setValue(bar->maximum());
        settle();
        bar->setValue(0);
        settle();
        QVERIFY(!log.events().isEmpty());
        QVERIFY2(log.resends().isEmpty(), listed(log.resends()).constData());
    }

    // An update run to its end, its sheet open: rows, toolbar and cards say
    // each app's new state once; nothing else repeats itself.
    void updateRun()
    {
        WindowTest::WindowScope scope;
        ModelFixture fixture;
        QVERIFY(fixture.ready);
        AppModel *model = fixture.model.get();
        model->setShowOnboarding(false);
        VarnoTest::await(model->scan());
        QVERIFY(!model->outdatedApps().isEmpty());
        WorkshopWindow window(model);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        settle();

        AccessibilityEventLog log;
        window.setSheetShown(WorkshopSheet::updateFlow, true);
        VarnoTest::await(model->updateAll(), std::chrono::seconds(120));
        QVERIFY(!model->isUpdating());
        settle();
        QVERIFY(!log.events().isEmpty());
        QVERIFY2(log.resends().isEmpty(), listed(log.resends()).constData());
        window.setSheetShown(WorkshopSheet::updateFlow, false);
    }
};

VARNO_TEST_CLASS(TestAccessibilityEvents)

// An isolated home and a widget application on the display the runner gives,
// in the app's appearance; it waits for Qt's bridge to the accessibility bus
// to come up, then runs the test classes. The session bus stays the runner's
// (a private one, which starts nothing of the machine's): Qt finds the
// accessibility bus through it.
int main(int argc, char *argv[])
{
    const QByteArray sessionBus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    VarnoTest::TempHome home;
    if (!sessionBus.isEmpty())
        qputenv("DBUS_SESSION_BUS_ADDRESS", sessionBus);
    QApplication app(argc, argv);
    ApplicationTheme::install();
    VarnoTest::waitUntil([] { return AccessibilityEventLog::isActive(); }, std::chrono::seconds(60));
    return VarnoTest::runRegisteredTests(argc, argv);
}

#include "accessibility_events.moc"
