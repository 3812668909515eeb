/*
 * Qt Test suites that drive the app model's adopt, quit-and-update, defer-to-quit and reopen flows
 * against a simulated engine, a fake process table and real files on disk. Each test class builds
 * a fresh fixture or model, calls the model's asynchronous methods through VarnoTest::await, then
 * checks the per-app update state, the model's error text, the engine journal of command lines and
 * the paths the model asked to open. Two scope helpers swap in short quit timing and a fake
 * running-applications backend for a single test, and restore both when the test function returns.
 * The last class replaces the engine with a shell script and uses the desktop workspace, so a
 * reopened bundle's executable really runs and leaves a marker file.
 */
#include "ModelFixture.h"
#include "TestRegistry.h"

#include "model/QuitAndUpdateFlow.h"
#include "platform/MainBundle.h"
#include "platform/RunningApplications.h"
#include "platform/VarnoPaths.h"
#include "platform/Workspace.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QProcess>
#include <QTest>
#include <QThread>

using namespace std::chrono_literals;

namespace {

// Short waits for an app to quit, restored afterwards.
struct QuickQuitTiming {
    QuitAndUpdateFlow::Timing saved = QuitAndUpdateFlow::timing();
    // Two short durations keep tests whose app never quits from waiting long; the destructor puts
    // the saved values back.
    QuickQuitTiming() { QuitAndUpdateFlow::setTimingForTesting({20ms, 300ms}); }
    // Runs even when a QVERIFY returns early from the test function, so a failing test cannot
    // leave the short timing in place for later tests.
    ~QuickQuitTiming() { QuitAndUpdateFlow::setTimingForTesting(saved); }
};

// Installs one shared fake as the global RunningApplications backend for as long as the scope
// lives; tests read back terminateRequests and listingThreads from the same fake to see what the
// flow asked for.
struct FakeRunningScope {
    std::shared_ptr<FakeRunningApplications> fake = std::make_shared<FakeRunningApplications>();
    FakeRunningScope() { RunningApplications::setBackend(fake); }
    // Clears the backend on exit so no later test sees this fake's instances.
    ~FakeRunningScope() { RunningApplications::setBackend(nullptr); }

    // An instance whose executable lies inside the app's bundle.
    RunningApplication addInside(const AppRecord &app, bool agrees = true, bool quits = true, bool endsWhenListed = false)
    {
        // The canonical bundle path is used so the executable lies under the same resolved path
        // the flow compares against, e.g. a record at ~/Applications/Kettle.app gives
        // <resolved>/Contents/MacOS/Kettle; install_path must hold a value.
        const QString executable = QFileInfo(*app.install_path).canonicalFilePath() + QStringLiteral("/Contents/MacOS/")
            + app.app_name;
        // agrees=false makes the instance refuse to quit, quits=false makes it never end,
        // endsWhenListed=true makes it vanish after being listed but before the terminate request.
        return fake->addInstance(app.bundle_id, agrees, quits, executable, endsWhenListed);
    }
};

} // namespace

// Covers adopting an app into Homebrew Cask: the dry-run preview, refusals decided before the
// engine runs, success, and failure; setKnobs rules make one engine command fail or run slowly.
class TestAdoption : public QObject {
    Q_OBJECT

    std::unique_ptr<ModelFixture> f;

    // Returns a copy of the model's current record, so calling it again after an action sees
    // reloaded fields, as the update_mechanism check in adoptionPutsTheAppUnderHomebrew relies on.
    AppRecord app(const char *id) const { return *f->app(QString::fromLatin1(id)); }

private Q_SLOTS:
    void init()
    {
        f = std::make_unique<ModelFixture>();
        QVERIFY(f->ready);
        // A scan fills the model's records; every test looks apps up by bundle id afterwards.
        VarnoTest::await(f->model->scan());
    }
    // Drops the fixture after each test; init builds a new one for the next.
    void cleanup() { f.reset(); }

    void previewComesFromTheDryRun()
    {
        // The preview runs the engine's adopt with --dry-run and --json under the app's display
        // name, preceded by the contract-version pair that the journal shows on the call.
        const auto preview = VarnoTest::await(f->model->loadAdoptPreview(app("org.sim.handmade")));
        QVERIFY(preview);
        QVERIFY(preview->match_found);
        QVERIFY(preview->cask_token && !preview->cask_token->isEmpty());
        // A preview is not a fix, so the model's fixing flag must stay off.
        QVERIFY(!f->model->isFixing());
        QVERIFY(engineJournal().contains(
            "[\"--engine-contract-version\", \"1\", \"adopt\", \"--dry-run\", \"--json\", \"Handmade Paint\"]"));
    }

