/*
 * Drives the app model's actions against a simulated engine and checks both the update states the
 * model reports and the engine commands it actually ran. Each slot gets a new ModelFixture, awaits
 * a scan and expects the demo library's 25 apps; cleanup drops the fixture. setKnobs changes how
 * the engine answers later commands (exit codes, stderr, delays, a file to wait for), and
 * engineJournal holds the arguments of each command run, which the tests count. The hold tests
 * start one long action, try every other entry point while it runs, then await the holder before
 * judging, so no task outlives its slot.
 */
#include "ModelFixture.h"
#include "TestRegistry.h"

#include "engine/ExperimentRecorder.h"
#include "model/AppTrustPresenter.h"
#include "platform/VarnoPaths.h"
#include "records/RemediationRegistry.h"
#include "records/VendorUpdaters.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;

namespace {

// A task whose value the test does not read.
template<typename T>
QCoro::Task<void> ended(QCoro::Task<T> task)
{
    // Awaits a task of any result type and drops its value. This lets tasks that return a value be
    // stored in the same std::optional<QCoro::Task<void>> as the void ones.
    co_await std::move(task);
}

} // namespace

// Each test starts from a scanned demo library.
class TestModelActions : public QObject {
    Q_OBJECT

    std::unique_ptr<ModelFixture> f;

    // Looks a demo app up by bundle id through the fixture and aborts the whole run with qFatal if
    // it is missing, since the tests depend on these fixed ids. It returns a copy, so calling it
    // again after an action reads the model's current record.
    AppRecord app(const char *bundleId) const
    {
        const auto record = f->app(QString::fromLatin1(bundleId));
        if (!record)
            qFatal("the demo library has no %s", bundleId);
        return *record;
    }

private Q_SLOTS:
    void init()
    {
        f = std::make_unique<ModelFixture>();
        QVERIFY(f->ready);
        // Every slot starts from a fully scanned library. The count of 25 stops a changed demo
        // library from quietly shifting which apps the tests use.
        VarnoTest::await(f->model->scan());
        QCOMPARE(f->model->apps().size(), 25);
    }

    void cleanup() { f.reset(); }

    void updateLandsAndIsDone()
    {
        const AppRecord saltmarsh = app("org.sim.saltmarsh");
        QVERIFY(saltmarsh.isOutdated());
        // update returns a task that has already set its running state before its first wait on
        // the engine. The state, the single-update token and the busy flag can therefore be
        // checked before the task is awaited.
        auto task = f->model->update(saltmarsh);
        QCOMPARE(f->model->updateState(saltmarsh.bundle_id), UpdateState::running(QStringLiteral("Updating…")));
        QVERIFY(f->model->singleUpdateToken());
        QVERIFY(f->model->isBusy());
        VarnoTest::await(std::move(task));
        QCOMPARE(f->model->updateState(saltmarsh.bundle_id), UpdateState::done());
        QVERIFY(!f->model->singleUpdateToken());
        // A fresh lookup reads the reloaded record; saltmarsh still holds the copy taken before
        // the update.
        QVERIFY(!app("org.sim.saltmarsh").isOutdated());
    }

    void updateThatDidNotLandSaysStill()
    {
        // The engine reports success without changing anything.
        QVERIFY(f->setKnobs("{\"rules\":[{\"command\":\"update --only\",\"exit\":0}]}"));
        const AppRecord saltmarsh = app("org.sim.saltmarsh");
        VarnoTest::await(f->model->update(saltmarsh));
        // A zero exit that leaves the version unchanged is reported as a failure naming the
        // version the model still sees. The second check shows that a record with no current
        // version puts "?" in its place.
        QCOMPARE(f->model->updateState(saltmarsh.bundle_id),
                 UpdateState::failed(QStringLiteral("Still 1.8.2 — brew may have failed. Try Update All for details.")));
        QCOMPARE(AppModel::stillOutdatedText(makeRecord("{\"bundle_id\":\"x\",\"app_name\":\"X\"}")),
                 QStringLiteral("Still ? — brew may have failed. Try Update All for details."));
    }

    void failedUpdateShowsTheEngineSentence()
    {
        // The engine's stderr sentence is placed inside the model's generic failure text, with the
        // exit code after a no-break space.
        QVERIFY(f->setKnobs("{\"rules\":[{\"command\":\"update --only\",\"exit\":1,\"stderr\":\"Download failed.\"}]}"));
        const AppRecord quarry = app("org.sim.quarry");
        VarnoTest::await(f->model->update(quarry));
        QCOMPARE(f->model->updateState(quarry.bundle_id),
                 UpdateState::failed(
                     QStringLiteral("Something went wrong running VARNO. Download failed. (exit\u00A01)")));
        QVERIFY(!f->model->singleUpdateToken());
    }

    void guardedActionsWaitForAScan()
    {
        // The scan is delayed 1.5 s so that it is still running while the guarded actions are
        // tried.
        QVERIFY(f->setKnobs("{\"rules\":[{\"command\":\"scan\",\"delay\":1.5}]}"));
        auto scanning = f->model->scan();
        QVERIFY(f->model->isScanning());
        const AppRecord saltmarsh = app("org.sim.saltmarsh");
        VarnoTest::await(f->model->update(saltmarsh));
        VarnoTest::await(f->model->fixIncident(app("org.sim.netherby")));
        VarnoTest::await(f->model->approveHeadlessAsk(app("org.sim.pebblenote")));
        // None of the guarded actions added a progress entry or set an error: a refusal during a
        // scan is silent.
        QVERIFY(f->model->updateProgress().isEmpty());
        QVERIFY(!f->model->error());
        // Its own updater is not held back by a scan.
        VarnoTest::await(f->model->triggerSelfUpdate(app("org.sim.ferrous")));
        QCOMPARE(f->model->updateState(QStringLiteral("org.sim.ferrous")), UpdateState::done());
        // The scan is awaited last so that it finishes inside this slot.
        VarnoTest::await(std::move(scanning));
    }

