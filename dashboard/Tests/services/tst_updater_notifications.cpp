/*
 * Tests the update service and the notification service by swapping their platform pieces for
 * recording fakes. The updater tests install a factory that hands out fake controllers and point
 * the main bundle at a temporary bundle whose Info entries decide whether an updater exists at
 * all. The notification tests install a recording notification centre before each test and remove
 * it after, so each request the manager posts can be read back. Standard output is caught through
 * a capture hook that must be cleared again before the next test runs.
 */
#include "TestRegistry.h"
#include "TestScopes.h"
#include "TestSupport.h"

#include "platform/ConsoleOut.h"
#include "platform/UpdaterController.h"
#include "platform/UserNotifications.h"
#include "services/NotificationManager.h"
#include "services/SparkleUpdater.h"

#include <QDBusConnection>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;

namespace {

// Collects what goes to standard output for the object's lifetime.
class ConsoleCapture {
public:
    // Installs the capture hook on construction and clears it on destruction, so only lines
    // printed while the object lives are kept.
    ConsoleCapture()
    {
        // The lambda holds its own copy of the shared pointer, so the list it appends to stays
        // alive as long as the hook does and does not depend on this object's address.
        ConsoleOut::setCaptureForTesting([lines = m_lines](const QString &line) { lines->append(line); });
    }
    ~ConsoleCapture() { ConsoleOut::setCaptureForTesting({}); }
    // Returns a copy, so a caller's list does not change when later lines arrive.
    QStringList lines() const { return *m_lines; }

private:
    std::shared_ptr<QStringList> m_lines = std::make_shared<QStringList>();
};

// Hands out fake controllers and remembers the last one.
class FakeUpdaterFactory {
public:
    // `canCheck` and `startError` are copied into every controller the factory makes; a
    // `startError` of nullopt means the controller starts without error.
    FakeUpdaterFactory(bool canCheck, std::optional<QString> startError = std::nullopt)
    {
        // The factory lambda captures `this`, so the object must outlive every updater built while
        // it is installed; tests declare it before the `SparkleUpdater` so the updater is
        // destroyed first.
        Updater::setFactory([this, canCheck, startError](const QString &feed) {
            auto controller = std::make_unique<FakeUpdaterController>();
            controller->setCanCheckForUpdates(canCheck);
            controller->setStartError(startError);
            // Non-owning: the updater owns the controller, so `last` is only valid while that
            // updater lives.
            last = controller.get();
            // Each feed passed to the factory is recorded, so an empty list proves no controller
            // was made and one entry proves exactly one was.
            feeds.append(feed);
            return controller;
        });
    }
    // Clears the factory so a later test, or one without a fake, gets the updater's default
    // controller.
    ~FakeUpdaterFactory() { Updater::setFactory({}); }

    FakeUpdaterController *last = nullptr;
    QStringList feeds;
};

const QString kFeed = QStringLiteral("https://updates.example.org/appcast.xml");

} // namespace

// Each test builds a `SparkleUpdater` over a bundle whose entries decide whether it makes a
// controller, then drives it through start, background check and user check.
class TestSparkleUpdater : public QObject {
    Q_OBJECT

    std::vector<std::unique_ptr<QTemporaryDir>> m_dirs;

    // Builds a fake bundle with the given Info entries in a fresh temporary directory and returns
    // its path.
    QString bundleWith(const QList<std::pair<QString, QString>> &entries)
    {
        m_dirs.push_back(std::make_unique<QTemporaryDir>());
        return TestScopes::makeFakeBundle(m_dirs.back()->path(), entries);
    }

private Q_SLOTS:
    // Drops any bundle override a test left, so the next test starts from the real bundle path.
    void cleanup() { MainBundle::setPathOverride(std::nullopt); }

    // Every row lacks either the feed or the identifier, and both are needed before a controller
    // is made.
    void noFeedMeansNoUpdater_data()
    {
        QTest::addColumn<bool>("withIdentifier");
        QTest::addColumn<bool>("withFeed");
        QTest::newRow("the app's own bundle (no feed)") << true << false;
        QTest::newRow("feed but no identifier") << false << true;
        QTest::newRow("neither") << false << false;
    }