    void previewFailureIsShown()
    {
        // The rule makes adopt exit 1 with that stderr; the shown message joins a lead-in, a
        // generic engine message, the stderr and the exit code, which is set off by a non-breaking
        // space.
        QVERIFY(f->setKnobs("{\"rules\":[{\"command\":\"adopt\",\"exit\":1,\"stderr\":\"Catalog offline.\"}]}"));
        // A failed preview yields an empty result and sets the model-wide error rather than a
        // per-app state.
        QVERIFY(!VarnoTest::await(f->model->loadAdoptPreview(app("org.sim.handmade"))));
        QCOMPARE(f->model->error().value_or(QString()),
                 QStringLiteral(
                     "Brusk couldn't check the Homebrew Cask catalog: Something went wrong running VARNO. Catalog offline. (exit\u00A01)"));
        QVERIFY(!f->model->isFixing());
    }

    void refusalsComeFirst()
    {
        const AppRecord handmade = app("org.sim.handmade");
        // The third argument marks the app as unsigned; with unsigned adoption not allowed in
        // settings the outcome is a refusal with the settings text.
        QCOMPARE(VarnoTest::await(f->model->confirmAdopt(handmade, std::nullopt, true)),
                 AdoptOutcome::refused(
                     QStringLiteral("Adopting unsigned apps is turned off in Settings — Brusk won't override that.")));
        // Slowing scan keeps the model busy while the next adopt and preview calls are made.
        QVERIFY(f->setKnobs("{\"rules\":[{\"command\":\"scan\",\"delay\":1.0}]}"));
        auto scanning = f->model->scan();
        QCOMPARE(VarnoTest::await(f->model->confirmAdopt(handmade, std::nullopt, true)).text(),
                 QStringLiteral(
                     "Brusk can't adopt right now — a scan, update, or fix is already running. Give it a moment and try again."));
        // A preview is also refused while busy, yielding an empty result.
        QVERIFY(!VarnoTest::await(f->model->loadAdoptPreview(handmade)));
        VarnoTest::await(std::move(scanning));
        QVERIFY(!f->model->updateProgress().contains(handmade.bundle_id));
        QVERIFY(!engineJournal().contains("\"--approved\", \"Handmade Paint\""));
    }

    void adoptionPutsTheAppUnderHomebrew()
    {
        const AppRecord handmade = app("org.sim.handmade");
        const auto preview = VarnoTest::await(f->model->loadAdoptPreview(handmade));
        QVERIFY(preview && preview->cask_token);
        // The token from the preview is passed back so the engine adopts that exact cask.
        const AdoptOutcome outcome = VarnoTest::await(f->model->confirmAdopt(handmade, preview->cask_token, false));
        QCOMPARE(outcome, AdoptOutcome::success());
        QCOMPARE(f->model->updateState(handmade.bundle_id), UpdateState::done());
        QCOMPARE(app("org.sim.handmade").update_mechanism.value_or(QString()), QStringLiteral("cask"));
        // Expected journal fragment ends with --cask and the preview's token as the last argument.
        QVERIFY(engineJournal().contains("\"adopt\", \"--approved\", \"Handmade Paint\", \"--cask\", \""
                                         + preview->cask_token->toUtf8() + "\"]"));
    }

    void unsignedAdoptionPassesTheFlagWhenAllowed()
    {
        f->model->setAllowUnsignedAdopt(true);
        const AppRecord roughcut = app("org.sim.roughcut");
        // With no token the --cask pair is left out, so --allow-unsigned is the final argument.
        VarnoTest::await(f->model->confirmAdopt(roughcut, std::nullopt, true));
        QVERIFY(engineJournal().contains("\"adopt\", \"--approved\", \"Roughcut\", \"--allow-unsigned\"]"));
    }

    void failedAdoptionIsReportedOnTheApp()
    {
        // The rule fails the real (approved) adopt, not a preview.
        QVERIFY(f->setKnobs("{\"rules\":[{\"command\":\"adopt\",\"exit\":1,\"stderr\":\"sudo is required.\"}]}"));
        const AppRecord handmade = app("org.sim.handmade");
        const AdoptOutcome outcome = VarnoTest::await(f->model->confirmAdopt(handmade, std::nullopt, false));
        const QString text = QStringLiteral(
            "Adopt didn't take: Something went wrong running VARNO. sudo is required. (exit\u00A01)");
        QCOMPARE(outcome, AdoptOutcome::failed(text));
        QCOMPARE(f->model->updateState(handmade.bundle_id), UpdateState::failed(text));
        // Unlike a failed preview, a failed adopt is reported on the app's row and leaves the
        // model-wide error empty.
        QVERIFY(!f->model->error());
    }
};

