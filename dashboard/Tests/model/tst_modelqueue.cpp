#include "ModelFixture.h"
#include "TestRegistry.h"

#include "engine/UpdateEvent.h"
#include "engine/UpdateStream.h"
#include "engine/VARNOError.h"
#include "model/ModelChanges.h"
#include "platform/UserDefaults.h"
#include "platform/VarnoPaths.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

using namespace std::chrono_literals;

namespace {

// Builds an app_done event for one bundle id. With the defaults it is a plain success or failure
// with no text, no error code and no skip flag, so callers pass only what the case needs.
UpdateEvent appDone(const QString &bid, bool success, std::optional<QString> error = std::nullopt, bool skipped = false,
                    std::optional<QString> code = std::nullopt)
{
    UpdateEvent::AppDone done;
    done.bundleId = bid;
    done.success = success;
    done.error = std::move(error);
    done.skipped = skipped;
    done.errorCode = std::move(code);
    return UpdateEvent(done);
}

// Restores the stream's clocks.
struct StreamTuningScope {
    // Captured when the scope is built, before the test changes anything. The destructor runs even
    // when a QVERIFY returns early, so a shortened clock never reaches a later test.
    UpdateStream::Tuning saved = UpdateStream::tuning();
    ~StreamTuningScope() { UpdateStream::setTuning(saved); }
};

} // namespace