    void guardedActionsWaitForAnUpdateOrAFix_data()
    {
        QTest::addColumn<bool>("fixHolds");
        QTest::newRow("a single update runs") << false;
        QTest::newRow("a fix runs") << true;
    }

    void guardedActionsWaitForAnUpdateOrAFix()
    {
        // While one guarded action runs, every other one returns at once and
        // changes nothing.
        QFETCH(bool, fixHolds);
        // Both rules apply once with a one-second delay, so whichever holder starts is still
        // running while the other actions are tried. Any later command runs without the delay.
        QVERIFY(f->setKnobs("{\"rules\":[{\"command\":\"update --only\",\"times\":1,\"delay\":1.0},"
                            "{\"command\":\"fix\",\"times\":1,\"delay\":1.0}]}"));
        const AppRecord holder = app(fixHolds ? "org.sim.netherby" : "org.sim.saltmarsh");
        auto holding = fixHolds ? f->model->fixIncident(holder) : f->model->update(holder);
        QVERIFY(f->model->isBusy());
        QCOMPARE(f->model->isFixing(), fixHolds);
        // A fix holds the model through isFixing and a single update through the single-update
        // token; in each row exactly one of them is set.
        QCOMPARE(bool(f->model->singleUpdateToken()), !fixHolds);
        const QHash<QString, UpdateState> before = f->model->updateProgress();
        // Scans already in the journal, such as the one from init, are counted so that only new
        // ones are compared later.
        const qsizetype scansBefore = engineJournal().count("\"scan\"]");

        // Every entry point is awaited in turn. Each must return at once without changing
        // progress, starting work or setting an error.
        VarnoTest::await(f->model->scan());
        VarnoTest::await(f->model->update(app("org.sim.quarry")));
        VarnoTest::await(f->model->fixIncident(app("org.sim.signet")));
        VarnoTest::await(f->model->approveHeadlessAsk(app("org.sim.pebblenote")));
        VarnoTest::await(f->model->updateAll());
        VarnoTest::await(f->model->updateUrgent());
        VarnoTest::await(f->model->quitAndUpdate(app("org.sim.kettle")));
        VarnoTest::await(f->model->deferUpdateToQuit(app("org.sim.kettle")));
        // A refused adopt preview returns an empty optional.
        const bool previewed = VarnoTest::await(f->model->loadAdoptPreview(app("org.sim.handmade"))).has_value();
        const AdoptOutcome adopted = VarnoTest::await(
            f->model->confirmAdopt(app("org.sim.handmade"), std::nullopt, false));
        // State is sampled before the holder ends, because the holder's own result changes
        // progress and flags afterwards.
        const QHash<QString, UpdateState> during = f->model->updateProgress();
        const bool startedSomething = f->model->isScanning() || f->model->isUpdating();
        const std::optional<QString> errorDuring = f->model->error();
        // The holder ends before anything is judged, so that nothing of it
        // outlives this test.
        VarnoTest::await(std::move(holding));

        QVERIFY(!previewed);
        QCOMPARE(adopted.kind(), AdoptOutcome::Kind::refused);
        QCOMPARE(during, before);
        QVERIFY(!startedSomething);
        QVERIFY(!errorDuring);
        QVERIFY(!f->model->isBusy());
        QVERIFY(f->model->updateState(holder.bundle_id).isFinal());
        // The engine ran the holder's command only.
        const QByteArray ran = engineJournal();
        // The counts match the engine's recorded argument lists. "update", "--only" marks a single
        // update and an "update" with nothing after it marks a run over the library; "mode" and
        // "adopt" entries come from the other actions. Only the holder's command may appear.
        QCOMPARE(ran.count("\"scan\"]"), scansBefore);
        QCOMPARE(ran.count("\"update\", \"--only\""), fixHolds ? 0 : 1);
        QCOMPARE(ran.count("\"fix\", "), fixHolds ? 1 : 0);
        QCOMPARE(ran.count("\"update\"]"), 0);
        QCOMPARE(ran.count("\"mode\", "), 0);
        QCOMPARE(ran.count("\"adopt\", "), 0);
    }

    void setUpdateModeChecksTheWord()
    {
        const AppRecord quarry = app("org.sim.quarry");
        // A mode word outside the accepted set is rejected with an error naming it. A valid word
        // goes through and the record then shows the new mode.
        VarnoTest::await(f->model->setUpdateMode(quarry, QStringLiteral("Ask")));
        QCOMPARE(f->model->error().value_or(QString()), QStringLiteral("Unknown update mode: Ask"));
        VarnoTest::await(f->model->setUpdateMode(quarry, QStringLiteral("notify")));
        QVERIFY(!f->model->error()); // the reload cleared it
        QCOMPARE(app("org.sim.quarry").update_mode.value_or(QString()), QStringLiteral("notify"));

        // A failing mode command wraps the engine's message in the model's generic failure text,
        // prefixed with what could not be set.
        QVERIFY(f->setKnobs("{\"rules\":[{\"command\":\"mode\",\"exit\":3,\"stderr\":\"No such app.\"}]}"));
        VarnoTest::await(f->model->setUpdateMode(quarry, QStringLiteral("auto")));
        QCOMPARE(f->model->error().value_or(QString()),
                 QStringLiteral(
                     "Couldn’t set update mode: Something went wrong running VARNO. No such app. (exit\u00A03)"));
    }