// Covers quitting a running app, updating it through the engine and reopening it, plus the checks
// that decide which paths and processes may be touched at all.
class TestQuitAndUpdate : public QObject {
    Q_OBJECT

    std::unique_ptr<ModelFixture> f;
    // Paths the model asked to open, in order; cleared in init and appended by the hook set in
    // rebuildModelRecordingOpens.
    QStringList opened;

    AppRecord app(const char *id) const { return *f->app(QString::fromLatin1(id)); }

    // Replaces the fixture's model with one whose openApplication only records the path, so no
    // test here launches anything.
    void rebuildModelRecordingOpens()
    {
        AppModelServices services = f->fakes.services();
        services.openApplication = [this](const QString &path) { opened.append(path); };
        f->model = std::make_unique<AppModel>(services);
        // Loading reads the results written by scanDirectly in init, which is why init expects 25
        // records right after.
        VarnoTest::await(f->model->load());
    }

private Q_SLOTS:
    void init()
    {
        opened.clear();
        f = std::make_unique<ModelFixture>();
        QVERIFY(f->ready);
        QVERIFY(f->scanDirectly());
        rebuildModelRecordingOpens();
        QCOMPARE(f->model->apps().size(), 25);
    }
    void cleanup() { f.reset(); }

    void refusalEndsAtOnce()
    {
        FakeRunningScope running;
        const AppRecord kettle = app("org.sim.kettle");
        // The instance refuses the quit request, which should stop the flow before any update.
        running.addInside(kettle, /*agrees*/ false);
        VarnoTest::await(f->model->quitAndUpdate(kettle));
        QCOMPARE(f->model->updateState(kettle.bundle_id),
                 UpdateState::quitDenied(QStringLiteral("Brusk couldn't quit Kettle — save your work and try again.")));
        // No approved command reaches the engine when the quit is refused.
        QVERIFY(!engineJournal().contains("\"--approved\""));
        QVERIFY(!f->model->isFixing());
    }

    void appThatQuitsIsUpdatedAndReopened()
    {
        FakeRunningScope running;
        const AppRecord kettle = app("org.sim.kettle");
        running.addInside(kettle, true, true);
        VarnoTest::await(f->model->quitAndUpdate(kettle));
        QCOMPARE(f->model->updateState(kettle.bundle_id), UpdateState::done());
        // Exactly one terminate request goes to the one instance inside the bundle.
        QCOMPARE(running.fake->terminateRequests().size(), 1);
        // Only an app that was asked to quit is reopened, once, at its install path.
        QCOMPARE(opened, QStringList({*kettle.install_path}));
        // The update is limited to this bundle id with --only and carries --approved.
        QVERIFY(engineJournal().contains("\"update\", \"--only\", \"org.sim.kettle\", \"--approved\"]"));
    }

    void appThatNeverQuitsIsNotUpdated()
    {
        // Declared before the running scope, so the short timing outlives the fake and the wait
        // for an exit that never comes ends quickly.
        QuickQuitTiming quick;
        FakeRunningScope running;
        const AppRecord kettle = app("org.sim.kettle");
        running.addInside(kettle, true, /*quits*/ false);
        VarnoTest::await(f->model->quitAndUpdate(kettle));
        QCOMPARE(f->model->updateState(kettle.bundle_id).kind(), UpdateState::Kind::quitDenied);
        QVERIFY(!engineJournal().contains("\"--approved\""));
        QVERIFY(opened.isEmpty());
    }

    void appNotRunningIsUpdatedWithoutReopening()
    {
        FakeRunningScope running;
        const AppRecord kettle = app("org.sim.kettle");
        // With nothing running nothing is asked to quit, so the update runs straight away and
        // nothing is reopened.
        VarnoTest::await(f->model->quitAndUpdate(kettle));
        QCOMPARE(f->model->updateState(kettle.bundle_id), UpdateState::done());
        QVERIFY(opened.isEmpty());
    }

    void engineBusyIsSkippedButTheAppIsReopened()
    {
        FakeRunningScope running;
        const AppRecord kettle = app("org.sim.kettle");
        running.addInside(kettle);
        // An update exit code of 75 is reported as the engine already running: the row is marked
        // skipped with the model's shared text.
        QVERIFY(f->setKnobs("{\"rules\":[{\"command\":\"update\",\"exit\":75}]}"));
        VarnoTest::await(f->model->quitAndUpdate(kettle));
        QCOMPARE(f->model->updateState(kettle.bundle_id), UpdateState::skipped(AppModel::alreadyRunningText));
        // The app was quit before the update was skipped, so it is still reopened.
        QCOMPARE(opened.size(), 1);
    }

