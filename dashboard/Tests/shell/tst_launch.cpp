/*
 * Tests the launch sequence of AppDelegate against a RecordingLaunch, which supplies the
 * delegate's environment and writes each step it is asked for into a journal. Each case sets the
 * recording's knobs (available icons, agent failure, launch-at-login wish and login-item status,
 * library size after load, bootstrap failure) and the model's flags, then builds the delegate and
 * compares the journal with an expected list of steps. Further cases attach a plain QObject as the
 * window to reach the onboarding hook and the debounced ActivationCheck. Other cases drive the
 * model's background check on a simulated engine, and run a whole first launch from the staged
 * bundle.
 */
#include "AppTestSupport.h"
#include "TestRegistry.h"

#include "engine/CLIBootstrapError.h"
#include "engine/VARNOProcess.h"
#include "platform/MainBundle.h"
#include "platform/VarnoPaths.h"

#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

using AppTest::RecordingLaunch;

// Each slot builds its own Launch, so cases share no model or delegate; process-wide settings
// changed by one case (the bundle path override and VARNO_SIM_SPEED) are put back before it
// returns.
class TestLaunchSequence : public QObject {
    Q_OBJECT

private:
    // The model is made with quiet services when the Launch is constructed; the delegate stays
    // null until start(), so the recording and the model can be configured first.
    struct Launch {
        RecordingLaunch recording;
        std::unique_ptr<AppModel> model = std::make_unique<AppModel>(AppTest::quietServices());
        std::unique_ptr<AppDelegate> delegate;