    void triggerSelfUpdateOnlyForAppsThatCan()
    {
        const AppRecord ferrous = app("org.sim.ferrous");
        QVERIFY(ferrous.isOutdated());
        VarnoTest::await(f->model->triggerSelfUpdate(ferrous));
        QCOMPARE(f->model->updateState(QStringLiteral("org.sim.ferrous")), UpdateState::done());
        // The app updated itself: the library says what it is now.
        const AppRecord updated = app("org.sim.ferrous");
        // After the app updates itself the library is read again, so the new record's current
        // version equals the old record's latest version.
        QCOMPARE(updated.current_version, ferrous.latest_version);
        QVERIFY(!updated.isOutdated());
        // Quarry has no in-app updater, so the attempt fails and its text says the app's own
        // updater could not be opened.
        VarnoTest::await(f->model->triggerSelfUpdate(app("org.sim.quarry")));
        const UpdateState refused = f->model->updateState(QStringLiteral("org.sim.quarry"));
        QCOMPARE(refused.kind(), UpdateState::Kind::failed);
        // Said as what it was: the app's own updater could not be opened.
        QVERIFY2(refused.text().startsWith(QStringLiteral("Brusk couldn't open its own updater: "))
                     && refused.text().contains(QStringLiteral("Quarry has no in-app updater")),
                 qPrintable(refused.text()));
    }

    void reinstallAndUninstallLeaveNoEntry()
    {
        const AppRecord inkwell = app("org.sim.inkwell");
        // A successful reinstall leaves no progress entry and the app stays in the library. The
        // uninstall below also leaves no entry but removes the app.
        VarnoTest::await(f->model->reinstall(inkwell));
        QVERIFY(!f->model->updateProgress().contains(inkwell.bundle_id));
        QVERIFY(f->app(inkwell.bundle_id));

        VarnoTest::await(f->model->uninstall(inkwell));
        QVERIFY(!f->model->updateProgress().contains(inkwell.bundle_id));
        QVERIFY(!f->app(inkwell.bundle_id));

        // A failing remove leaves a failed entry on the app and keeps it in the library.
        QVERIFY(f->setKnobs("{\"rules\":[{\"command\":\"remove\",\"exit\":1,\"stderr\":\"It is in use.\"}]}"));
        const AppRecord quarry = app("org.sim.quarry");
        VarnoTest::await(f->model->uninstall(quarry));
        QCOMPARE(f->model->updateState(quarry.bundle_id).kind(), UpdateState::Kind::failed);
        QVERIFY(f->app(quarry.bundle_id));
    }

    // A restore runs in the model (restorePhase: restoring, then reloading
    // once it landed, the event recorded) and holds the app's other actions
    // back; whoever asked is told how it ended. It leaves no update entry: a
    // failure leaves the app's entry as it was, one that landed drops what an
    // earlier update left on the replaced version.
    void restoreRunsInTheModel_data()
    {
        // knobs is empty for a restore that succeeds, while fails makes the restore exit 1 with a
        // message. version is the version expected afterwards: 3.1.0 when restored, 3.2.1 when
        // not.
        QTest::addColumn<QByteArray>("knobs");
        QTest::addColumn<bool>("earlierUpdate");
        QTest::addColumn<bool>("restored");
        QTest::addColumn<QString>("version");
        const QByteArray fails = R"({"rules":[{"command":"restore","exit":1,"stderr":"The app is running."}]})";
        QTest::newRow("restored") << QByteArray() << false << true << QStringLiteral("3.1.0");
        QTest::newRow("failed") << fails << false << false << QStringLiteral("3.2.1");
        QTest::newRow("restored after an update") << QByteArray() << true << true << QStringLiteral("3.1.0");
        QTest::newRow("failed after an update") << fails << true << false << QStringLiteral("3.2.1");
    }

    void restoreRunsInTheModel()
    {
        QFETCH(QByteArray, knobs);
        QFETCH(bool, earlierUpdate);
        QFETCH(bool, restored);
        QFETCH(QString, version);
        const AppRecord inkwell = app("org.sim.inkwell");
        // Inkwell is already current, so this update lands as done without a version change. It
        // leaves a done entry that a landed restore must drop.
        if (earlierUpdate) {
            // Up to date already: the update lands on the version it has.
            VarnoTest::await(f->model->update(inkwell));
            QCOMPARE(f->model->updateState(inkwell.bundle_id), UpdateState::done());
        }
        // before includes any entry the earlier update left, to show that starting the restore
        // itself adds none.
        const QHash<QString, UpdateState> before = f->model->updateProgress();
        if (!knobs.isEmpty())
            QVERIFY(f->setKnobs(knobs));
        QStringList recorded;
        // The hook records each finished experiment event into recorded, which is captured by
        // reference. The slot clears the hook at its end.
        ExperimentRecorder::setFinishedHookForTesting([&recorded](const QString &event) { recorded.append(event); });
        QList<AppModel::RestorePhase> phases;
        QObject watching; // ends the connection with this test, however it returns
        // appActionsChanged fires as the phase moves. Each emission appends the phase at that
        // moment, building the sequence compared below.
        connect(f->model.get(), &AppModel::appActionsChanged, &watching,
                [&] { phases.append(f->model->restorePhase(inkwell.bundle_id)); });
        auto restoring = f->model->restore(inkwell);
        QCOMPARE(f->model->restorePhase(inkwell.bundle_id), AppModel::RestorePhase::restoring);
        QCOMPARE(f->model->updateProgress(), before);
        // The engine holds its update lock for the restore: a change of any
        // other app waits too, named for the restore.
        const std::optional<QString> restoreWait(QStringLiteral("Waits for the restore of Inkwell to finish"));
        // The holds are sentences: the restored app, another app and another app's own updater all
        // get the same one naming the restore.
        QCOMPARE(f->model->appChangeHold(inkwell.bundle_id), restoreWait);
        QCOMPARE(f->model->appChangeHold(QStringLiteral("org.sim.saltmarsh")), restoreWait);
        QCOMPARE(f->model->ownUpdaterHold(QStringLiteral("org.sim.ferrous")), restoreWait);
        const AppModel::RestoreOutcome outcome = VarnoTest::await(std::move(restoring));
        // The engine received the restore with the app's bundle id.
        QVERIFY(engineJournal().contains("\"restore\", \"--bundle-id\", \"org.sim.inkwell\""));
        QCOMPARE(app("org.sim.inkwell").current_version.value_or(QString()), version);
        QVERIFY(!f->model->error());
        QCOMPARE(f->model->restorePhase(inkwell.bundle_id), AppModel::RestorePhase::none);
        QVERIFY(!f->model->appChangeHold(inkwell.bundle_id));
        QVERIFY(!f->model->appChangeHold(QStringLiteral("org.sim.saltmarsh")));
        if (restored) {
            QCOMPARE(outcome.kind(), AppModel::RestoreOutcome::Kind::restored);
            const QList<AppModel::RestorePhase> expected = {AppModel::RestorePhase::restoring,
                                                            AppModel::RestorePhase::reloading,
                                                            AppModel::RestorePhase::none};
            QCOMPARE(phases, expected);
            QVERIFY(!f->model->updateProgress().contains(inkwell.bundle_id));
            // The event may arrive later, so the test polls for it instead of checking at once.
            QVERIFY(VarnoTest::waitUntil([&] { return recorded.contains(QStringLiteral("restore_used")); }));
        } else {
            QCOMPARE(outcome.kind(), AppModel::RestoreOutcome::Kind::failed);
            QVERIFY2(outcome.text().contains(QStringLiteral("The app is running.")), qPrintable(outcome.text()));
            const QList<AppModel::RestorePhase> expected = {AppModel::RestorePhase::restoring,
                                                            AppModel::RestorePhase::none};
            // A failure skips the reloading phase and goes straight from restoring to none.
            QCOMPARE(phases, expected);
            QCOMPARE(f->model->updateProgress(), before);
            QVERIFY(!recorded.contains(QStringLiteral("restore_used")));
        }
        ExperimentRecorder::setFinishedHookForTesting({});
    }