    // No instance is running here, so the failure comes from the update alone.
    void updateThatDidNotLandSaysSo()
    {
        FakeRunningScope running;
        QVERIFY(f->setKnobs("{\"rules\":[{\"command\":\"update\",\"exit\":1,\"stderr\":\"x\"}]}"));
        const AppRecord kettle = app("org.sim.kettle");
        VarnoTest::await(f->model->quitAndUpdate(kettle));
        // The row points to a fix command for this bundle id instead of showing the engine's
        // stderr.
        QCOMPARE(f->model->updateState(kettle.bundle_id),
                 UpdateState::failed(QStringLiteral(
                     "The update didn't land. Run \u201cvarno fix 'org.sim.kettle'\u201d in Terminal for details.")));
    }

    // Each row names an install path that must not yield a quittable bundle, and an executable the
    // fake reports as running under kettle's id; it would receive a terminate request if the path
    // were accepted.
    void unsafeInstallPathsAreRefused_data()
    {
        QTest::addColumn<QString>("installPath"); // "~" stands for the home folder
        QTest::addColumn<QString>("victim");      // an executable the fake runs there
        QTest::newRow("a system folder") << QStringLiteral("/usr") << QStringLiteral("/usr/bin/make");
        QTest::newRow("the root") << QStringLiteral("/") << QStringLiteral("/usr/bin/bash");
        QTest::newRow("the home folder") << QStringLiteral("~") << QStringLiteral("~/bin/tool");
        QTest::newRow("above the bundle")
            << QStringLiteral("~/Library") << QStringLiteral("~/Library/Tool.app/Contents/MacOS/Tool");
        QTest::newRow("dot dot out of a bundle")
            << QStringLiteral("~/Library/Tool.app/..") << QStringLiteral("~/Library/Tool.app/Contents/MacOS/Tool");
        QTest::newRow("a link named .app to a system folder")
            << QStringLiteral("~/Evil.app") << QStringLiteral("/usr/bin/make");
        QTest::newRow("a file named .app") << QStringLiteral("~/File.app") << QStringLiteral("~/File.app/x");
        QTest::newRow("a bundle that is not there")
            << QStringLiteral("~/Gone.app") << QStringLiteral("~/Gone.app/Contents/MacOS/Gone");
        QTest::newRow("a bare .app") << QStringLiteral("~/.app") << QStringLiteral("~/.app/Contents/MacOS/x");
        QTest::newRow("a relative path") << QStringLiteral("Tool.app") << QStringLiteral("Tool.app/Contents/MacOS/Tool");
        QTest::newRow("none") << QString() << QStringLiteral("/usr/bin/make");
    }

    void unsafeInstallPathsAreRefused()
    {
        QFETCH(QString, installPath);
        QFETCH(QString, victim);
        const QString home = QDir::homePath();
        installPath.replace(QLatin1Char('~'), home);
        victim.replace(QLatin1Char('~'), home);
        // Creates a real Tool.app under Library so the "above the bundle" and "dot dot" rows point
        // at folders that exist.
        QDir().mkpath(home + QStringLiteral("/Library/Tool.app/Contents/MacOS"));
        QDir().mkpath(home + QStringLiteral("/.app"));
        QVERIFY(VarnoTest::writeFile(home + QStringLiteral("/File.app"), "not a folder"));
        // The result is ignored because the link may already exist from an earlier row, and
        // QFile::link fails when the new name exists.
        QFile::link(QStringLiteral("/usr"), home + QStringLiteral("/Evil.app"));

        FakeRunningScope running;
        running.fake->addInstance(QStringLiteral("org.sim.kettle"), true, true, victim);
        AppRecord kettle = app("org.sim.kettle");
        kettle.install_path = installPath.isNull() ? std::nullopt : std::optional(installPath);
        // The static check is asserted directly first, so a failure here is told apart from
        // anything the flow does.
        QCOMPARE(QuitAndUpdateFlow::quittableBundle(kettle.install_path), std::nullopt);
        VarnoTest::await(f->model->quitAndUpdate(kettle));
        // The refusal text is built from the app's name and stored as a failed state on the row.
        QCOMPARE(f->model->updateState(kettle.bundle_id),
                 UpdateState::failed(AppModel::unsafeInstallPathText(QStringLiteral("Kettle"))));
        QVERIFY(running.fake->terminateRequests().isEmpty());
        // No listing happened, so the path is rejected before the process table is read.
        QVERIFY(running.fake->listingThreads().isEmpty());
        QVERIFY(!engineJournal().contains("\"--approved\""));
        QVERIFY(opened.isEmpty());
        QVERIFY(!f->model->isFixing());
    }