        // Call only after the recording's fields and the model's flags are set: the recording gets
        // the model pointer here and the delegate is built from recording.environment() at this
        // point.
        void start()
        {
            recording.model = model.get();
            delegate = std::make_unique<AppDelegate>(model.get(), recording.environment());
        }
        // The spy exists before the call, so a launchTaskFinished emitted synchronously is already
        // counted; otherwise it waits up to 10 seconds and returns false on timeout.
        bool runToEnd()
        {
            QSignalSpy finished(delegate.get(), &AppDelegate::launchTaskFinished);
            delegate->applicationDidFinishLaunching();
            return finished.count() == 1 || finished.wait(10000);
        }
    };

private Q_SLOTS:
    // In the rows below the icon lookup tries AppIcon, then head_icon_200x200, then
    // head_icon_100x100, stopping at the first one in icons; with icons {head_icon_200x200} the
    // journal reads image AppIcon, image head_icon_200x200, setIcon head_icon_200x200, and with no
    // icons it records all three lookups and no setIcon.
    void runsInItsOrder_data()
    {
        QTest::addColumn<QStringList>("icons");
        QTest::addColumn<bool>("agentThrows");
        QTest::addColumn<bool>("launchAtLogin");
        QTest::addColumn<int>("loginStatus");
        QTest::addColumn<bool>("onboarding");
        QTest::addColumn<bool>("bootstrapFails");
        QTest::addColumn<int>("library");
        QTest::addColumn<bool>("everScanned");
        QTest::addColumn<QStringList>("expected");

        // The journal records the model's preparing flag at each step: set while the engine is
        // bootstrapped, cleared by the time the library is loaded.
        const QString boot = QStringLiteral("bootstrap preparing=1");
        const QString load = QStringLiteral("load preparing=0");

        // With onboarding showing no startUpdater is recorded; the scan comes after the load only
        // because the library is empty (0) and has never been scanned.
        QTest::newRow("first launch: empty, never scanned, onboarding")
            << QStringList{"AppIcon"} << false << false << 0 << true << false << 0 << false
            << QStringList{"image AppIcon", "setIcon AppIcon", "launchAtLogin?", boot, "installAgent", load,
                           "scan",          "permission"};
        // With onboarding off, startUpdater comes right after the login check and before the
        // bootstrap; a library of 3 needs no scan.
        QTest::newRow("later launch with a library: load only, updater started")
            << QStringList{"head_icon_200x200"} << false << false << 0 << false << false << 3 << true
            << QStringList{"image AppIcon",
                           "image head_icon_200x200",
                           "setIcon head_icon_200x200",
                           "launchAtLogin?",
                           "startUpdater",
                           boot,
                           "installAgent",
                           load,
                           "permission"};
        // An empty library that was scanned before gets no scan either: both conditions are needed
        // for one.
        QTest::newRow("empty library scanned before: no scan")
            << QStringList{"head_icon_100x100"} << false << false << 0 << false << false << 0 << true
            << QStringList{"image AppIcon",
                           "image head_icon_200x200",
                           "image head_icon_100x100",
                           "setIcon head_icon_100x100",
                           "launchAtLogin?",
                           "startUpdater",
                           boot,
                           "installAgent",
                           load,
                           "permission"};
        QTest::newRow("library never scanned but not empty: no scan")
            << QStringList{"AppIcon", "head_icon_100x100"} << false << false << 0 << false << false << 2 << false
            << QStringList{"image AppIcon",
                           "setIcon AppIcon",
                           "launchAtLogin?",
                           "startUpdater",
                           boot,
                           "installAgent",
                           load,
                           "permission"};
        // A failed bootstrap replaces installAgent and the load with logBootstrapFailure; the
        // permission request still ends the launch.
        QTest::newRow("bootstrap fails: logged, no agent, nothing loaded, permission still asked")
            << QStringList{} << false << false << 0 << false << true << 5 << false
            << QStringList{"image AppIcon",
                           "image head_icon_200x200",
                           "image head_icon_100x100",
                           "launchAtLogin?",
                           "startUpdater",
                           boot,
                           "logBootstrapFailure",
                           "permission"};
        // The journal is that of a normal run: a throwing agent install ends neither the launch
        // nor the load.
        QTest::newRow("agent fails: the launch goes on")
            << QStringList{"AppIcon"} << true << false << 0 << true << false << 1 << true
            << QStringList{"image AppIcon", "setIcon AppIcon", "launchAtLogin?", boot, "installAgent", load,
                           "permission"};
        // loginStatus? is only asked when launch at login is wanted; a notRegistered item is
        // registered again with setLoginItem 1.
        QTest::newRow("launch at login wanted, item not registered: repaired")
            << QStringList{"AppIcon"} << false << true << int(SMAppService::Status::notRegistered) << false << false
            << 1 << true
            << QStringList{"image AppIcon",
                           "setIcon AppIcon",
                           "launchAtLogin?",
                           "loginStatus?",
                           "setLoginItem 1",
                           "startUpdater",
                           boot,
                           "installAgent",
                           load,
                           "permission"};
        QTest::newRow("launch at login wanted, item awaiting approval: repaired")
            << QStringList{"AppIcon"} << false << true << int(SMAppService::Status::requiresApproval) << false << false
            << 1 << true
            << QStringList{"image AppIcon",
                           "setIcon AppIcon",
                           "launchAtLogin?",
                           "loginStatus?",
                           "setLoginItem 1",
                           "startUpdater",
                           boot,
                           "installAgent",
                           load,
                           "permission"};
        // An enabled item is only queried: no setLoginItem follows the status.
        QTest::newRow("launch at login wanted, item enabled: left alone")
            << QStringList{"AppIcon"} << false << true << int(SMAppService::Status::enabled) << false << false << 1
            << true << QStringList{"image AppIcon",  "setIcon AppIcon",
                                   "launchAtLogin?", "loginStatus?",
                                   "startUpdater",   boot,
                                   "installAgent",   load,
                                   "permission"};
    }

    void runsInItsOrder()
    {
        QFETCH(QStringList, icons);
        QFETCH(bool, agentThrows);
        QFETCH(bool, launchAtLogin);
        QFETCH(int, loginStatus);
        QFETCH(bool, onboarding);
        QFETCH(bool, bootstrapFails);
        QFETCH(int, library);
        QFETCH(bool, everScanned);
        QFETCH(QStringList, expected);

        // All recording fields and model flags are set before start(), which hands the environment
        // to the delegate.
        Launch launch;
        launch.recording.availableIcons = icons;
        launch.recording.agentThrows = agentThrows;
        launch.recording.launchAtLogin = launchAtLogin;
        launch.recording.loginStatus = SMAppService::Status(loginStatus);
        launch.recording.libraryAfterLoad = library;
        if (bootstrapFails)
            launch.recording.bootstrapFailure = std::make_exception_ptr(CLIBootstrapError::bundledCLIMissing());
        launch.model->setShowOnboarding(onboarding);
        launch.model->setHasEverScanned(everScanned);
        launch.start();

        QVERIFY(launch.runToEnd());
        QCOMPARE(launch.recording.journal, expected);
        QVERIFY(!launch.model->isPreparing());
        // The model's error is present exactly when the bootstrap failed.
        QCOMPARE(launch.model->error().has_value(), bootstrapFails);
        // Nothing read after a failed bootstrap: the library is not known
        // to be empty once its error is acknowledged.
        QCOMPARE(LibraryStates::failed(launch.model->libraryState()), bootstrapFails);
        if (bootstrapFails)
            QVERIFY(launch.model->apps().isEmpty());
    }