// The event handler and the pure helpers, without an engine.
class TestQueueEvents : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A queue position comes from the order of the apps list, and the total from its length, not
    // from count. With count 7 and three apps, "a" is queued(1, 3) and "c" is queued(3, 3).
    void queueStartNumbersTheApps()
    {
        VarnoTest::TempHome home;
        AppModel model(FakeModelServices().services());
        UpdateEvent::QueueStart start;
        start.count = 7; // not used
        for (const char *id : {"a", "b", "c"})
            start.apps.append({QString::fromLatin1(id), QStringLiteral("App"), {}, {}, {}});
        model.handleUpdateEvent(UpdateEvent(start));
        QCOMPARE(model.updateState(QStringLiteral("a")), UpdateState::queued(1, 3));
        QCOMPARE(model.updateState(QStringLiteral("c")), UpdateState::queued(3, 3));
    }

    void appDoneSetsStatesAndLiveIncidents()
    {
        VarnoTest::TempHome home;
        AppModel model(FakeModelServices().services());
        model.setApps({makeRecord(
            "{\"bundle_id\":\"a\",\"app_name\":\"A\",\"last_incident_code\":\"X\",\"last_incident_kind\":\"failed\"}")});
        // A snapshot of 0 is older than any stream event, so the list's incidents are taken as
        // they are and "a" gets its "X" incident.
        model.reconcileIncidents(model.apps(), 0);
        QVERIFY(model.incidents().contains(QStringLiteral("a")));

        // Skipped wins over success, and the incident goes.
        model.handleUpdateEvent(appDone(QStringLiteral("a"), true, QStringLiteral("Deferred"), true));
        QCOMPARE(model.updateState(QStringLiteral("a")), UpdateState::skipped(QStringLiteral("Deferred")));
        QVERIFY(!model.incidents().contains(QStringLiteral("a")));
        // The skip removed a live incident, so the event counter moves from 0 to 1.
        // liveIncidentSeq records that counter value against "a".
        QCOMPARE(model.incidentEventSeq(), 1);
        QCOMPARE(model.liveIncidentSeq().value(QStringLiteral("a")), 1);

        // A failure without text or code: the default text, no counters.
        model.handleUpdateEvent(appDone(QStringLiteral("b"), false));
        QCOMPARE(model.updateState(QStringLiteral("b")), UpdateState::failed(QStringLiteral("update failed")));
        QCOMPARE(model.incidentEventSeq(), 1);
        QVERIFY(!model.incidents().contains(QStringLiteral("b")));

        // A failure with a code becomes a live incident without a time.
        model.handleUpdateEvent(
            appDone(QStringLiteral("c"), false, QStringLiteral("Locked."), false, QStringLiteral("BREW_LOCKED")));
        QCOMPARE(model.incidents().value(QStringLiteral("c")),
                 (AppIncident{QStringLiteral("BREW_LOCKED"), AppIncident::Kind::failed, std::nullopt}));
        QCOMPARE(model.incidentEventSeq(), 2);
        // A skip with a code but no text gets the text "skipped", and its incident kind is
        // skipped, not failed.
        model.handleUpdateEvent(appDone(QStringLiteral("d"), false, std::nullopt, true, QStringLiteral("APP_RUNNING")));
        QCOMPARE(model.updateState(QStringLiteral("d")), UpdateState::skipped(QStringLiteral("skipped")));
        QCOMPARE(model.incidents().value(QStringLiteral("d")).kind, AppIncident::Kind::skipped);
    }

    // A list that was requested before stream events arrived must not undo them. The stream's view
    // stands for the apps it touched, and the list's view stands for the rest.
    void liveIncidentsSurviveAnOlderList()
    {
        VarnoTest::TempHome home;
        AppModel model(FakeModelServices().services());
        const QList<AppRecord> list = {
            makeRecord(
                "{\"bundle_id\":\"cleared\",\"app_name\":\"C\",\"last_incident_code\":\"OLD\",\"last_incident_kind\":\"failed\"}"),
            makeRecord("{\"bundle_id\":\"raised\",\"app_name\":\"R\"}"),
            makeRecord(
                "{\"bundle_id\":\"other\",\"app_name\":\"O\",\"last_incident_code\":\"LIST\",\"last_incident_kind\":\"skipped\"}"),
        };
        // Taken before the two events, so it marks the list as older than both of them.
        const qint64 snapshot = model.incidentEventSeq();
        // Stream events arrive while the list is on its way.
        model.handleUpdateEvent(appDone(QStringLiteral("cleared"), true));
        model.handleUpdateEvent(
            appDone(QStringLiteral("raised"), false, QStringLiteral("x"), false, QStringLiteral("NEW")));
        // "cleared" stays cleared and "raised" keeps NEW, because the stream touched both after
        // the snapshot. "other" was never touched by the stream and takes LIST from the list.
        model.reconcileIncidents(list, snapshot);
        QVERIFY(!model.incidents().contains(QStringLiteral("cleared")));
        QCOMPARE(model.incidents().value(QStringLiteral("raised")).code, QStringLiteral("NEW"));
        QCOMPARE(model.incidents().value(QStringLiteral("other")).code, QStringLiteral("LIST"));

        // A list requested after the events wins again.
        model.reconcileIncidents(list, model.incidentEventSeq());
        QCOMPARE(model.incidents().value(QStringLiteral("cleared")).code, QStringLiteral("OLD"));
        QVERIFY(!model.incidents().contains(QStringLiteral("raised")));
    }

    // The paused flag follows the engine's QueuePaused and QueueResumed events alone. Nothing here
    // sends a control word.
    void pauseAndResumeFollowTheEngine()
    {
        VarnoTest::TempHome home;
        AppModel model(FakeModelServices().services());
        model.handleUpdateEvent(UpdateEvent(UpdateEvent::QueuePaused{}));
        QVERIFY(model.isPaused());
        model.handleUpdateEvent(UpdateEvent(UpdateEvent::QueueResumed{}));
        QVERIFY(!model.isPaused());
    }

    // Matching ignores case, and "downloading" and "fetching" both give "Fetching…". Unknown words
    // are capitalised word by word and given an ellipsis, and an empty status gives the ellipsis
    // alone.
    void friendlyStatus_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("text");
        QTest::newRow("downloading") << QStringLiteral("DOWNLOADING") << QStringLiteral("Fetching…");
        QTest::newRow("fetching") << QStringLiteral("fetching") << QStringLiteral("Fetching…");
        QTest::newRow("verifying") << QStringLiteral("Verifying") << QStringLiteral("Verifying…");
        QTest::newRow("installing") << QStringLiteral("installing") << QStringLiteral("Installing…");
        QTest::newRow("cleaning") << QStringLiteral("cleaning") << QStringLiteral("Cleaning up…");
        QTest::newRow("other words") << QStringLiteral("resolving dependencies")
                                     << QStringLiteral("Resolving Dependencies…");
        QTest::newRow("empty") << QString() << QStringLiteral("…");
    }

    void friendlyStatus()
    {
        QFETCH(QString, status);
        QFETCH(QString, text);
        QCOMPARE(AppModel::friendlyStatus(status), text);
    }

    // Every record is critical and behind its latest version except "com.current". Only "com.a"
    // must come back: " com.a\t" is trimmed and then merges with the plain "com.a", "-rf" and the
    // blank id are left out, and "com.current" is already at version 2.
    void urgentIdsAreCleaned()
    {
        VarnoTest::TempHome home;
        AppModel model(FakeModelServices().services());
        const QByteArray urgent = "\"risk_tier\":\"critical\",\"current_version\":\"1\",\"latest_version\":\"2\"";
        model.setApps({
            makeRecord("{\"bundle_id\":\" com.a\\t\",\"app_name\":\"A\"," + urgent + "}"),
            makeRecord("{\"bundle_id\":\"com.a\",\"app_name\":\"A\"," + urgent + "}"),
            makeRecord("{\"bundle_id\":\"-rf\",\"app_name\":\"B\"," + urgent + "}"),
            makeRecord("{\"bundle_id\":\"  \",\"app_name\":\"C\"," + urgent + "}"),
            makeRecord(
                "{\"bundle_id\":\"com.current\",\"app_name\":\"D\",\"risk_tier\":\"critical\",\"current_version\":\"2\",\"latest_version\":\"2\"}"),
        });
        QCOMPARE(model.urgentBundleIDs(), QStringList({QStringLiteral("com.a")}));
    }

    // Onboarding shows on the first model. Completing it stores onboardingDoneKey in UserDefaults
    // and counts one activation on the fakes.
    void completingOnboardingIsRemembered()
    {
        VarnoTest::TempHome home;
        FakeModelServices fakes;
        AppModel model(fakes.services());
        QVERIFY(model.showOnboarding());
        QCOMPARE(fakes.activations, 0);
        model.completeOnboarding();
        QVERIFY(!model.showOnboarding());
        QVERIFY(UserDefaults::open()->value(AppModel::onboardingDoneKey).toBool());
        // The app comes forward with its first window.
        QCOMPARE(fakes.activations, 1);
        // This second model is built inside the same TempHome, so it reads the stored flag and
        // does not show onboarding.
        AppModel again(FakeModelServices().services());
        QVERIFY(!again.showOnboarding());
    }
};