    // quittableBundle resolves links and a trailing slash to the canonical bundle path, and
    // rejects this program's own bundle and any folder containing it.
    void aBundleIsQuittableByItsResolvedPath()
    {
        const AppRecord kettle = app("org.sim.kettle");
        const QString canonical = QFileInfo(*kettle.install_path).canonicalFilePath();
        QCOMPARE(QuitAndUpdateFlow::quittableBundle(kettle.install_path), std::optional(canonical));
        QCOMPARE(QuitAndUpdateFlow::quittableBundle(*kettle.install_path + QStringLiteral("/")),
                 std::optional(canonical));
        // A link named like a bundle that leads to one is that bundle.
        const QString link = QDir::homePath() + QStringLiteral("/Kettle Link.app");
        QVERIFY(QFile::link(canonical, link));
        // A symlink named like a bundle that resolves to a real bundle yields the target's
        // canonical path.
        QCOMPARE(QuitAndUpdateFlow::quittableBundle(link), std::optional(canonical));
        // The bundle of this app, or a folder above it, never is.
        const std::optional<QString> savedBundle = MainBundle::path();
        const QString outer = QDir::homePath() + QStringLiteral("/Outer.app");
        QVERIFY(QDir().mkpath(outer + QStringLiteral("/VARNO.app/Contents")));
        // Pretends this program's bundle is nested inside Outer.app.
        MainBundle::setPathOverride(outer + QStringLiteral("/VARNO.app"));
        const auto ownBundle = QuitAndUpdateFlow::quittableBundle(outer + QStringLiteral("/VARNO.app"));
        const auto aboveIt = QuitAndUpdateFlow::quittableBundle(outer);
        // Restored before the comparisons, since a failing QCOMPARE returns at once and would
        // leave the override in place for later tests.
        MainBundle::setPathOverride(savedBundle);
        QCOMPARE(ownBundle, std::nullopt);
        QCOMPARE(aboveIt, std::nullopt);
        // With the override gone Outer.app is accepted, showing the rejections above came only
        // from containing this program's bundle.
        QVERIFY(QuitAndUpdateFlow::quittableBundle(outer));
    }

    void onlyProcessesInsideTheBundleAreAsked()
    {
        FakeRunningScope running;
        const AppRecord kettle = app("org.sim.kettle");
        const RunningApplication inside = running.addInside(kettle);
        // Another process of the same id elsewhere, and one beside the bundle.
        running.fake->addInstance(kettle.bundle_id, true, true, QStringLiteral("/opt/Kettle.app/Contents/MacOS/Kettle"));
        running.fake->addInstance(kettle.bundle_id, true, true,
                                  QFileInfo(*kettle.install_path).canonicalPath() + QStringLiteral("/KettleHelper"));
        VarnoTest::await(f->model->quitAndUpdate(kettle));
        QCOMPARE(f->model->updateState(kettle.bundle_id), UpdateState::done());
        // Only the instance inside the bundle gets a terminate request.
        QCOMPARE(running.fake->terminateRequests(), QList<qint64>{inside.pid});
        // The process table was read on worker threads, never on this one.
        const QList<Qt::HANDLE> threads = running.fake->listingThreads();
        QVERIFY(!threads.isEmpty());
        // The fake records which thread listed processes; none may be the test's thread, where the
        // model runs.
        QVERIFY(!threads.contains(QThread::currentThreadId()));
    }

    void anInstanceThatEndsByItselfCountsAsQuit()
    {
        // It is listed, then exits before the request reaches it: no refusal.
        FakeRunningScope running;
        const AppRecord kettle = app("org.sim.kettle");
        running.addInside(kettle, true, true, /*endsWhenListed*/ true);
        VarnoTest::await(f->model->quitAndUpdate(kettle));
        QCOMPARE(f->model->updateState(kettle.bundle_id), UpdateState::done());
        QVERIFY(engineJournal().contains("\"update\", \"--only\", \"org.sim.kettle\", \"--approved\"]"));
        // Nothing was asked to quit, so there is nothing to reopen, yet the update still runs.
        QVERIFY(opened.isEmpty()); // it was not asked, so it is not reopened
    }