    void noFeedMeansNoUpdater()
    {
        QFETCH(bool, withIdentifier);
        QFETCH(bool, withFeed);
        QList<std::pair<QString, QString>> entries;
        if (withIdentifier)
            entries.append({QStringLiteral("CFBundleIdentifier"), QStringLiteral("org.varno.workshop")});
        if (withFeed)
            entries.append({QStringLiteral("SUFeedURL"), kFeed});
        // The row with an identifier and no feed uses the staged bundle, which the row's name
        // shows has no feed entry; the others get a fake bundle with just the chosen entries.
        TestScopes::BundleScope bundle(withIdentifier && !withFeed ? VarnoTest::stagedBundlePath() : bundleWith(entries));

        FakeUpdaterFactory factory(true);
        SparkleUpdater updater;
        // No controller was made, so the updater also reports that it cannot check.
        QVERIFY(!updater.updaterController());
        QVERIFY(!updater.canCheckForUpdates());
        updater.startUpdater();
        // Starting without a controller must not reach the factory either.
        QVERIFY(factory.feeds.isEmpty());

        QSignalSpy activation(&updater, &SparkleUpdater::activationRequested);
        QSignalSpy unavailable(&updater, &SparkleUpdater::updateCheckUnavailable);
        // `ignoreMessage` makes the test fail unless this exact info line is logged, so it also
        // asserts the log.
        QTest::ignoreMessage(QtInfoMsg, "checkForUpdates: updaterController nil (Sparkle not initialized)");
        updater.checkForUpdates();
        QCOMPARE(activation.count(), 1);
        QCOMPARE(unavailable.count(), 1);
        // A user's check with no updater still asks for activation and then explains, with the
        // updater's fixed no-feed text, why nothing happens.
        QCOMPARE(unavailable.first().first().toString(), SparkleUpdater::noFeedMessage());
    }

    void startsAndChecksOnceInTheBackground_data()
    {
        QTest::addColumn<bool>("canCheck");
        QTest::addColumn<int>("backgroundChecks");
        QTest::newRow("can check") << true << 1;
        QTest::newRow("cannot check") << false << 0;
    }

    // Row "can check" expects one background check after the delay; "cannot check" expects none,
    // but the same delayed log line in its skipped form.
    void startsAndChecksOnceInTheBackground()
    {
        QFETCH(bool, canCheck);
        QFETCH(int, backgroundChecks);
        TestScopes::BundleScope bundle(
            bundleWith({{QStringLiteral("CFBundleIdentifier"), QStringLiteral("org.varno.workshop")},
                        {QStringLiteral("SUFeedURL"), kFeed}}));
        FakeUpdaterFactory factory(canCheck);
        SparkleUpdater updater;
        // Constructing the updater with both entries calls the factory once, with the bundle's
        // feed.
        QVERIFY(factory.last);
        QCOMPARE(factory.feeds, QStringList{kFeed});
        // The controller's answer counts from the start, not only its changes.
        QCOMPARE(updater.canCheckForUpdates(), canCheck);

        // Shortens the delay before the background check so the test can wait for it.
        updater.setBackgroundCheckDelay(50ms);
        const char *line = canCheck ? "startUpdater: background checkForUpdatesInBackground"
                                    : "startUpdater: background check skipped (canCheck=no)";
        QTest::ignoreMessage(QtInfoMsg, line);
        // Collects log lines from here on, so the wait below counts only the line from this start.
        VarnoTest::LogCapture log;
        updater.startUpdater();
        // The second start must neither start the controller again nor schedule a second check.
        updater.startUpdater(); // a second start is harmless
        QCOMPARE(factory.last->starts(), 1);
        // The background check is delayed, so right after the starts none has run yet.
        QCOMPARE(factory.last->backgroundChecks(), 0);
        // The delayed check says what it did, either way.
        QVERIFY(VarnoTest::waitUntil([&] { return log.count(QString::fromLatin1(line)) == 1; }));
        // Once the delayed line has appeared the check has either run once or been skipped, per
        // the row.
        QCOMPARE(factory.last->backgroundChecks(), backgroundChecks);
    }