// Whole runs against the engine stand-in's demo library.
class TestQueueRuns : public QObject {
    Q_OBJECT

    std::unique_ptr<ModelFixture> f;

private Q_SLOTS:
    // Each test gets its own fixture, awaited through a full scan. The demo library must yield 25
    // apps before the test starts.
    void init()
    {
        f = std::make_unique<ModelFixture>();
        QVERIFY(f->ready);
        VarnoTest::await(f->model->scan());
        QCOMPARE(f->model->apps().size(), 25);
    }

    void cleanup() { f.reset(); }

    void updateAllRunsTheQueue()
    {
        // The ids are collected before the run, because an app that is updated stops being
        // outdated (saltmarsh below).
        const QStringList outdated = [this] {
            QStringList ids;
            for (const AppRecord &app : f->model->outdatedApps())
                ids.append(app.bundle_id);
            return ids;
        }();
        QVERIFY(outdated.size() >= 5);
        QList<QHash<QString, UpdateState>> seen;
        // Every progress change is recorded as a snapshot, so the queued states can still be
        // checked after the run has replaced them.
        connect(f->model.get(), &AppModel::updateProgressChanged, this, [&] { seen.append(f->model->updateProgress()); });

        auto run = f->model->updateAll();
        // The run is already marked as updating as soon as updateAll returns, before its result is
        // awaited.
        QVERIFY(f->model->isUpdating());
        VarnoTest::await(std::move(run), 120s);
        QVERIFY(!f->model->isUpdating());
        QVERIFY(!f->model->isPaused());
        // The controller lives only for the length of a run and must be released once the run
        // ends.
        QVERIFY(!f->model->updateController());
        QVERIFY2(!f->model->error(), qPrintable(f->model->error().value_or(QString())));

        // Every outdated app was queued, and every one ended in a final state.
        const bool queued = std::any_of(seen.cbegin(), seen.cend(), [&](const auto &progress) {
            return progress.value(outdated.first()).kind() == UpdateState::Kind::queued;
        });
        QVERIFY(queued);
        for (const QString &id : outdated)
            QVERIFY2(f->model->updateState(id).isFinal(), qPrintable(id + f->model->updateState(id).debugText()));
        // The app waiting for approval was skipped and is waiting for OK.
        QCOMPARE(f->model->updateState(QStringLiteral("org.sim.pebblenote")).kind(), UpdateState::Kind::skipped);
        QVERIFY(f->model->waitsForApproval(QStringLiteral("org.sim.pebblenote")));
        QCOMPARE(f->model->updateState(QStringLiteral("org.sim.saltmarsh")), UpdateState::done());
        QVERIFY(!f->app(QStringLiteral("org.sim.saltmarsh"))->isOutdated());
    }

    void controlsReachTheEngine()
    {
        // The speed knob is set to 0.3 before the run, and the controls are sent only once an app
        // is seen running.
        QVERIFY(f->sim({QStringLiteral("knobs"), QStringLiteral("speed"), QStringLiteral("0.3")}));
        auto run = f->model->updateAll();
        // waitUntil polls, because the controller appears only after the run has started.
        QVERIFY(VarnoTest::waitUntil([&] { return f->model->updateController() != nullptr; }));
        QVERIFY(VarnoTest::waitUntil([&] {
            return std::any_of(f->model->updateProgress().cbegin(), f->model->updateProgress().cend(),
                               [](const UpdateState &s) { return s.kind() == UpdateState::Kind::running; });
        }));
        f->model->updateController()->send(QStringLiteral("pause"));
        // The model waits for the engine to confirm the pause, so the pause flag is polled rather
        // than checked at once after send.
        QVERIFY(VarnoTest::waitUntil([&] { return f->model->isPaused(); }));
        f->model->updateController()->send(QStringLiteral("resume"));
        QVERIFY(VarnoTest::waitUntil([&] { return !f->model->isPaused(); }));
        f->model->updateController()->send(QStringLiteral("abort"));
        VarnoTest::await(std::move(run), 60s);
        QVERIFY(!f->model->isUpdating());
        // After an abort, at least one app must carry the Stop text.
        const bool stopped = std::any_of(f->model->updateProgress().cbegin(), f->model->updateProgress().cend(),
                                         [](const UpdateState &s) {
                                             return s == UpdateState::skipped(QStringLiteral("Stopped at your request"));
                                         });
        QVERIFY(stopped);
    }