    void oneOfTwoEndingByItselfStillAsksTheOther()
    {
        FakeRunningScope running;
        const AppRecord kettle = app("org.sim.kettle");
        running.addInside(kettle, true, true, /*endsWhenListed*/ true);
        const RunningApplication second = running.addInside(kettle);
        VarnoTest::await(f->model->quitAndUpdate(kettle));
        QCOMPARE(f->model->updateState(kettle.bundle_id), UpdateState::done());
        // The instance that vanished on its own does not stop the request to the one still
        // running.
        QVERIFY(running.fake->terminateRequests().contains(second.pid));
        // One instance was asked and quit, so the app is reopened once.
        QCOMPARE(opened.size(), 1);
    }

    void realRunningAppsQuitOrRefuse_data()
    {
        QTest::addColumn<bool>("refuses");
        QTest::newRow("quits on request") << false;
        QTest::newRow("ignores the request") << true;
    }

    // No fake backend here: the flow reads the real process table.
    void realRunningAppsQuitOrRefuse()
    {
        // A simulated app runs as a real process inside its bundle; the model
        // finds it in the process table and asks it to quit with SIGTERM.
        QFETCH(bool, refuses);
        // Keeps the refusing row's wait for an exit that never comes short.
        QuickQuitTiming quick;
        QProcess appProcess;
        QStringList args = {VarnoPaths::engineScript(), QStringLiteral("sim"), QStringLiteral("run-app"),
                            QStringLiteral("org.sim.kettle")};
        if (refuses)
            args.append(QStringLiteral("--refuse-quit"));
        appProcess.start(QStringLiteral("/usr/bin/python3"), args);
        QVERIFY(appProcess.waitForStarted());
        const AppRecord kettle = app("org.sim.kettle");
        // The app says "running" once its signal handling is set up.
        QVERIFY(VarnoTest::waitUntil([&] { return appProcess.canReadLine() || appProcess.state() != QProcess::Running; },
                                     10s));
        QVERIFY(appProcess.readLine().startsWith("running org.sim.kettle"));
        // Confirms the real lookup finds the process inside the bundle before the flow runs.
        QVERIFY(!RunningApplications::withBundleIdentifier(kettle.bundle_id, kettle.install_path).isEmpty());
        VarnoTest::await(f->model->quitAndUpdate(kettle));
        if (refuses) {
            QCOMPARE(f->model->updateState(kettle.bundle_id).kind(), UpdateState::Kind::quitDenied);
            QCOMPARE(appProcess.state(), QProcess::Running);
            // The refusing process ignores the quit request, so it is killed here.
            appProcess.kill();
        } else {
            QCOMPARE(f->model->updateState(kettle.bundle_id), UpdateState::done());
            // QTRY_COMPARE polls, since the process may end shortly after the flow returns.
            QTRY_COMPARE(appProcess.state(), QProcess::NotRunning);
        }
        // Waits up to 5000 ms for the process to end before QProcess goes out of scope.
        appProcess.waitForFinished(5000);
    }

    // An id that reads as an option is refused before anything is asked to
    // quit or started, and the row offers no command to run for it.
    void optionLikeBundleIdsAreRefusedFirst_data()
    {
        QTest::addColumn<QString>("bundleId");
        QTest::newRow("double dash") << QStringLiteral("--dash");
        QTest::newRow("single dash") << QStringLiteral("-x");
    }

    void optionLikeBundleIdsAreRefusedFirst()
    {
        QFETCH(QString, bundleId);
        FakeRunningScope running;
        AppRecord kettle = app("org.sim.kettle");
        // Only the id changes; the install path and the running instance stay those of kettle, so
        // only the id check can reject it.
        kettle.bundle_id = bundleId;
        running.addInside(kettle);
        VarnoTest::await(f->model->quitAndUpdate(kettle));
        const UpdateState state = f->model->updateState(bundleId);
        QCOMPARE(state.kind(), UpdateState::Kind::failed);
        // The row's text is the argument error for the id, the same one the engine argument check
        // produces.
        QCOMPARE(state.text(), EngineArgumentError(QStringLiteral("bundle id"), bundleId).errorDescription());
        // No “varno …” command is offered for an id that would read as an option; the text is
        // printed if this fails.
        QVERIFY2(!state.text().contains(QStringLiteral("\u201cvarno")), qPrintable(state.text()));
        QVERIFY(running.fake->terminateRequests().isEmpty());
        QVERIFY(running.fake->listingThreads().isEmpty());
        QVERIFY(!engineJournal().contains("\"--approved\""));
        QVERIFY(opened.isEmpty());
        QVERIFY(!f->model->isFixing());
    }