    // Re-install, uninstall and restore start nothing while a single update
    // runs, nor while the app's own entry is running (here: its support
    // bundle); each refusal says why.
    void reinstallAndUninstallWaitForOtherWork()
    {
        const AppRecord inkwell = app("org.sim.inkwell");
        const AppRecord saltmarsh = app("org.sim.saltmarsh");
        // Builds the refusal sentence for an action. All three actions share it and differ only in
        // the verb.
        const auto refusal = [&](const char *action) {
            return QStringLiteral("Brusk can't ") + QLatin1String(action)
                + QStringLiteral(" Inkwell right now — a scan, "
                                 "update, or other change is "
                                 "already running. Give it a "
                                 "moment and try again.");
        };

        // A running single update of another app also holds changes to Inkwell. The update task is
        // awaited only after the refusals are checked.
        auto update = f->model->update(saltmarsh);
        QVERIFY(f->model->appChangeHold(inkwell.bundle_id));
        VarnoTest::await(f->model->reinstall(inkwell));
        QCOMPARE(f->model->error().value_or(QString()), refusal("re-install"));
        VarnoTest::await(f->model->uninstall(inkwell));
        QCOMPARE(f->model->error().value_or(QString()), refusal("uninstall"));
        const AppModel::RestoreOutcome restore = VarnoTest::await(f->model->restore(inkwell));
        QCOMPARE(restore.kind(), AppModel::RestoreOutcome::Kind::refused);
        QCOMPARE(restore.text(), refusal("restore"));
        // A refused restore both returns its reason and sets the model's error to the same
        // sentence.
        QCOMPARE(f->model->error().value_or(QString()), refusal("restore"));
        QVERIFY(!f->model->updateProgress().contains(inkwell.bundle_id));
        VarnoTest::await(std::move(update));

        // getHelp gives Inkwell its own running entry without making the model busy. That entry
        // still holds changes to Inkwell, but not to Saltmarsh.
        auto help = f->model->getHelp(inkwell);
        QVERIFY(!f->model->isBusy());
        QVERIFY(f->model->appChangeHold(inkwell.bundle_id));
        QVERIFY(!f->model->appChangeHold(saltmarsh.bundle_id));
        // The error is cleared so that the next refusal is shown to set it again.
        f->model->setError(std::nullopt);
        VarnoTest::await(f->model->uninstall(inkwell));
        QCOMPARE(f->model->error().value_or(QString()), refusal("uninstall"));
        VarnoTest::await(std::move(help));
        QVERIFY(f->app(inkwell.bundle_id));
        // The journal shows that none of the refused commands ever reached the engine.
        QVERIFY(!engineJournal().contains("\"reinstall\""));
        QVERIFY(!engineJournal().contains("\"remove\""));
        QVERIFY(!engineJournal().contains("\"restore\""));

        // Once nothing runs, both go ahead.
        VarnoTest::await(f->model->reinstall(inkwell));
        QVERIFY(engineJournal().contains("\"reinstall\""));
    }

    // While one action changes an app (a restore, a re-install, an
    // uninstall), the app shows that action as its pending work and nothing
    // else starts on it, from any entry point, nor a run over the library;
    // the menu's clearing of the last run keeps it. Once it has ended the app
    // shows the record.
    void actionsOnAnAppWaitForWhatChangesIt_data()
    {
        QTest::addColumn<QString>("holder");
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<QString>("pending");
        QTest::addColumn<QString>("hold");  // why no run starts meanwhile
        QTest::addColumn<QString>("title"); // what the card and the drawer say
        QTest::newRow("restore") << QStringLiteral("restore") << QByteArray("restore") << QStringLiteral("Restoring…")
                                 << QStringLiteral("Waits for the restore of Inkwell to finish")
                                 << QStringLiteral("Restoring now");
        QTest::newRow("re-install") << QStringLiteral("reinstall") << QByteArray("reinstall")
                                    << QStringLiteral("Reinstalling…")
                                    << QStringLiteral("Waits for the re-install of Inkwell to finish")
                                    << QStringLiteral("Reinstalling now");
        QTest::newRow("uninstall") << QStringLiteral("uninstall") << QByteArray("remove")
                                   << QStringLiteral("Uninstalling…")
                                   << QStringLiteral("Waits for the uninstall of Inkwell to finish")
                                   << QStringLiteral("Uninstalling now");
    }