    // Skip applies to the app that is under way. The rest of the queue runs on, so the run ends
    // without error.
    void skipLeavesTheAppSkippedAndTheRestRunOn()
    {
        QVERIFY(f->sim({QStringLiteral("knobs"), QStringLiteral("speed"), QStringLiteral("0.3")}));
        auto run = f->model->updateAll();
        QVERIFY(VarnoTest::waitUntil([&] { return f->model->updateController() != nullptr; }));
        QString skippedId;
        QVERIFY(VarnoTest::waitUntil([&] {
            for (auto it = f->model->updateProgress().cbegin(); it != f->model->updateProgress().cend(); ++it) {
                if (it->kind() == UpdateState::Kind::running) {
                    // Whichever running app is seen first is the one the skip is expected to hit.
                    skippedId = it.key();
                    return true;
                }
            }
            return false;
        }));
        f->model->updateController()->send(QStringLiteral("skip"));
        // The run keeps going after the skip, so the test waits only for this app's row to turn
        // final.
        QVERIFY(VarnoTest::waitUntil([&] { return f->model->updateState(skippedId).isFinal(); }));
        VarnoTest::await(std::move(run), 120s);
        QVERIFY(!f->model->isUpdating());
        QVERIFY(!f->model->error());
        QCOMPARE(f->model->updateState(skippedId), UpdateState::skipped(QStringLiteral("Skipped at your request")));
        // The skipped app is still outdated; every other app of the run ended
        // too, and at least one of them landed.
        QVERIFY(f->app(skippedId)->isOutdated());
        bool landed = false;
        for (auto it = f->model->updateProgress().cbegin(); it != f->model->updateProgress().cend(); ++it) {
            QVERIFY2(it->isFinal(), qPrintable(it.key()));
            // At least one app of the run must reach done, not just a final state.
            landed = landed || *it == UpdateState::done();
        }
        QVERIFY(landed);
    }

    // The same rule as liveIncidentsSurviveAnOlderList, shown through load(). The load is started
    // before the events, so its answer is older than both of them.
    void liveIncidentsSurviveALoadThatWasUnderWay()
    {
        // The list is requested, then the stream reports; the list that
        // answers does not undo what the stream said.
        QVERIFY(f->model->incidents().contains(QStringLiteral("org.sim.netherby")));
        QVERIFY(!f->model->incidents().contains(QStringLiteral("org.sim.saltmarsh")));
        // The load is kept pending while the events are fed in, and awaited only after them.
        auto loading = f->model->load();
        f->model->handleUpdateEvent(appDone(QStringLiteral("org.sim.netherby"), true));
        f->model->handleUpdateEvent(appDone(QStringLiteral("org.sim.saltmarsh"), false, QStringLiteral("Locked."),
                                            false, QStringLiteral("BREW_LOCKED")));
        VarnoTest::await(std::move(loading));
        QVERIFY(!f->model->incidents().contains(QStringLiteral("org.sim.netherby")));
        QCOMPARE(f->model->incidents().value(QStringLiteral("org.sim.saltmarsh")).code, QStringLiteral("BREW_LOCKED"));
        // A load requested after the events: the list wins again.
        VarnoTest::await(f->model->load());
        // NETWORK_TIMEOUT is the incident the demo library lists for netherby. A fresh load
        // restores it and drops the stream's BREW_LOCKED for saltmarsh.
        QCOMPARE(f->model->incidents().value(QStringLiteral("org.sim.netherby")).code, QStringLiteral("NETWORK_TIMEOUT"));
        QVERIFY(!f->model->incidents().contains(QStringLiteral("org.sim.saltmarsh")));
    }

    // An updateAll issued while a scan is still running must leave an earlier failed state alone
    // and end without an error or a running update.
    void updateAllWhileBusyKeepsEveryState()
    {
        const AppRecord quarry = *f->app(QStringLiteral("org.sim.quarry"));
        // The knobs give the single-app update exit 1 with stderr "x", limited by "times" 1. They
        // also give the scan a delay of 1.0, so it is still running when updateAll is called.
        QVERIFY(f->setKnobs("{\"rules\":[{\"command\":\"update --only\",\"times\":1,\"exit\":1,\"stderr\":\"x\"},"
                            "{\"command\":\"scan\",\"delay\":1.0}]}"));
        VarnoTest::await(f->model->update(quarry));
        const UpdateState failed = f->model->updateState(quarry.bundle_id);
        QCOMPARE(failed.kind(), UpdateState::Kind::failed);
        // The scan is started but not awaited, so the model is busy when updateAll comes.
        auto scanning = f->model->scan();
        VarnoTest::await(f->model->updateAll());
        QCOMPARE(f->model->updateState(quarry.bundle_id), failed);
        QVERIFY(!f->model->isUpdating());
        QVERIFY(!f->model->error());
        // The scan is awaited last, so it ends before cleanup drops the fixture.
        VarnoTest::await(std::move(scanning));
    }

    void engineAlreadyUpdatingIsExplained()
    {
        QVERIFY(f->setKnobs("{\"rules\":[{\"command\":\"update\",\"exit\":75,\"stderr\":\"locked\"}]}"));
        const qsizetype listsBefore = VarnoTest::runEngine({QStringLiteral("sim"), QStringLiteral("journal")})
                                          .standardOutput.count("\"list\"");
        VarnoTest::await(f->model->updateAll());
        QCOMPARE(f->model->error().value_or(QString()), AppModel::alreadyRunningText);
        QVERIFY(!f->model->isUpdating());
        const qsizetype listsAfter = VarnoTest::runEngine({QStringLiteral("sim"), QStringLiteral("journal")})
                                         .standardOutput.count("\"list\"");
        QCOMPARE(listsAfter, listsBefore); // no reload
    }