    void followsTheControllerAndChecksForTheUser()
    {
        TestScopes::BundleScope bundle(
            bundleWith({{QStringLiteral("CFBundleIdentifier"), QStringLiteral("org.varno.workshop")},
                        {QStringLiteral("SUFeedURL"), kFeed}}));
        FakeUpdaterFactory factory(false);
        SparkleUpdater updater;
        // Built with a controller that cannot check, so the change below is a real change from
        // false to true.
        QSignalSpy changes(&updater, &SparkleUpdater::canCheckForUpdatesChanged);
        // A change on the controller reaches the updater's own signal once and updates its answer.
        factory.last->setCanCheckForUpdates(true);
        QCOMPARE(changes.count(), 1);
        QVERIFY(updater.canCheckForUpdates());

        QSignalSpy activation(&updater, &SparkleUpdater::activationRequested);
        QTest::ignoreMessage(QtInfoMsg, "checkForUpdates: starting (canCheck=yes)");
        updater.checkForUpdates();
        QCOMPARE(activation.count(), 1);
        QCOMPARE(factory.last->userChecks(), 1);
    }

    // A controller whose start fails must print one line for the failure and schedule no
    // background check, however often it is started.
    void failedStartPrintsOneLineAndSchedulesNothing()
    {
        TestScopes::BundleScope bundle(
            bundleWith({{QStringLiteral("CFBundleIdentifier"), QStringLiteral("org.varno.workshop")},
                        {QStringLiteral("SUFeedURL"), kFeed}}));
        // The start error's text is copied into the printed line, as the comparison below shows.
        FakeUpdaterFactory factory(true, QStringLiteral("The feed is not signed."));
        ConsoleCapture console;
        SparkleUpdater updater;
        updater.setBackgroundCheckDelay(10ms);
        // Two starts, yet only one printed line is expected, so a failed start is not retried.
        updater.startUpdater();
        updater.startUpdater();
        // Time passes beyond the check's delay: a check scheduled despite the
        // failure would have run by now, and nothing marks one that was not.
        QTest::qWait(100);
        QCOMPARE(console.lines(),
                 QStringList{QStringLiteral("Sparkle updater failed to start: The feed is not signed.")});
        // Zero checks after 100 ms, ten times the 10 ms delay, shows none was scheduled.
        QCOMPARE(factory.last->backgroundChecks(), 0);
    }

    // No fake factory is installed here, so the updater uses its default controller, which is made
    // but cannot check and fails to start with a message naming the feed.
    void linuxControllerSaysItCannotInstall()
    {
        TestScopes::BundleScope bundle(
            bundleWith({{QStringLiteral("CFBundleIdentifier"), QStringLiteral("org.varno.workshop")},
                        {QStringLiteral("SUFeedURL"), kFeed}}));
        ConsoleCapture console;
        SparkleUpdater updater;
        QVERIFY(updater.updaterController());
        QVERIFY(!updater.canCheckForUpdates());
        updater.startUpdater();
        // Exactly one console line: the start failure.
        QCOMPARE(console.lines().size(), 1);
        QVERIFY(console.lines().first().startsWith(QStringLiteral("Sparkle updater failed to start: ")));
        QVERIFY(console.lines().first().contains(kFeed));
    }
};

// Each test posts through a `NotificationManager` whose requests land in a
// `RecordingNotificationCenter` installed as the current centre.
class TestNotificationManager : public QObject {
    Q_OBJECT