    void actionsOnAnAppWaitForWhatChangesIt()
    {
        QFETCH(QString, holder);
        QFETCH(QByteArray, command);
        QFETCH(QString, pending);
        QFETCH(QString, hold);
        QFETCH(QString, title);
        // The holder's command gets one 1.5 s delay, keeping it running while every other entry
        // point is tried. The rule uses the row's engine command, which is "remove" for an
        // uninstall.
        QVERIFY(f->setKnobs("{\"rules\":[{\"command\":\"" + command + "\",\"times\":1,\"delay\":1.5}]}"));
        const AppRecord inkwell = app("org.sim.inkwell");
        // The library must have urgent apps, or Update Urgent would have nothing to hold back.
        QVERIFY(!f->model->urgentBundleIDs().isEmpty());
        // Only journal entries written after this point are judged.
        const QByteArray ranBefore = engineJournal();

        // restore returns a RestoreOutcome task and the other two return void tasks, so each kind
        // goes into its own optional.
        std::optional<QCoro::Task<void>> held;
        std::optional<QCoro::Task<AppModel::RestoreOutcome>> restoring;
        if (holder == QLatin1String("restore"))
            restoring.emplace(f->model->restore(inkwell));
        else if (holder == QLatin1String("reinstall"))
            held.emplace(f->model->reinstall(inkwell));
        else
            held.emplace(f->model->uninstall(inkwell));
        QCOMPARE(f->model->updateState(inkwell.bundle_id), UpdateState::running(pending));
        QVERIFY(f->model->isActingOn(inkwell.bundle_id));
        // Acting on one app marks that app but does not make the whole model busy. Runs over the
        // library are still held back through updateRunHold.
        QVERIFY(!f->model->isBusy());
        // The one rule every Update All and Urgent only goes by, and what the
        // app's card and drawer call the work.
        QCOMPARE(f->model->updateRunHold(), std::optional<QString>(hold));
        QVERIFY(!f->model->mayStartUpdateRun());
        // The presenter builds the card from the app's state and the model's current action on it;
        // its title names the work in progress.
        QCOMPARE(AppTrustPresenter::make(inkwell, f->model->updateState(inkwell.bundle_id), std::nullopt,
                                         VendorUpdaters::shared(), RemediationRegistry::shared(),
                                         f->model->actionOn(inkwell.bundle_id))
                     .title,
                 title);

        // Every way in: the card's and the drawer's Update, Update All and
        // Urgent only (the menu, the toolbar and the panel), the incident
        // actions, adoption, its own updater, and the other changes.
        VarnoTest::await(f->model->update(inkwell));
        VarnoTest::await(f->model->triggerSelfUpdate(inkwell));
        VarnoTest::await(f->model->fixIncident(inkwell));
        VarnoTest::await(f->model->approveHeadlessAsk(inkwell));
        VarnoTest::await(f->model->quitAndUpdate(inkwell));
        VarnoTest::await(f->model->deferUpdateToQuit(inkwell));
        const bool previewed = VarnoTest::await(f->model->loadAdoptPreview(inkwell)).has_value();
        const AdoptOutcome adopted = VarnoTest::await(f->model->confirmAdopt(inkwell, std::nullopt, false));
        // The menu's clearing of progress is tried here. The check on during below shows that the
        // holder's running entry survives it.
        f->model->clearUpdateProgress();
        VarnoTest::await(f->model->updateAll());
        VarnoTest::await(f->model->updateUrgent());
        const AppModel::RestoreOutcome again = VarnoTest::await(f->model->restore(inkwell));
        const UpdateState during = f->model->updateState(inkwell.bundle_id);
        const bool stillHeld = f->model->isActingOn(inkwell.bundle_id);
        // Any one of these being true would mean something started despite the hold.
        const bool startedSomething = f->model->isUpdating() || f->model->isFixing() || f->model->singleUpdateToken();

        // The held restore must still end restored; a reinstall or uninstall holder is simply
        // awaited.
        if (restoring)
            QCOMPARE(VarnoTest::await(std::move(*restoring)).kind(), AppModel::RestoreOutcome::Kind::restored);
        if (held)
            VarnoTest::await(std::move(*held));

        // stillHeld shows that the attempts above ran while the holder was active, not after it
        // had already finished.
        QVERIFY2(stillHeld, "the holder ended before the other actions were tried");
        QCOMPARE(during, UpdateState::running(pending));
        QVERIFY(!startedSomething);
        QVERIFY(!previewed);
        QCOMPARE(adopted.kind(), AdoptOutcome::Kind::refused);
        QCOMPARE(again.kind(), AppModel::RestoreOutcome::Kind::refused);
        // The engine ran the holder's command only.
        const QByteArray ran = engineJournal().mid(ranBefore.size());
        // The holder's command ran exactly once. The repeated restore and the other entry points
        // added nothing.
        QCOMPARE(ran.count("\"" + command + "\", "), 1);
        for (const char *other : {"\"update\"", "\"trigger-update\"", "\"fix\"", "\"adopt\"", "\"mode\""}) {
            QVERIFY2(!ran.contains(other), other);
        }
        QCOMPARE(ran.count("\"restore\""), command == "restore" ? 1 : 0);
        QCOMPARE(ran.count("\"reinstall\""), command == "reinstall" ? 1 : 0);
        QCOMPARE(ran.count("\"remove\""), command == "remove" ? 1 : 0);
        // Afterwards: what the record says (a restored app is outdated again,
        // and shows its Update button; no failure is left on it).
        QVERIFY(!f->model->isActingOn(inkwell.bundle_id));
        QCOMPARE(f->model->actionOn(inkwell.bundle_id), AppAction::none);
        QCOMPARE(f->model->updateRunHold(), std::nullopt);
        QVERIFY(f->model->updateState(inkwell.bundle_id).kind() != UpdateState::Kind::failed);
        // A landed restore returns the app to an older version, so it is outdated again and has no
        // progress entry.
        if (holder == QLatin1String("restore")) {
            QVERIFY(!f->model->updateProgress().contains(inkwell.bundle_id));
            QVERIFY(app("org.sim.inkwell").isOutdated());
        }
    }