    // With a watchdog threshold of 1.0 polled every 100 ms, an engine silent for 30 is ended. The
    // error must be exactly the process-failure text built from the timeout exit code and
    // timeoutText(1.0).
    void silentEngineIsStoppedByTheWatchdog()
    {
        StreamTuningScope scope;
        UpdateStream::Tuning tuning = scope.saved;
        tuning.watchdogThreshold = 1.0;
        tuning.watchdogPollMs = 100;
        tuning.killGraceMs = 1000;
        UpdateStream::setTuning(tuning);
        QVERIFY(f->setKnobs("{\"rules\":[{\"command\":\"update\",\"silence\":30}]}"));
        VarnoTest::await(f->model->updateAll(), 60s);
        QCOMPARE(f->model->error().value_or(QString()),
                 VARNOError::describeProcessFailure(UpdateStream::timeoutExitCode, UpdateStream::timeoutText(1.0)));
        QVERIFY(!f->model->isUpdating());
    }

    // Stop bounds the time to the run's end whatever the engine does: held
    // before it queues anything, silent in the middle of an app, or going on
    // reporting progress while it ignores the control word, and with or
    // without ignoring the request to terminate, the engine is ended once
    // Stop's grace has passed (the grace and the kill grace shortened here,
    // the watchdog left at its 300 s). The run then ends as a stopped run
    // does: the Stop's sentence alone, and every app it took in (or was
    // started for, before the engine queued any) skipped as the Stop left
    // it, none of which the engine's own library has updated.
    void stopEndsAnEngineThatDoesNotAnswer_data()
    {
        QTest::addColumn<QByteArray>("rule");
        QTest::addColumn<bool>("midRun");      // Stop once an app is under way, else at once
        QTest::addColumn<bool>("cutOffKnown"); // the app under way at Stop is the one cut off
        // Rows with midRun false send Stop as soon as the controller exists, before any app has
        // been reported as running.
        QTest::newRow("held, ends when asked") << QByteArray(R"({"command":"update","hang":true})") << false << false;
        QTest::newRow("held, ignores the request to end")
            << QByteArray(R"({"command":"update","hang":true,"on_sigterm":"ignore"})") << false << false;
        QTest::newRow("held at a gate, ignores the request to end")
            << QByteArray(R"({"command":"update","wait_for_file":"GATE","on_sigterm":"ignore"})") << false << false;
        QTest::newRow("silent mid-update, ignores its controls and the request to end")
            << QByteArray(R"({"command":"update","ignore_controls":true,"on_sigterm":"ignore","silence":120,)"
                          R"("heartbeat":0})")
            << true << true;
        // Each step of an update takes half a second, each reported: the
        // engine never goes quiet, and the queue would take half a minute.
        QTest::newRow("reports progress, ignores its controls")
            << QByteArray(R"({"command":"update","ignore_controls":true,"step_delay":0.5})") << true << false;
        QTest::newRow("reports progress, ignores its controls and the request to end")
            << QByteArray(R"({"command":"update","ignore_controls":true,"step_delay":0.5,"on_sigterm":"ignore"})")
            << true << false;
    }