    // applicationDidFinishLaunching returns while the launch task is still running; the spy is
    // made before the call so the later finish is not missed.
    void returnsBeforeTheLaunchTaskEnds()
    {
        Launch launch;
        launch.recording.libraryAfterLoad = 1;
        launch.start();
        QSignalSpy finished(launch.delegate.get(), &AppDelegate::launchTaskFinished);
        launch.delegate->applicationDidFinishLaunching();
        // The engine is still being installed: preparing, nothing loaded yet.
        QVERIFY(launch.model->isPreparing());
        QCOMPARE(launch.recording.journal.last(), QStringLiteral("bootstrap preparing=1"));
        QVERIFY(finished.wait(10000));
        QVERIFY(!launch.model->isPreparing());
        // The one app is the library size the recording reports after its load.
        QCOMPARE(launch.model->apps().size(), 1);
    }

    // realFailureLog makes the recording write the log for real, into VarnoPaths::logsDir() under
    // the temporary home.
    void bootstrapFailureIsLoggedAndBecomesTheError()
    {
        VarnoTest::TempHome home;
        Launch launch;
        launch.recording.realFailureLog = true;
        const CLIBootstrapError failure = CLIBootstrapError::migrationFailed(3, QStringLiteral("database is locked"));
        launch.recording.bootstrapFailure = std::make_exception_ptr(failure);
        launch.start();
        QVERIFY(launch.runToEnd());

        // The model's error is the failure's description itself, and nothing was loaded or
        // scanned.
        QCOMPARE(launch.model->error(), std::optional<QString>(failure.errorDescription()));
        QVERIFY(launch.model->apps().isEmpty());
        QVERIFY(!launch.model->hasEverScanned());
        const QString log = QString::fromUtf8(
            VarnoTest::readFile(VarnoPaths::logsDir() + QStringLiteral("/bootstrap.err")));
        QVERIFY2(log.contains(failure.errorDescription()), qPrintable(log));
        // The load step never ran after the failed bootstrap.
        QVERIFY(!launch.recording.journal.contains(QStringLiteral("load preparing=0")));
    }

    // No runToEnd here: the hook from attachWorkshopWindow alone starts the updater, and the first
    // setShowOnboarding(false), made before the delegate exists, records nothing.
    void updaterStartsEachTimeOnboardingEnds()
    {
        Launch launch;
        launch.model->setShowOnboarding(false);
        launch.start();
        auto window = std::make_unique<QObject>();
        launch.delegate->attachWorkshopWindow(window.get());

        launch.model->setShowOnboarding(true);
        QCOMPARE(launch.recording.journal.count(QStringLiteral("startUpdater")), 0);
        // Each change from showing to hidden records one startUpdater; showing onboarding records
        // none.
        launch.model->setShowOnboarding(false);
        QCOMPARE(launch.recording.journal.count(QStringLiteral("startUpdater")), 1);
        launch.model->setShowOnboarding(true);
        launch.model->setShowOnboarding(false);
        QCOMPARE(launch.recording.journal.count(QStringLiteral("startUpdater")), 2);

        // The hook belongs to the window: gone with it.
        window.reset();
        launch.model->setShowOnboarding(true);
        launch.model->setShowOnboarding(false);
        QCOMPARE(launch.recording.journal.count(QStringLiteral("startUpdater")), 2);
    }