    // While the model is busy a run over the library does not start either,
    // and the reason is the one every Update All shows in its help: what
    // holds it back, by the app's name, and no promise that it starts once
    // that ends (nothing does).
    void busyModelHoldsRunsBack_data()
    {
        // hold is the exact sentence every run-blocking check reports while that work runs. It
        // names the app, the scan or the run.
        QTest::addColumn<QString>("work");
        QTest::addColumn<QString>("hold");
        QTest::newRow("scan") << QStringLiteral("scan") << QStringLiteral("Waits for the scan to finish");
        QTest::newRow("fix") << QStringLiteral("fix") << QStringLiteral("Waits for the fix of Netherby to finish");
        QTest::newRow("single update") << QStringLiteral("update")
                                       << QStringLiteral("Waits for the update of Saltmarsh to finish");
        QTest::newRow("run") << QStringLiteral("run") << QStringLiteral("Waits for the update run to finish");
        QTest::newRow("approval") << QStringLiteral("approve")
                                  << QStringLiteral("Waits for the update of Kettle to finish");
        QTest::newRow("adoption") << QStringLiteral("adopt")
                                  << QStringLiteral("Waits for the adoption of Quarry to finish");
        QTest::newRow("adoption check") << QStringLiteral("adopt preview")
                                        << QStringLiteral("Waits for the adoption check of Quarry to finish");
        QTest::newRow("quit and update") << QStringLiteral("quit and update")
                                         << QStringLiteral("Waits for Kettle to quit and update");
        QTest::newRow("defer to quit") << QStringLiteral("defer to quit")
                                       << QStringLiteral("Waits for Kettle to be set to update when it quits");
    }

    void busyModelHoldsRunsBack()
    {
        QFETCH(QString, work);
        QFETCH(QString, hold);
        QCOMPARE(f->model->updateRunHold(), std::nullopt);
        // Each sets its flag before it first waits on the engine.
        std::optional<QCoro::Task<void>> task;
        // confirmAdopt and loadAdoptPreview return values, so they are wrapped by ended to fit the
        // void-task optional.
        if (work == QLatin1String("scan"))
            task.emplace(f->model->scan());
        else if (work == QLatin1String("fix"))
            task.emplace(f->model->fixIncident(app("org.sim.netherby")));
        else if (work == QLatin1String("update"))
            task.emplace(f->model->update(app("org.sim.saltmarsh")));
        else if (work == QLatin1String("run"))
            task.emplace(f->model->updateUrgent());
        else if (work == QLatin1String("approve"))
            task.emplace(f->model->approveHeadlessAsk(app("org.sim.kettle")));
        else if (work == QLatin1String("adopt"))
            task.emplace(ended(f->model->confirmAdopt(app("org.sim.quarry"), std::nullopt, false)));
        else if (work == QLatin1String("adopt preview"))
            task.emplace(ended(f->model->loadAdoptPreview(app("org.sim.quarry"))));
        else if (work == QLatin1String("quit and update"))
            task.emplace(f->model->quitAndUpdate(app("org.sim.kettle")));
        else
            task.emplace(f->model->deferUpdateToQuit(app("org.sim.kettle")));
        QVERIFY(f->model->isBusy());
        // Every way in reads the same words: Update All, Scan, and a change of
        // any other app.
        QCOMPARE(f->model->updateRunHold(), std::optional<QString>(hold));
        QCOMPARE(f->model->appChangeHold(QStringLiteral("org.sim.inkwell")), std::optional<QString>(hold));
        // scanHold is not checked while a scan runs, because the work holding back a scan is the
        // scan itself.
        if (work != QLatin1String("scan"))
            QCOMPARE(f->model->scanHold(), std::optional<QString>(hold));
        QVERIFY(!f->model->mayStartUpdateRun());
        VarnoTest::await(std::move(*task));
        // Once the work has ended, the run hold clears.
        QCOMPARE(f->model->updateRunHold(), std::nullopt);
    }

    void fixClearsAFixableIncident()
    {
        const AppRecord netherby = app("org.sim.netherby");
        QVERIFY(f->model->incidents().contains(netherby.bundle_id));
        VarnoTest::await(f->model->fixIncident(netherby));
        QVERIFY(!f->model->isFixing());
        QVERIFY(!f->model->incidents().contains(netherby.bundle_id));
        // The engine's fix retried the update, and it landed.
        QCOMPARE(f->model->updateState(netherby.bundle_id), UpdateState::done());
        QVERIFY(!app("org.sim.netherby").isOutdated());
    }