    // Stop's answer time and the kill grace are cut to 100 ms, and the watchdog threshold is
    // checked to be still 300. That way only Stop's own grace can be what ends these runs.
    void stopEndsAnEngineThatDoesNotAnswer()
    {
        QFETCH(QByteArray, rule);
        QFETCH(bool, midRun);
        QFETCH(bool, cutOffKnown);
        StreamTuningScope scope;
        UpdateStream::Tuning tuning = scope.saved;
        tuning.stopAnswerMs = 100;
        tuning.killGraceMs = 100;
        UpdateStream::setTuning(tuning);
        QCOMPARE(tuning.watchdogThreshold, 300.0);
        // GATE is swapped for a path that is never written, so the engine waits at that gate for
        // the whole test.
        rule.replace("GATE", QFile::encodeName(VarnoPaths::appSupportDir() + QStringLiteral("/never-written")));
        QVERIFY(f->setKnobs("{\"rules\":[" + rule + "]}"));
        // The apps the run is started for: the outdated ones, more than two, so that cut-off and
        // queued apps can both occur.
        QSet<QString> startedFor;
        for (const AppRecord &app : f->model->outdatedApps())
            startedFor.insert(app.bundle_id);
        QVERIFY(startedFor.size() > 2);

        auto run = f->model->updateAll();
        QVERIFY(VarnoTest::waitUntil([&] { return f->model->updateController() != nullptr; }));
        QString underWay;
        // What the run showed as Stop went out: the apps it had queued, each
        // as the engine last reported it.
        QHash<QString, UpdateState> atStop;
        // Before an app is under way, every app the run was started for is expected with a default
        // state. The key set is what the final comparison relies on.
        for (const QString &id : std::as_const(startedFor))
            atStop.insert(id, UpdateState());
        if (midRun) {
            // This waits up to 60 s for the tally to show a running app. The first running id is
            // taken as the one under way, and the whole run's progress at that moment replaces the
            // default states.
            QVERIFY(VarnoTest::waitUntil([&] { return !f->model->updateRunTally().running.isEmpty(); }, 60s));
            underWay = f->model->updateRunTally().running.constFirst();
            atStop = f->model->runProgress();
        }
        // Stop goes through the model rather than the controller, which is what the Stop grace and
        // its sentence depend on.
        f->model->sendQueueControl(QStringLiteral("abort"));
        VarnoTest::await(std::move(run), 60s);
        QVERIFY(!f->model->isUpdating());
        QVERIFY(!f->model->updateController());
        // The run's error is the unanswered-Stop sentence alone, whatever the engine did after
        // Stop.
        QCOMPARE(f->model->error().value_or(QString()), UpdateStream::stopUnansweredText());

        // Every app of the run is listed, each through.
        const QHash<QString, UpdateState> progress = f->model->runProgress();
        // No app appears or goes missing between Stop and the end of the run.
        QCOMPARE(QSet<QString>(progress.keyBegin(), progress.keyEnd()),
                 QSet<QString>(atStop.keyBegin(), atStop.keyEnd()));
        // These are the ids the engine's own list still reports after the run. An app missing from
        // them counts as updated by the engine.
        const QSet<QString> stillOutdated = [] {
            QSet<QString> ids;
            const QByteArray listed = VarnoTest::runEngine({QStringLiteral("list"), QStringLiteral("--json")}).standardOutput;
            for (const AppRecord &record : AppRecord::decodeList(listed).value_or(QList<AppRecord>()))
                ids.insert(record.bundle_id);
            return ids;
        }();
        // The final kinds an app may reach on its own when the engine keeps working after Stop.
        const QSet<UpdateState::Kind> ended{UpdateState::Kind::skipped, UpdateState::Kind::failed,
                                            UpdateState::Kind::done, UpdateState::Kind::quitDenied};
        int cutOff = 0;
        for (auto it = progress.cbegin(); it != progress.cend(); ++it) {
            const QString what = it.key() + QLatin1Char(' ') + it->debugText();
            QVERIFY2(it->isFinal(), qPrintable(what));
            // Nothing of the run is a failure the app made up.
            QVERIFY2(it->text() != UpdateStream::stopUnansweredText() && it->text() != AppModel::runEndedWithoutResultText,
                     qPrintable(what));
            // The state recorded when Stop went out. A final state here must not change
            // afterwards.
            const UpdateState before = atStop.value(it.key());
            // What the engine had reported by then stands.
            if (before.isFinal()) {
                QVERIFY2(*it == before, qPrintable(what + QStringLiteral(" was ") + before.debugText()));
                continue;
            }
            // The two sentences the model gives the apps that Stop left unfinished.
            const bool stoppedHere = *it == UpdateState::skipped(AppModel::stoppedAtRequestText)
                || *it == UpdateState::skipped(AppModel::stoppedMidUpdateText);
            // Only an engine that went on reporting after Stop may have
            // finished an app in the meantime.
            QVERIFY2(stoppedHere || (cutOffKnown == false && midRun && ended.contains(it->kind())), qPrintable(what));
            if (!stoppedHere)
                continue;
            // An app the model marks as stopped must still be outdated in the engine's library.
            QVERIFY2(stillOutdated.contains(it.key()), qPrintable(what + QStringLiteral(" was updated")));
            if (*it == UpdateState::skipped(AppModel::stoppedMidUpdateText))
                ++cutOff;
        }
        // At most one app can be under way when the engine is ended, so at most one gets the
        // mid-update text.
        QVERIFY(cutOff <= 1);
        // In the silent mid-update row, the app seen running at Stop is the one that must carry
        // the mid-update text.
        if (cutOffKnown)
            QCOMPARE(progress.value(underWay), UpdateState::skipped(AppModel::stoppedMidUpdateText));
        // When Stop came before anything ran, every app has the at-request text.
        if (!midRun) {
            for (auto it = progress.cbegin(); it != progress.cend(); ++it)
                QVERIFY2(*it == UpdateState::skipped(AppModel::stoppedAtRequestText),
                         qPrintable(it.key() + QLatin1Char(' ') + it->debugText()));
        }
    }

    // updateUrgent touches exactly the urgent ids. Both lists are sorted first, because the order
    // of QHash keys is arbitrary.
    void urgentOnlyUpdatesTheUrgentApps()
    {
        const QStringList urgent = f->model->urgentBundleIDs();
        QVERIFY(!urgent.isEmpty());
        VarnoTest::await(f->model->updateUrgent(), 60s);
        QStringList touched = f->model->updateProgress().keys();
        touched.sort();
        QStringList expected = urgent;
        expected.sort();
        QCOMPARE(touched, expected);
    }