    std::shared_ptr<RecordingNotificationCenter> m_center;

private Q_SLOTS:
    // A fresh recording centre per test, so `requests()` and `authorizationRequests()` hold only
    // this test's calls.
    void init()
    {
        m_center = std::make_shared<RecordingNotificationCenter>();
        UserNotifications::setCurrent(m_center);
        // The staged bundle gives the manager a bundle identifier; without one nothing is posted.
        MainBundle::setPathOverride(VarnoTest::stagedBundlePath());
    }

    // Removes the centre and the bundle override so no later test posts into this test's recorder.
    void cleanup()
    {
        UserNotifications::setCurrent(nullptr);
        MainBundle::setPathOverride(std::nullopt);
    }

    // Title uses the count, singular only at 1; the body names at most three applications and adds
    // "and N more" with N = count minus the names shown, when N is above zero.
    void updatesReadyTexts_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("body");

        QTest::newRow("one") << 1 << QStringList{QStringLiteral("Figma")}
                             << QStringLiteral("VARNO \u2014 1 update ready")
                             << QStringLiteral("Brusk is standing by. Figma.");
        QTest::newRow("three") << 3 << QStringList{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}
                               << QStringLiteral("VARNO \u2014 3 updates ready")
                               << QStringLiteral("Brusk is standing by. A, B, C.");
        // Five names but only three shown: 5 - 3 gives "and 2 more".
        QTest::newRow("five with five names")
            << 5
            << QStringList{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("D"),
                           QStringLiteral("E")}
            << QStringLiteral("VARNO \u2014 5 updates ready")
            << QStringLiteral("Brusk is standing by. A, B, C and 2 more.");
        // "and N more" counts the applications not named.
        QTest::newRow("four with two names") << 4 << QStringList{QStringLiteral("A"), QStringLiteral("B")}
                                             << QStringLiteral("VARNO \u2014 4 updates ready")
                                             << QStringLiteral("Brusk is standing by. A, B and 2 more.");
        QTest::newRow("three with one name")
            << 3 << QStringList{QStringLiteral("A")} << QStringLiteral("VARNO \u2014 3 updates ready")
            << QStringLiteral("Brusk is standing by. A and 2 more.");
        // Count 1 with two names: both names are shown, 1 - 2 is below zero so no "more" is added,
        // and the title still says one update.
        QTest::newRow("more names than count")
            << 1 << QStringList{QStringLiteral("A"), QStringLiteral("B")}
            << QStringLiteral("VARNO \u2014 1 update ready") << QStringLiteral("Brusk is standing by. A, B.");
    }

    void updatesReadyTexts()
    {
        QFETCH(int, count);
        QFETCH(QStringList, names);
        QFETCH(QString, title);
        QFETCH(QString, body);

        // A temporary manager is enough: the request lands in the shared recording centre.
        NotificationManager().notifyUpdates(count, names);
        QCOMPARE(m_center->requests().size(), 1);
        const UNNotificationRequest request = m_center->requests().first();
        QCOMPARE(request.content.title, title);
        QCOMPARE(request.content.body, body);
        // Every request carries the same thread and category identifiers and the default sound,
        // whatever the count.
        QCOMPARE(request.content.threadIdentifier, QStringLiteral("org.varno.updates"));
        QCOMPARE(request.content.categoryIdentifier, QStringLiteral("VARNO_UPDATES"));
        QVERIFY(request.content.defaultSound);
    }

    // Count 0 or below posts nothing; without a bundle identifier neither posting nor asking for
    // permission happens.
    void nothingIsPosted_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("withIdentifier");
        QTest::newRow("count 0") << 0 << true;
        QTest::newRow("negative count") << -2 << true;
        QTest::newRow("no bundle identifier") << 2 << false;
    }

    void nothingIsPosted()
    {
        QFETCH(int, count);
        QFETCH(bool, withIdentifier);
        QTemporaryDir dir;
        // A fake bundle with no entries has no identifier.
        if (!withIdentifier)
            MainBundle::setPathOverride(TestScopes::makeFakeBundle(dir.path(), {}));
        NotificationManager manager;
        manager.notifyUpdates(count, {QStringLiteral("A"), QStringLiteral("B")});
        manager.requestPermission();
        QVERIFY(m_center->requests().isEmpty());
        // With an identifier, permission is still asked even when the count posts nothing.
        QCOMPARE(m_center->authorizationRequests().isEmpty(), !withIdentifier);
    }

    // Identifiers are "varno-updates-" plus the clock in seconds with a fractional part; a second
    // request at the same instant is pushed one thousandth of a second later so no two match.
    void identifiersAreSecondsAndUnique()
    {
        // The fixed clock replaces the current time for the manager while this object lives.
        VarnoTest::FixedClock clock(QDateTime::fromMSecsSinceEpoch(4102444800000LL, Qt::UTC));
        NotificationManager manager;
        manager.notifyUpdates(2, {QStringLiteral("A"), QStringLiteral("B")});
        manager.notifyUpdates(2, {QStringLiteral("A"), QStringLiteral("B")});
        // 60250 ms after the first instant: 4102444860250 ms reads as 4102444860.25 seconds, with
        // trailing zeros dropped.
        clock.set(QDateTime::fromMSecsSinceEpoch(4102444860250LL, Qt::UTC));
        manager.notifyUpdates(1, {QStringLiteral("A")});
        const auto requests = m_center->requests();
        QCOMPARE(requests.size(), 3);
        // Whole seconds still keep ".0" in the identifier.
        QCOMPARE(requests[0].identifier, QStringLiteral("varno-updates-4102444800.0"));
        // The clock did not move: the second still gets its own identifier.
        QCOMPARE(requests[1].identifier, QStringLiteral("varno-updates-4102444800.001"));
        QCOMPARE(requests[2].identifier, QStringLiteral("varno-updates-4102444860.25"));
    }

    // Permission asks once for alerts, sounds and badges together, as their flags OR-ed into one
    // int.
    void permissionAsksForAlertsSoundsAndBadges()
    {
        ConsoleCapture console;
        NotificationManager manager;
        manager.requestPermission();
        QCOMPARE(m_center->authorizationRequests(),
                 QList<int>{static_cast<int>(UNAuthorizationOption::alert) | static_cast<int>(UNAuthorizationOption::sound)
                            | static_cast<int>(UNAuthorizationOption::badge)});
        // A granted request prints nothing.
        QVERIFY(console.lines().isEmpty());

        // With the recorder set to fail, the error text is printed after a fixed prefix, one line
        // per failure.
        m_center->setAuthorizationError(QStringLiteral("Notifications are not allowed for this application"));
        manager.requestPermission();
        QCOMPARE(console.lines(),
                 QStringList{QStringLiteral(
                     "Notification permission error: Notifications are not allowed for this application")});
    }

    // Points the session bus at a socket path that cannot be reached and checks that adding a
    // request returns and leaves the bus unconnected.
    void desktopCenterWithoutASessionBusDropsTheNotice()
    {
        // The scope restores the variable's previous value when it ends.
        TestScopes::EnvScope bus("DBUS_SESSION_BUS_ADDRESS", QByteArray("unix:path=/nonexistent/varno-test-bus"));
        DesktopNotificationCenter center;
        center.add(NotificationManager::updatesReadyRequest(2, {QStringLiteral("A"), QStringLiteral("B")}));
        QVERIFY(!QDBusConnection::sessionBus().isConnected());
    }

    // The desktop centre grants permission at once, with no error.
    void desktopCenterGrantsWithoutAsking()
    {
        DesktopNotificationCenter center;
        std::optional<bool> granted;
        // The callback runs before `requestAuthorization` returns, which is why `granted` can be
        // compared on the next line.
        center.requestAuthorization(1, [&granted](bool ok, std::optional<QString> error) { granted = ok && !error; });
        QCOMPARE(granted, std::optional(true));
    }
};

VARNO_TEST_CLASS(TestSparkleUpdater)
VARNO_TEST_CLASS(TestNotificationManager)
#include "tst_updater_notifications.moc"