    void fixThatLeavesTheAppOutdatedClearsItsState()
    {
        // The incident is gone but the app is still behind: back to idle.
        const AppRecord netherby = app("org.sim.netherby");
        // The first update fails once, leaving a failed entry. The simulator then moves the latest
        // version ahead, so the app is still behind after the fix.
        QVERIFY(
            f->setKnobs("{\"rules\":[{\"command\":\"update --only\",\"times\":1,\"exit\":1,\"stderr\":\"Offline.\"}]}"));
        VarnoTest::await(f->model->update(netherby));
        QCOMPARE(f->model->updateState(netherby.bundle_id).kind(), UpdateState::Kind::failed);
        QVERIFY(f->sim({QStringLiteral("set-latest"), netherby.bundle_id, QStringLiteral("9.9")}));
        // The list now reports no incident code, so the incident is gone after the fix. With the
        // app still behind, the model removes its entry instead of showing done or failed.
        QVERIFY(f->setKnobs("{\"rules\":[{\"command\":\"list\",\"stdout_mode\":\"null:last_incident_code\"}]}"));
        VarnoTest::await(f->model->fixIncident(netherby));
        QVERIFY(!f->model->incidents().contains(netherby.bundle_id));
        QVERIFY(!f->model->updateProgress().contains(netherby.bundle_id));
    }

    void fixThatFailsOrDoesNotTakeSaysSo()
    {
        const AppRecord signet = app("org.sim.signet"); // security-locked
        // Signet's fix does not take in the simulated engine. The failure text gives the command
        // to run in a terminal, with the bundle id quoted.
        VarnoTest::await(f->model->fixIncident(signet));
        QCOMPARE(f->model->updateState(signet.bundle_id),
                 UpdateState::failed(QStringLiteral(
                     "The fix didn't take. Run \u201cvarno fix 'org.sim.signet'\u201d in Terminal for details.")));

        // Success, but the incident is still reported.
        QVERIFY(f->setKnobs("{\"rules\":[{\"command\":\"fix\",\"exit\":0}]}"));
        const AppRecord quarry = app("org.sim.quarry");
        // A fix that exits 0 while the incident is still reported fails with the same text
        // fixFailureText builds.
        VarnoTest::await(f->model->fixIncident(quarry));
        QCOMPARE(f->model->updateState(quarry.bundle_id),
                 UpdateState::failed(AppModel::fixFailureText(quarry.bundle_id)));
        QVERIFY(!f->model->isFixing());
    }

    void approveRunsTheHeldBackUpdate()
    {
        const AppRecord pebblenote = app("org.sim.pebblenote");
        VarnoTest::await(f->model->approveHeadlessAsk(pebblenote));
        QCOMPARE(f->model->updateState(pebblenote.bundle_id), UpdateState::done());
        QVERIFY(!app("org.sim.pebblenote").isOutdated());
        QVERIFY(!f->model->isFixing());
    }

    void approveWhileTheEngineIsBusyIsSkipped()
    {
        // An update exiting 75 during approval is reported as skipped with alreadyRunningText, not
        // as failed.
        QVERIFY(f->setKnobs("{\"rules\":[{\"command\":\"update\",\"exit\":75,\"stderr\":\"locked\"}]}"));
        const AppRecord pebblenote = app("org.sim.pebblenote");
        VarnoTest::await(f->model->approveHeadlessAsk(pebblenote));
        QCOMPARE(f->model->updateState(pebblenote.bundle_id), UpdateState::skipped(AppModel::alreadyRunningText));
    }