    // Three apps get a latest version of 99.0 and the engine scans on its own, bypassing the
    // model. The check then notifies once with a count of the earlier outdated apps plus 3.
    void backgroundScanResultsNotifyNewlyOutdatedApps()
    {
        const int outdatedBefore = static_cast<int>(f->model->outdatedApps().size());
        for (const char *id : {"org.sim.inkwell", "org.sim.fernlight", "org.sim.pocketloom"})
            QVERIFY(f->sim({QStringLiteral("set-latest"), QString::fromLatin1(id), QStringLiteral("99.0")}));
        QVERIFY(f->scanDirectly());
        VarnoTest::await(f->model->checkForBackgroundScanResults());
        QCOMPARE(f->fakes.notifications.size(), 1);
        QCOMPARE(f->fakes.notifications.first().first, outdatedBefore + 3);
        // The names come back sorted, not in the order the ids were set.
        QCOMPARE(f->fakes.notifications.first().second,
                 QStringList({QStringLiteral("Fernlight"), QStringLiteral("Inkwell"), QStringLiteral("Pocketloom")}));
        QVERIFY(!f->model->isCheckingBackgroundScan());

        // Nothing new: no second notice.
        VarnoTest::await(f->model->checkForBackgroundScanResults());
        QCOMPARE(f->fakes.notifications.size(), 1);
    }

    // The list knob returns an empty array, so the check keeps all 25 known apps and sends no
    // notice. The checking flag is cleared anyway.
    void emptyBackgroundListIsIgnored()
    {
        QVERIFY(f->setKnobs("{\"rules\":[{\"command\":\"list\",\"stdout_mode\":\"empty_array\"}]}"));
        VarnoTest::await(f->model->checkForBackgroundScanResults());
        QCOMPARE(f->model->apps().size(), 25);
        QVERIFY(f->fakes.notifications.isEmpty());
        QVERIFY(!f->model->isCheckingBackgroundScan());
    }
};