    void deferToQuitArmsTheEngine()
    {
        const AppRecord kettle = app("org.sim.kettle");
        // Deferring asks the engine to update the app when it next quits, via the mode command
        // with --on-quit.
        VarnoTest::await(f->model->deferUpdateToQuit(kettle));
        QCOMPARE(f->model->updateState(kettle.bundle_id),
                 UpdateState::skipped(QStringLiteral("Brusk will update it after you quit it")));
        QVERIFY(engineJournal().contains("\"mode\", \"org.sim.kettle\", \"--on-quit\"]"));

        // The rule applies only to later mode calls, so the first deferral above was unaffected.
        QVERIFY(f->setKnobs("{\"rules\":[{\"command\":\"mode\",\"exit\":1,\"stderr\":\"No.\"}]}"));
        const AppRecord quarry = app("org.sim.quarry");
        VarnoTest::await(f->model->deferUpdateToQuit(quarry));
        // A failed deferral sets the model-wide error, whose text uses a typographic apostrophe.
        QCOMPARE(f->model->error().value_or(QString()),
                 QStringLiteral("Couldn’t arm update-on-quit: Something went wrong running VARNO. No. (exit\u00A01)"));
        // The failed deferral leaves no progress entry for the app.
        QVERIFY(!f->model->updateProgress().contains(quarry.bundle_id));
    }
};

// After quit-and-update only the application bundle that was asked to quit
// is opened again, through the executable its Info.plist names, and only
// while it still passes the check it passed before: never what the record
// reloaded after the update names. A shell engine lists one app and, when it
// updates it, changes what the next list says and, in some rows, the disk.
class TestQuitAndUpdateReopening : public QObject {
    Q_OBJECT