    // attachWorkshopWindow returns an object that casts to ActivationCheck, with a 750 ms debounce
    // interval.
    void activationsAreDebouncedIntoOneCheck()
    {
        Launch launch;
        launch.start();
        QVERIFY(launch.runToEnd());
        auto window = std::make_unique<QObject>();
        auto *check = qobject_cast<ActivationCheck *>(launch.delegate->attachWorkshopWindow(window.get()));
        QVERIFY(check);
        QCOMPARE(check->interval(), 750);

        // Three activations inside the interval leave one pending check and no backgroundCheck
        // yet; once the pending state clears, exactly one is recorded.
        check->applicationDidBecomeActive();
        check->applicationDidBecomeActive();
        check->applicationDidBecomeActive();
        QVERIFY(check->isPending());
        QCOMPARE(launch.recording.journal.count(QStringLiteral("backgroundCheck")), 0);
        QVERIFY(VarnoTest::waitUntil([&] { return !check->isPending(); }));
        QCOMPARE(launch.recording.journal.count(QStringLiteral("backgroundCheck")), 1);
    }

    // The window shows (and the app turns active) before the launch load has
    // answered: that activation reads nothing; once the load has answered,
    // the next one checks.
    void noCheckBeforeTheLaunchLoadHasAnswered()
    {
        Launch launch;
        launch.start();
        auto window = std::make_unique<QObject>();
        auto *check = qobject_cast<ActivationCheck *>(launch.delegate->attachWorkshopWindow(window.get()));
        QVERIFY(check);
        QSignalSpy loaded(launch.delegate.get(), &AppDelegate::launchLoadFinished);
        // The debounce runs out before the launch has run at all, so launchLoadAnswered is still
        // false and the expired check records nothing.
        check->applicationDidBecomeActive();
        QVERIFY(VarnoTest::waitUntil([&] { return !check->isPending(); }));
        QVERIFY(!launch.delegate->launchLoadAnswered());
        QCOMPARE(launch.recording.journal.count(QStringLiteral("backgroundCheck")), 0);

        // The full launch emits launchLoadFinished once; only the activation after it records a
        // backgroundCheck.
        QVERIFY(launch.runToEnd());
        QCOMPARE(loaded.count(), 1);
        QVERIFY(launch.delegate->launchLoadAnswered());
        check->applicationDidBecomeActive();
        QVERIFY(VarnoTest::waitUntil([&] { return !check->isPending(); }));
        QCOMPARE(launch.recording.journal.count(QStringLiteral("backgroundCheck")), 1);
    }

    // The model's own check: with no library read yet there is no baseline,
    // so nothing is posted; after the load only newly outdated apps are.
    void backgroundCheckComparesWithTheLastLibrary()
    {
        // The engine runs for real on a simulated Mac inside a temporary home; the first scan
        // gives the check results to read.
        VarnoTest::TempHome home;
        QVERIFY(VarnoTest::prepareSimulatedMac());
        QCOMPARE(VarnoTest::runEngine({QStringLiteral("scan")}).exitCode, 0);
        QList<QPair<int, QStringList>> posted;
        {
            AppModelServices services = AppTest::quietServices();
            services.notifyUpdates = [&posted](int count, const QStringList &names) { posted.append({count, names}); };
            AppModel model(services);
            // Before any load there is no baseline: nothing is posted and the check leaves the
            // model's apps empty.
            VarnoTest::await(model.checkForBackgroundScanResults());
            QVERIFY(posted.isEmpty());
            QVERIFY(model.apps().isEmpty());

            VarnoTest::await(model.load());
            const qsizetype outdated = model.outdatedApps().size();
            QVERIFY(outdated > 0);
            // Checking the same scan results that were just loaded posts nothing, since no app is
            // newly outdated.
            VarnoTest::await(model.checkForBackgroundScanResults());
            QVERIFY(posted.isEmpty());

            // Raising one simulated app's latest version and scanning again makes exactly one more
            // app outdated.
            QCOMPARE(VarnoTest::runEngine({QStringLiteral("sim"), QStringLiteral("set-latest"),
                                           QStringLiteral("org.sim.inkwell"), QStringLiteral("9.0")})
                         .exitCode,
                     0);
            QCOMPARE(VarnoTest::runEngine({QStringLiteral("scan")}).exitCode, 0);
            VarnoTest::await(model.checkForBackgroundScanResults());
            QCOMPARE(posted.size(), 1);
            // The count is the whole outdated total while the names are only the new ones: with 3
            // apps outdated after the load, the post is (4, {"Inkwell"}).
            QCOMPARE(posted.first().first, int(outdated + 1));
            QCOMPARE(posted.first().second, QStringList{QStringLiteral("Inkwell")});
            // Seal enrichment started by the load is waited for before the model and the temporary
            // home go out of scope.
            VarnoTest::waitUntil([&] { return !model.isEnrichingSeals(); });
        }
    }