// Runs against small shell engines: how a run that ends early leaves its rows
// (an engine that queues a, b and c, finishes a, starts b and then ends as the
// row says), and how a burst of events reaches the views.
class TestQueueRunEnd : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each ending follows a, then b's start. "fails" says whether the model ends with an error:
    // the exit 1, the 30 s sleep ended by the 1.0 watchdog, and the self-kill all count as
    // failures. The 70000-character app_done and the clean exit do not.
    void rowsAreSettledWhenTheRunEnds_data()
    {
        QTest::addColumn<QByteArray>("ending");
        QTest::addColumn<bool>("fails");
        QTest::newRow("fails") << QByteArray("echo 'disk full' >&2; exit 1") << true;
        QTest::newRow("times out") << QByteArray("exec sleep 30") << true;
        QTest::newRow("is stopped") << QByteArray("kill -KILL $$") << true;
        QTest::newRow("loses an over-long app_done")
            << QByteArray("e \"{\\\"event\\\":\\\"app_done\\\",\\\"bundle_id\\\":\\\"b\\\",\\\"success\\\":false,"
                          "\\\"error\\\":\\\"$(head -c 70000 /dev/zero | tr '\\0' x)\\\"}\"; exit 0")
            << false;
        QTest::newRow("ends without an app_done") << QByteArray("exit 0") << false;
    }

    // The script answers any "list" call with an empty array. Every other call writes its events
    // through e, one per line on stderr.
    void rowsAreSettledWhenTheRunEnds()
    {
        QFETCH(QByteArray, ending);
        QFETCH(bool, fails);
        VarnoTest::TempHome home;
        VARNOProcess::resetCachedValuesForTesting();
        VarnoTest::ShellInterpreter shell;
        StreamTuningScope tuningScope;
        UpdateStream::Tuning tuning = tuningScope.saved;
        // The watchdog is shortened so the "times out" row ends in about a second, not after the
        // sleep.
        tuning.watchdogThreshold = 1.0;
        tuning.watchdogPollMs = 100;
        tuning.killGraceMs = 500;
        UpdateStream::setTuning(tuning);
        QVERIFY(VarnoTest::writeFile(
            VarnoPaths::engineScript(),
            "for a; do [ \"$a\" = list ] && { echo '[]'; exit 0; }; done\n"
            "e() { printf '%s\\n' \"$1\" >&2; }\n"
            "e '{\"event\":\"queue_start\",\"count\":3,\"apps\":[{\"bundle_id\":\"a\",\"app_name\":\"A\"},"
            "{\"bundle_id\":\"b\",\"app_name\":\"B\"},{\"bundle_id\":\"c\",\"app_name\":\"C\"}]}'\n"
            "e '{\"event\":\"app_start\",\"bundle_id\":\"a\",\"index\":1,\"total\":3,\"status\":\"fetching\"}'\n"
            "e '{\"event\":\"app_done\",\"bundle_id\":\"a\",\"success\":true}'\n"
            "e '{\"event\":\"app_start\",\"bundle_id\":\"b\",\"index\":2,\"total\":3,\"status\":\"fetching\"}'\n"
                + ending + "\n"));
        FakeModelServices fakes;
        AppModel model(fakes.services());
        QList<QHash<QString, UpdateState>> seen;
        // Every progress change is recorded, so the states shown mid-run can be checked after the
        // run has settled them.
        connect(&model, &AppModel::updateProgressChanged, this, [&] { seen.append(model.updateProgress()); });
        VarnoTest::await(model.updateAll());
        QVERIFY(!model.isUpdating());
        // The run did show b as fetching and c as queued.
        QVERIFY(std::any_of(seen.cbegin(), seen.cend(), [](const auto &progress) {
            // b shows friendlyStatus("fetching"), and c keeps its queue position 3 of 3.
            return progress.value(QStringLiteral("b")) == UpdateState::running(QStringLiteral("Fetching…"))
                && progress.value(QStringLiteral("c")) == UpdateState::queued(3, 3);
        }));
        QCOMPARE(model.updateState(QStringLiteral("a")), UpdateState::done());
        QCOMPARE(bool(model.error()), fails);
        // A failed run gives b the run's own error text. A clean end without b's app_done gives
        // runEndedWithoutResultText, which is also what the over-long app_done row yields.
        const QString reason = fails ? *model.error() : AppModel::runEndedWithoutResultText;
        QCOMPARE(model.updateState(QStringLiteral("b")), UpdateState::failed(reason));
        // c never started, so its row is removed rather than marked.
        QVERIFY(!model.updateProgress().contains(QStringLiteral("c")));
        for (const UpdateState &state : model.updateProgress())
            QVERIFY(state.isFinal());
    }

    // An engine that writes faster than the GUI thread reads hands over
    // hundreds of events in one read; the views follow ModelChanges, so the
    // model must tell them such a burst as one change, not one per event.
    void aBurstOfEventsIsToldAsOneChange()
    {
        VarnoTest::TempHome home;
        VARNOProcess::resetCachedValuesForTesting();
        VarnoTest::ShellInterpreter shell;
        // Twelve apps queued, started and done, written by one write() of
        // fewer than PIPE_BUF bytes, so that they reach the pipe at once.
        const int count = 12;
        // One queue_start line and then a start and a done line per app: 1 + 2 × 12 = 25 lines.
        QByteArray burst = "{\"event\":\"queue_start\",\"count\":12,\"apps\":[";
        for (int i = 0; i < count; ++i)
            burst += (i ? "," : "") + QByteArray("{\"bundle_id\":\"b") + QByteArray::number(i) + "\",\"app_name\":\"B\"}";
        burst += "]}\n";
        for (int i = 0; i < count; ++i) {
            const QByteArray id = "b" + QByteArray::number(i);
            burst += "{\"event\":\"app_start\",\"bundle_id\":\"" + id + "\",\"index\":" + QByteArray::number(i + 1)
                + ",\"total\":12,\"status\":\"installing\"}\n";
            burst += "{\"event\":\"app_done\",\"bundle_id\":\"" + id + "\",\"success\":true}\n";
        }
        // The size is checked against 4096 so the burst stays within the single write that the
        // comment above relies on.
        QVERIFY(burst.size() < 4096);
        const QString burstFile = QDir(VarnoPaths::engineDir()).filePath(QStringLiteral("burst.txt"));
        QVERIFY(VarnoTest::writeFile(burstFile, burst));
        // The script answers "list" with an empty array and otherwise copies the burst file to
        // stderr with cat.
        QVERIFY(VarnoTest::writeFile(VarnoPaths::engineScript(),
                                     "for a; do [ \"$a\" = list ] && { echo '[]'; exit 0; }; done\n"
                                     "cat '"
                                         + QFile::encodeName(burstFile) + "' >&2\n"));
        FakeModelServices fakes;
        AppModel model(fakes.services());
        // The progress changes seen by the time each change is told.
        int progressChanges = 0;
        // For each ModelChanges notice with the updateProgress bit, the number of progress changes
        // seen so far.
        QList<int> toldAt;
        connect(&model, &AppModel::updateProgressChanged, this, [&] { ++progressChanges; });
        connect(ModelChanges::of(&model), &ModelChanges::changed, this, [&](ModelChanges::Fields what) {
            if (what & ModelChanges::updateProgress)
                toldAt.append(progressChanges);
        });
        VarnoTest::await(model.updateAll());
        QVERIFY2(!model.error(), qPrintable(model.error().value_or(QString())));
        QCOMPARE(model.updateState(QStringLiteral("b11")), UpdateState::done());
        // Each event changed the progress once; all of them were told once.
        const int events = 1 + 2 * count;
        // At least 25, since the run's end may change the progress again.
        QVERIFY(progressChanges >= events);
        // The list is cut at the first notice told after more than 25 changes, which comes from
        // the run's end. What remains must be a single notice told at exactly 25: for example [25]
        // passes, while [1, 25] fails.
        QCOMPARE(QList<int>(toldAt.cbegin(),
                            std::find_if(toldAt.cbegin(), toldAt.cend(), [&](int at) { return at > events; })),
                 QList<int>{events});
    }
};

// Each class is registered on its own, so each runs as a separate QTest object with its own init
// and cleanup.
VARNO_TEST_CLASS(TestQueueEvents)
VARNO_TEST_CLASS(TestQueueRunEnd)
VARNO_TEST_CLASS(TestQueueRuns)

#include "tst_modelqueue.moc"