    // <bundle>/Contents/MacOS/<name> is a script that leaves a marker file
    // ~/ran-<name> when it runs.
    static QString makeBundle(const QString &folder, const QString &name)
    {
        // The path returned is built as given, not resolved; callers resolve it when comparing.
        const QString bundle = folder + QLatin1Char('/') + name + QStringLiteral(".app");
        const QString executable = bundle + QStringLiteral("/Contents/MacOS/") + name;
        VarnoTest::writeFile(executable, "#!/bin/sh\ntouch \"$HOME/ran-" + name.toUtf8() + "\"\n");
        // Owner read, write and execute only, so the script can be launched by the workspace.
        QFile::setPermissions(executable, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // Info.plist names the executable, which is how the workspace finds what to run inside the
        // bundle.
        VarnoTest::writeFile(bundle + QStringLiteral("/Contents/Info.plist"),
                             "<plist version=\"1.0\"><dict><key>CFBundleExecutable</key><string>" + name.toUtf8()
                                 + "</string></dict></plist>");
        return bundle;
    }

    // One-record JSON array in compact form, as the scripted engine's list prints it; install_path
    // is left out when absent, which is how the "" row lists the app with no path.
    static QByteArray listJson(const std::optional<QString> &installPath, const char *version)
    {
        QJsonObject record{{QStringLiteral("bundle_id"), QStringLiteral("org.example.kettle")},
                           {QStringLiteral("app_name"), QStringLiteral("Kettle")},
                           {QStringLiteral("current_version"), QString::fromLatin1(version)},
                           {QStringLiteral("latest_version"), QStringLiteral("2.0")}};
        if (installPath)
            record.insert(QStringLiteral("install_path"), *installPath);
        return QJsonDocument(QJsonArray{record}).toJson(QJsonDocument::Compact);
    }

private Q_SLOTS:
    // Rows where only the list after the update changes expect the original bundle to be reopened;
    // rows whose update command changes the disk expect nothing to be opened.
    void onlyTheBundleAskedToQuitIsReopened_data()
    {
        // "~" stands for the home folder; "-" in listedAfter: the app is no
        // longer listed, "" it is listed without an install path.
        QTest::addColumn<QString>("listedAfter");
        QTest::addColumn<QByteArray>("updateDoes"); // shell, run by the engine's update
        QTest::addColumn<bool>("reopened");
        QTest::newRow("the record now names an executable script") << "~/not-an-app.sh" << QByteArray() << true;
        QTest::newRow("the record now names another bundle") << "~/Applications/Other.app" << QByteArray() << true;
        QTest::newRow("the record has no install path") << "" << QByteArray() << true;
        QTest::newRow("the app is no longer listed") << "-" << QByteArray() << true;
        QTest::newRow("the bundle became a link to a system folder")
            << "~/Applications/Kettle.app"
            << QByteArray("rm -rf \"$HOME/Applications/Kettle.app\"; ln -s /usr \"$HOME/Applications/Kettle.app\"")
            << false;
        QTest::newRow("the bundle became a link to another bundle")
            << "~/Applications/Kettle.app"
            << QByteArray(
                   "rm -rf \"$HOME/Applications/Kettle.app\"; ln -s \"$HOME/Applications/Other.app\" \"$HOME/Applications/Kettle.app\"")
            << false;
        QTest::newRow("the bundle is gone")
            << "~/not-an-app.sh" << QByteArray("rm -rf \"$HOME/Applications/Kettle.app\"") << false;
    }

    void onlyTheBundleAskedToQuitIsReopened()
    {
        QFETCH(QString, listedAfter);
        QFETCH(QByteArray, updateDoes);
        QFETCH(bool, reopened);
        VarnoTest::TempHome home;
        // Cached values from earlier tests must not survive the switch to a temporary home.
        VARNOProcess::resetCachedValuesForTesting();
        VarnoTest::ShellInterpreter shell;
        Workspace::setShared(nullptr); // the desktop's: what it opens really runs
        const QString kettleBundle = makeBundle(home.mkpath(QStringLiteral("Applications")), QStringLiteral("Kettle"));
        makeBundle(home.filePath(QStringLiteral("Applications")), QStringLiteral("Other"));
        const QString script = home.filePath(QStringLiteral("not-an-app.sh"));
        QVERIFY(VarnoTest::writeFile(script, "#!/bin/sh\ntouch \"$HOME/ran-script\"\n"));
        QFile::setPermissions(script, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

        listedAfter.replace(QLatin1Char('~'), home.path());
        QVERIFY(VarnoTest::writeFile(home.filePath(QStringLiteral("list.json")), listJson(kettleBundle, "1.0")));
        // "-" gives an empty list, "" a record without install_path, anything else a record at
        // that path; each is at version 2.0.
        QByteArray after = listedAfter == QLatin1String("-")
            ? QByteArray("[]")
            : listJson(listedAfter.isEmpty() ? std::nullopt : std::optional(listedAfter), "2.0");
        QVERIFY(VarnoTest::writeFile(home.filePath(QStringLiteral("after.json")), after));
        // The engine's arguments are padded with spaces so " update " matches only as a whole
        // word; update runs the row's shell, or the no-op ":", then copies after.json over
        // list.json so the next list returns the post-update record.
        QVERIFY(VarnoTest::writeFile(VarnoPaths::engineScript(),
                                     "case \" $* \" in\n"
                                     "*\" update \"*) "
                                         + (updateDoes.isEmpty() ? QByteArray(":") : updateDoes)
                                         + "; cp \"$HOME/after.json\" \"$HOME/list.json\" ;;\n"
                                           "*\" list \"*) cat \"$HOME/list.json\" ;;\n"
                                           "esac\nexit 0\n"));

        FakeModelServices fakes;
        AppModelServices services = fakes.services();
        QStringList opened;
        // Records the path and really opens it through the workspace, so a reopened bundle's
        // script leaves its marker.
        services.openApplication = [&opened](const QString &path) {
            opened.append(path);
            Workspace::shared()->openApplication(QUrl::fromLocalFile(path));
        };
        AppModel model(services);
        VarnoTest::await(model.load());
        QCOMPARE(model.apps().size(), 1);
        const AppRecord kettle = model.apps().first();

        FakeRunningScope running;
        running.addInside(kettle);
        // Resolved before the update, which may replace the bundle with a link, so the expected
        // path stays the one that was asked to quit.
        const QString asked = QFileInfo(kettleBundle).canonicalFilePath();
        VarnoTest::await(model.quitAndUpdate(kettle));
        QCOMPARE(running.fake->terminateRequests().size(), 1);
        // list.json equal to after.json shows the update branch of the script ran.
        QVERIFY(VarnoTest::readFile(home.filePath(QStringLiteral("list.json"))) == after); // the update ran
        QCOMPARE(opened, reopened ? QStringList{asked} : QStringList());
        if (reopened)
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(home.filePath(QStringLiteral("ran-Kettle"))), 30000);
        // Neither the script nor the other bundle may run, whatever the reloaded record names.
        QVERIFY(!QFileInfo::exists(home.filePath(QStringLiteral("ran-script"))));
        QVERIFY(!QFileInfo::exists(home.filePath(QStringLiteral("ran-Other"))));
        // Waits for the model's background reads to finish before the model and the temporary home
        // are destroyed.
        QVERIFY(VarnoTest::waitUntil([&model] { return !model.isEnrichingSeals() && !model.isReadingScanHistory(); }));
    }
};

// Registers each test class with the test registry.
VARNO_TEST_CLASS(TestAdoption)
VARNO_TEST_CLASS(TestQuitAndUpdate)
VARNO_TEST_CLASS(TestQuitAndUpdateReopening)

#include "tst_modelquit.moc"