    void approvedUpdateThatDidNotLand_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<UpdateState>("expected");
        QTest::newRow("app running") << QStringLiteral("APP_RUNNING")
                                     << UpdateState::skipped(QStringLiteral("app is running — close it and retry"));
        QTest::newRow("no incident")
            << QString()
            << UpdateState::failed(QStringLiteral(
                   "The update didn't land. Run \u201cvarno update --only 'com.x' --approved\u201d in Terminal for details."));
    }

    void approvedUpdateThatDidNotLand()
    {
        QFETCH(QString, code);
        QFETCH(UpdateState, expected);
        // An empty code in the row means no incident at all.
        const std::optional<QString> incident = code.isEmpty() ? std::nullopt : std::optional(code);
        // With an incident code the registry turns it into a skipped state with its message.
        // Without one the outcome is a failure carrying the terminal hint for that bundle id.
        QCOMPARE(AppModel::approveOutcomeForStillOutdated(QStringLiteral("com.x"), incident,
                                                          RemediationRegistry::shared()),
                 expected);
    }

    void optionLikeIdsAreRefusedBeforeAnythingStarts_data()
    {
        QTest::addColumn<bool>("ownUpdater");
        QTest::newRow("update") << false;
        QTest::newRow("its own updater") << true;
    }

    void optionLikeIdsAreRefusedBeforeAnythingStarts()
    {
        QFETCH(bool, ownUpdater);
        // A bundle id beginning with "-" could be read as an option, so the model refuses it
        // before any command starts.
        const AppRecord hyphen = makeRecord("{\"bundle_id\":\"-h\",\"app_name\":\"Hyphen\"}");
        if (ownUpdater)
            VarnoTest::await(f->model->triggerSelfUpdate(hyphen));
        else
            VarnoTest::await(f->model->update(hyphen));
        const QString refusal = QStringLiteral(
            "The bundle id \u201C-h\u201D begins with \u201C-\u201D, so VARNO won\u2019t pass it to the engine.");
        QCOMPARE(f->model->updateState(QStringLiteral("-h")),
                 UpdateState::failed(ownUpdater ? AppModel::ownUpdaterFailureText(refusal) : refusal));
        QVERIFY(!engineJournal().contains("\"-h\"")); // the engine never saw it
        QVERIFY(!f->model->singleUpdateToken());
        QVERIFY(!f->model->isBusy());
    }

    void terminalHintsQuoteTheBundleId_data()
    {
        QTest::addColumn<int>("hint");
        QTest::addColumn<QString>("bundleId");
        QTest::addColumn<QStringList>("arguments"); // what varno receives, the id last or before --approved
        // The id mixes single and double quotes, command substitution, backticks, a backslash, a
        // glob and a newline. The quoting must pass it on as one literal argument. The empty id
        // checks that quoting still yields one empty argument.
        const QString hostile = QStringLiteral("x'; touch pwned; echo '$(touch pwned)`touch pwned` \"\\ *\nrm");
        const QStringList ids = {QStringLiteral("org.sim.kettle"), hostile, QString()};
        for (const QString &id : ids) {
            const QByteArray tag = id == hostile ? "hostile" : id.isEmpty() ? "empty" : "plain";
            // Hints 0, 1 and 2 pick fixFailureText, notLandedText and quitUpdateFailureText; the
            // third is expected to suggest a fix command as well.
            QTest::newRow("fix failure " + tag) << 0 << id << QStringList({QStringLiteral("fix"), id});
            QTest::newRow("not landed " + tag)
                << 1 << id
                << QStringList({QStringLiteral("update"), QStringLiteral("--only"), id, QStringLiteral("--approved")});
            QTest::newRow("quit update failure " + tag) << 2 << id << QStringList({QStringLiteral("fix"), id});
        }
    }

    void terminalHintsQuoteTheBundleId()
    {
        QFETCH(int, hint);
        QFETCH(QString, bundleId);
        QFETCH(QStringList, arguments);
        const QString text = hint == 0 ? AppModel::fixFailureText(bundleId)
            : hint == 1                ? AppModel::notLandedText(bundleId)
                                       : AppModel::quitUpdateFailureText(bundleId);
        // The command between the quotation marks, pasted into a real shell
        // whose varno prints its arguments.
        const qsizetype open = text.indexOf(QChar(0x201C));
        // The last closing mark is taken, so the command is cut at the final one.
        const qsizetype close = text.lastIndexOf(QChar(0x201D));
        QVERIFY(open >= 0 && close > open);
        const QString command = text.mid(open + 1, close - open - 1);
        QTemporaryDir dir;
        QProcess shell;
        // The shell runs in a temporary directory, so any file a command in the id created would
        // land there and be found below.
        shell.setWorkingDirectory(dir.path());
        shell.start(QStringLiteral("/bin/sh"),
                    {QStringLiteral("-c"), QStringLiteral("varno() { printf '%s\\0' \"$@\"; }; ") + command});
        QVERIFY(shell.waitForFinished(10000));
        QCOMPARE(shell.exitCode(), 0);
        QByteArray output = shell.readAllStandardOutput();
        // Every argument ends in a NUL, so the output must end with one. Chopping it before
        // splitting avoids an empty last part.
        QVERIFY(output.endsWith('\0'));
        output.chop(1);
        QStringList received;
        for (const QByteArray &argument : output.split('\0'))
            received.append(QString::fromUtf8(argument));
        QCOMPARE(received, arguments);
        // No pwned file exists, so none of the embedded commands ran.
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("pwned"))));
    }

    void getHelpBuildsAndRevealsTheBundle()
    {
        // A fixed clock makes the timestamp in the bundle's file name predictable.
        VarnoTest::FixedClock clock(QDateTime(QDate(2026, 1, 9), QTime(14, 25, 30), Qt::UTC));
        const AppRecord quarry = app("org.sim.quarry");
        QVERIFY(f->setKnobs("{\"rules\":[{\"command\":\"update --only\",\"times\":1,\"exit\":1,\"stderr\":\"Boom.\"}]}"));
        VarnoTest::await(f->model->update(quarry));
        const UpdateState failed = f->model->updateState(quarry.bundle_id);
        QCOMPARE(failed.kind(), UpdateState::Kind::failed);

        // While the bundle is built the app shows a running entry. Afterwards its earlier failed
        // state is put back.
        auto task = f->model->getHelp(quarry);
        QCOMPARE(f->model->updateState(quarry.bundle_id),
                 UpdateState::running(QStringLiteral("Building support bundle…")));
        VarnoTest::await(std::move(task));
        QCOMPARE(f->model->updateState(quarry.bundle_id), failed);
        const QString expected = VarnoPaths::home()
            + QStringLiteral("/Library/Logs/VARNO/support-bundle-20260109T142530Z.json");
        // The fake reveal recorded exactly one path: the bundle under the home's logs folder.
        QCOMPARE(f->fakes.revealed, QStringList({expected}));
        QVERIFY(QFile::exists(expected));
        QVERIFY(!f->model->error());
    }

    void getHelpFailureIsShownAndKeepsANewerState()
    {
        const AppRecord ferrous = app("org.sim.ferrous");
        // The bundle is built until the test lets it go.
        const QString gate = f->home.filePath(QStringLiteral("let-go"));
        // The diagnose command waits until the gate file exists, so the bundle stays in progress
        // for as long as the test needs. It then fails with a message.
        QVERIFY(f->setKnobs("{\"rules\":[{\"command\":\"diagnose\",\"wait_for_file\":\"" + gate.toUtf8()
                            + "\",\"exit\":1,\"stderr\":\"Disk full.\"}]}"));
        auto help = f->model->getHelp(ferrous);
        // Another action changes the app's state while the bundle is built:
        // that newer state stays.
        VarnoTest::await(f->model->triggerSelfUpdate(ferrous));
        QCOMPARE(f->model->updateState(ferrous.bundle_id), UpdateState::done());
        QFile released(gate);
        // Creating the gate file releases the waiting engine.
        QVERIFY(released.open(QIODevice::WriteOnly));
        released.close();
        VarnoTest::await(std::move(help));
        QCOMPARE(f->model->updateState(ferrous.bundle_id), UpdateState::done());
        // The failure is shown as the model's error while the app's state stays done, and nothing
        // is revealed.
        QCOMPARE(f->model->error().value_or(QString()),
                 QStringLiteral(
                     "Couldn’t build the support bundle: Something went wrong running VARNO. Disk full. (exit\u00A01)"));
        QVERIFY(f->fakes.revealed.isEmpty());
    }
};

// Registers the class with the suite's runner; the moc include below supplies its Q_OBJECT code.
VARNO_TEST_CLASS(TestModelActions)

#include "tst_modelactions.moc"