    void noCheckOnceTheWindowIsClosed()
    {
        Launch launch;
        launch.start();
        auto window = std::make_unique<QObject>();
        auto *check = qobject_cast<ActivationCheck *>(launch.delegate->attachWorkshopWindow(window.get()));
        QVERIFY(check);
        check->applicationDidBecomeActive();
        // After this only the journal is read; the check is not touched again once its window is
        // gone.
        window.reset();
        // Time passes beyond the debounce: the check must not run for a
        // window that is gone, and nothing marks one that does not.
        QTest::qWait(AppDelegate::activationDebounceMs + 250);
        QCOMPARE(launch.recording.journal.count(QStringLiteral("backgroundCheck")), 0);
    }

    // The whole launch on the engine stand-in shipped in the bundle: a fresh
    // home gets the engine installed, the library loaded and a first scan.
    void firstLaunchOnTheEngineStandIn()
    {
        VarnoTest::TempHome home;
        // The previous value is kept so it can be put back; isNull later tells an unset variable
        // from an empty one.
        const QByteArray previousSpeed = qgetenv("VARNO_SIM_SPEED");
        qputenv("VARNO_SIM_SPEED", "0");
        // The bundle path points at the staged bundle, and VARNOProcess's cached values are reset
        // so they are worked out again from the override; both are undone after the block.
        MainBundle::setPathOverride(VarnoTest::stagedBundlePath());
        VARNOProcess::resetCachedValuesForTesting();

        {
            RecordingLaunch recording;
            LaunchEnvironment environment = recording.environment();
            // These four hooks are left empty; the checks below then require that the engine
            // really is installed as ~/.varno/varno.py and the library really is loaded and
            // scanned.
            environment.bootstrapEngine = {};
            environment.logBootstrapFailure = {};
            environment.load = {};
            environment.scan = {};
            AppModel model(AppTest::quietServices());
            AppDelegate delegate(&model, environment);
            QSignalSpy finished(&delegate, &AppDelegate::launchTaskFinished);
            delegate.applicationDidFinishLaunching();
            // A real install and first scan can take far longer than the recorded launches, hence
            // the 180-second wait.
            QVERIFY(finished.wait(180000));

            QVERIFY2(!model.error(), qPrintable(model.error().value_or(QString())));
            QVERIFY(QFileInfo::exists(QDir::home().filePath(".varno/varno.py")));
            QVERIFY(!model.apps().isEmpty());
            QVERIFY(model.hasEverScanned());
            QVERIFY(model.lastScanDate().has_value());
            QVERIFY(!model.outdatedApps().isEmpty());
            QVERIFY(recording.journal.endsWith(QStringLiteral("permission")));
            // Work the load started in the background ends before the home goes.
            VarnoTest::waitUntil([&] {
                return !model.isEnrichingSeals() && !model.isCheckingOpenCore() && !model.isCheckingMacOSUpdate()
                    && !model.isCheckingMechanismHealth();
            });
        }

        MainBundle::setPathOverride(std::nullopt);
        VARNOProcess::resetCachedValuesForTesting();
        // An unset variable is removed again rather than set to an empty value.
        if (previousSpeed.isNull())
            qunsetenv("VARNO_SIM_SPEED");
        else
            qputenv("VARNO_SIM_SPEED", previousSpeed);
    }

    // sharedModel returns a non-null model and the same pointer on each call.
    void sharedModelIsMadeOnce()
    {
        AppModel *first = AppDelegate::sharedModel();
        QVERIFY(first);
        QCOMPARE(AppDelegate::sharedModel(), first);
    }
};

VARNO_TEST_CLASS(TestLaunchSequence)
#include "tst_launch.moc"
