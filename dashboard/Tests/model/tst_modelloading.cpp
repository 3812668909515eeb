/*
 * Drives AppModel's loading, scanning and background probes against the simulated VARNO engine, or
 * against shell scripts written in place of the engine script, and checks the state the model
 * shows afterwards. Most tests build a ModelFixture, whose fake services count probe calls and
 * whose knobs make chosen engine commands fail, wait or emit bad output. Others build an AppModel
 * straight from FakeModelServices inside a temporary home. Tasks returned by load, scan and update
 * are run to the end with VarnoTest::await, while waitUntil polls until background work such as
 * seal enrichment or the scan-history read has settled. Several tests use files or FIFOs as gates
 * so that two overlapping loads finish in a chosen order.
 */
#include "ModelFixture.h"
#include "TestRegistry.h"

#include "engine/VARNOProcess.h"
#include "platform/PlainText.h"
#include "platform/ToolRunner.h"
#include "platform/VarnoPaths.h"

#include <QFileSystemWatcher>
#include <QSignalSpy>
#include <QTest>

#include <sys/stat.h>

using namespace std::chrono_literals;

namespace {

// Stands in for the Software Update probe: it counts the call, then throws inside the coroutine,
// so the failure comes out when the model awaits the task. The co_return is never reached, but it
// makes the function a coroutine with the right task type.
QCoro::Task<MacOSUpdateStatus> brokenSoftwareUpdate(std::atomic<int> *calls)
{
    ++*calls;
    throw std::runtime_error("softwareupdate broke");
    co_return MacOSUpdateStatus::upToDate();
}

} // namespace

// Each private slot is a Qt Test case; a slot with a _data twin runs once for each row added
// there.
class TestModelLoading : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void scanLoadsTheLibraryGhostsAndHistory()
    {
        ModelFixture f;
        QVERIFY(f.ready);
        // Taken a second early, so a scan date stored with less precision than the clock still
        // passes the >= check below.
        const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
        VarnoTest::await(f.model->scan());
        QVERIFY2(!f.model->error(), qPrintable(f.model->error().value_or(QString())));
        // 25 is the size of the simulated library; later tests use the same count for a full load.
        QCOMPARE(f.model->apps().size(), 25);
        QVERIFY(f.model->hasEverScanned());
        QVERIFY(f.model->lastScanDate() && *f.model->lastScanDate() >= before);
        QVERIFY(!f.model->isScanning());
        QCOMPARE(f.model->ghostApps().size(), 2);
        QCOMPARE(f.model->incidents().value(QStringLiteral("org.sim.netherby")).code, QStringLiteral("NETWORK_TIMEOUT"));

        // The probes ran once after the load; a second load within their
        // intervals starts none.
        QVERIFY(VarnoTest::waitUntil(
            [&] { return !f.model->isCheckingMechanismHealth() && !f.model->isCheckingOpenCore(); }));
        QCOMPARE(f.fakes.openCoreCalls.load(), 1);
        QCOMPARE(f.fakes.brewCalls.load(), 1);
        QCOMPARE(f.fakes.softwareUpdateCalls.load(), 1);
        QVERIFY(f.model->brewHealth().isHealthy());
        QCOMPARE(f.model->masHealth().detail(), QStringLiteral("mas not found"));
        QCOMPARE(f.model->macOSUpdateStatus(), MacOSUpdateStatus::upToDate());
        // Waiting for seal enrichment gives the second load's background work time to finish, so a
        // probe it started by mistake would show in the counters below.
        VarnoTest::await(f.model->load());
        QVERIFY(VarnoTest::waitUntil([&] { return !f.model->isEnrichingSeals(); }));
        QCOMPARE(f.fakes.openCoreCalls.load(), 1);
        QCOMPARE(f.fakes.brewCalls.load(), 1);
        QCOMPARE(f.fakes.softwareUpdateCalls.load(), 1);
    }

    void firstLoadPicksUpABackgroundScan()
    {
        ModelFixture f;
        QVERIFY(f.ready);
        // The scan runs outside the model, which still reports never having scanned; the first
        // load must find both the library and the scan time from stored data.
        QVERIFY(f.scanDirectly());
        QVERIFY(!f.model->hasEverScanned());
        VarnoTest::await(f.model->load());
        QCOMPARE(f.model->apps().size(), 25);
        // The last-scan time follows when sqlite3 has answered.
        QVERIFY(VarnoTest::waitUntil([&] { return !f.model->isReadingScanHistory(); }));
        QVERIFY(f.model->hasEverScanned());
        QVERIFY(f.model->lastScanDate());
        // Within two minutes of now: the stored time comes from the direct scan just before, and
        // the bound leaves room for a slow machine without accepting an old date.
        QVERIFY(qAbs(f.model->lastScanDate()->secsTo(QDateTime::currentDateTimeUtc())) < 120);
    }

    void failedLoadKeepsTheLibraryAndSucceedingClearsTheError()
    {
        ModelFixture f;
        QVERIFY(f.ready);
        VarnoTest::await(f.model->scan());
        QCOMPARE(f.model->apps().size(), 25);
        // times 1 limits the failure to the next list call, so the second load below succeeds and
        // must clear the error.
        QVERIFY(f.setKnobs(
            "{\"rules\":[{\"command\":\"list\",\"times\":1,\"exit\":1,\"stderr\":\"the database is locked\"}]}"));
        VarnoTest::await(f.model->load());
        QCOMPARE(f.model->error().value_or(QString()),
                 QStringLiteral("Something went wrong running VARNO. the database is locked (exit\u00A01)"));
        QCOMPARE(f.model->apps().size(), 25);
        // The library kept is the one read last, known.
        QVERIFY(!LibraryStates::failed(f.model->libraryState()));
        VarnoTest::await(f.model->load());
        QVERIFY(!f.model->error());
    }

    void undecodableListIsAnError()
    {
        ModelFixture f;
        QVERIFY(f.ready);
        QVERIFY(f.scanDirectly());
        // The knob spoils app_name in the list output, so decoding fails rather than the command.
        QVERIFY(f.setKnobs("{\"rules\":[{\"command\":\"list\",\"stdout_mode\":\"wrong_type:app_name\"}]}"));
        VarnoTest::await(f.model->load());
        QVERIFY(f.model->error());
        QVERIFY(f.model->apps().isEmpty());
        // Nothing was read: the library is not known to be empty, until a
        // list is applied.
        QVERIFY(LibraryStates::failed(f.model->libraryState()));
        // An empty rule set brings back normal engine behaviour for the retry.
        QVERIFY(f.setKnobs("{\"rules\":[]}"));
        VarnoTest::await(f.model->load());
        QVERIFY(!f.model->apps().isEmpty());
        QVERIFY(!LibraryStates::failed(f.model->libraryState()));
    }

    void failedScanShowsTheErrorWithoutReload()
    {
        ModelFixture f;
        QVERIFY(f.ready);
        QVERIFY(f.setKnobs("{\"rules\":[{\"command\":\"scan\",\"exit\":2,\"stderr\":\"disk went away\"}]}"));
        VarnoTest::await(f.model->scan());
        QCOMPARE(f.model->error().value_or(QString()),
                 QStringLiteral("Something went wrong running VARNO. disk went away (exit\u00A02)"));
        QVERIFY(!f.model->isScanning());
        // A failed scan records no scan date, and with no reload after it the library stays empty.
        QVERIFY(!f.model->lastScanDate());
        QVERIFY(f.model->apps().isEmpty());
    }

    void scanWhileBusyDoesNothing()
    {
        ModelFixture f;
        QVERIFY(f.ready);
        // Each scan takes a second, long enough for the second call to find the first one still
        // running.
        QVERIFY(f.setKnobs("{\"rules\":[{\"command\":\"scan\",\"delay\":1.0}]}"));
        // Held, not awaited, so the scan stays in progress while the second call is made.
        auto first = f.model->scan();
        QVERIFY(f.model->isScanning());
        // Counts errorChanged from here to the end: neither the ignored call nor the first scan
        // finishing may raise an error.
        QSignalSpy errors(f.model.get(), &AppModel::errorChanged);
        VarnoTest::await(f.model->scan()); // returns at once
        QVERIFY(f.model->isScanning());
        VarnoTest::await(std::move(first));
        QVERIFY(!f.model->isScanning());
        QCOMPARE(errors.count(), 0);
        // The simulated engine's journal lists each command it ran; a single scan entry shows the
        // second call never reached the engine.
        const QByteArray journal = VarnoTest::runEngine({QStringLiteral("sim"), QStringLiteral("journal")}).standardOutput;
        QCOMPARE(journal.count("\"scan\"]"), 1);
    }

    void overlappingLoadsKeepTheNewestResult()
    {
        // A fake engine: the first list answers with the old library once the
        // test opens its gate, the second at once with the new one.
        VarnoTest::TempHome home;
        // Clears what VARNOProcess cached in earlier tests before the /bin/sh override, so engine
        // runs here go through the shell script.
        VARNOProcess::resetCachedValuesForTesting();
        VARNOProcess::setPython3OverrideForTesting(QStringLiteral("/bin/sh"));
        const QString counter = home.filePath(QStringLiteral("calls"));
        const QString gate = home.filePath(QStringLiteral("gate"));
        // The counter file lets each run tell its turn: on the first run cat fails, the echo gives
        // 0, and n becomes 1.
        QVERIFY(VarnoTest::writeFile(VarnoPaths::engineScript(),
                                     "n=$(cat '" + counter.toUtf8()
                                         + "' 2>/dev/null || echo 0); n=$((n+1)); echo $n > '" + counter.toUtf8()
                                         + "'\n"
                                           "if [ $n -eq 1 ]; then\n"
                                           "  while [ ! -e '"
                                         + gate.toUtf8()
                                         + "' ]; do sleep 0.05; done\n"
                                           "  echo '[{\"bundle_id\":\"old\",\"app_name\":\"Old\"}]'\n"
                                           "else echo '[{\"bundle_id\":\"new\",\"app_name\":\"New\"}]'; fi\n"));
        FakeModelServices fakes;
        AppModel model(fakes.services());
        auto slow = model.load();
        // The first load's engine has taken its turn before the second starts.
        QVERIFY(VarnoTest::waitUntil([&] { return VarnoTest::readFile(counter).trimmed() == "1"; }));
        VarnoTest::await(model.load());
        QCOMPARE(model.apps().first().bundle_id, QStringLiteral("new"));
        // Now the older answer comes, after the newer one.
        QVERIFY(VarnoTest::writeFile(gate, ""));
        VarnoTest::await(std::move(slow));
        // The late answer is dropped whole rather than merged: one app, the newer one.
        QCOMPARE(model.apps().size(), 1);
        QCOMPARE(model.apps().first().bundle_id, QStringLiteral("new"));
        // Removes the override so it does not carry into later tests in this process.
        VARNOProcess::setPython3OverrideForTesting(std::nullopt);
    }

    void aProbeThatThrowsRunsAgain_data()
    {
        // The probe column picks which service throws: 0 OpenCore detection, 1 brew and mas
        // health, 2 Software Update.
        QTest::addColumn<int>("probe");
        QTest::newRow("OpenCore") << 0;
        QTest::newRow("Homebrew and mas") << 1;
        QTest::newRow("Software Update") << 2;
    }

    void aProbeThatThrowsRunsAgain()
    {
        QFETCH(int, probe);
        VarnoTest::TempHome home;
        FakeModelServices fakes;
        std::atomic<int> calls{0};
        // Copies the fake services and swaps only the probe under test for a throwing one; each
        // lambda captures calls by reference, and calls outlives the model.
        AppModelServices services = fakes.services();
        if (probe == 0)
            services.detectOpenCore = [&calls](double) -> bool {
                ++calls;
                throw std::runtime_error("nvram broke");
            };
        else if (probe == 1)
            services.checkBrew = [&calls](double) -> MechanismHealth {
                ++calls;
                throw std::runtime_error("brew broke");
            };
        else
            services.checkSoftwareUpdate = [&calls](double) { return brokenSoftwareUpdate(&calls); };
        AppModel model(services);
        // Maps the row to its matching busy flag, so one body tests all three probes.
        const auto checking = [&] {
            return probe == 0 ? model.isCheckingOpenCore()
                : probe == 1  ? model.isCheckingMechanismHealth()
                              : model.isCheckingMacOSUpdate();
        };
        const auto refresh = [&] {
            // Both refreshes pass the same false argument, so the second probe run can come only
            // from the first check leaving no check time behind.
            if (probe == 0)
                model.refreshOpenCoreStatusIfNeeded(false);
            else if (probe == 1)
                model.refreshMechanismHealthIfNeeded(false);
            else
                model.refreshMacOSUpdateStatusIfNeeded(false);
        };
        refresh();
        QVERIFY(VarnoTest::waitUntil([&] { return !checking(); }));
        QCOMPARE(calls.load(), 1);
        // Nothing was learnt, so the next refresh asks again.
        refresh();
        QVERIFY(VarnoTest::waitUntil([&] { return !checking(); }));
        QCOMPARE(calls.load(), 2);
        // No check time is stored, and the results keep their starting values: not OpenCore,
        // update status unavailable.
        QVERIFY(!model.lastOpenCoreCheck() && !model.lastMechanismHealthCheck() && !model.lastMacOSUpdateCheck());
        QVERIFY(!model.isOpenCore());
        QCOMPARE(model.macOSUpdateStatus(), MacOSUpdateStatus::unavailable());
    }

    void loadDoesNotWaitForTheLastScanTime()
    {
        // sqlite3 answers only when the test lets it.
        ModelFixture f;
        QVERIFY(f.ready);
        QVERIFY(f.scanDirectly());
        const QString fifo = f.home.filePath(QStringLiteral("sqlite-gate"));
        // mkfifo returns 0 on success; reading the FIFO blocks until a writer opens it, which is
        // what holds the sqlite3 wrapper.
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        VarnoTest::FakeTools tools;
        // The wrapper waits on the FIFO, then execs the real sqlite3 with the same arguments, so
        // the answer is the same, only late.
        const QString sqlite = tools.write(QStringLiteral("sqlite3"),
                                           "read go < '" + fifo.toUtf8() + "'\nexec /usr/bin/sqlite3 \"$@\"\n");
        // For this scope, the model's use of /usr/bin/sqlite3 is pointed at the wrapper.
        ToolPaths::Scoped scoped(QStringLiteral("/usr/bin/sqlite3"), sqlite);

        VarnoTest::await(f.model->load());
        QCOMPARE(f.model->apps().size(), 25);
        // load has returned with the library while the scan-history read is still blocked, so the
        // load does not wait on it.
        QVERIFY(f.model->isReadingScanHistory());
        QVERIFY(!f.model->hasEverScanned());
        QVERIFY(!f.model->lastScanDate());

        QFile gate(fifo);
        // Opening for writing frees the wrapper's read, and the written line satisfies its read
        // go.
        QVERIFY(gate.open(QIODevice::WriteOnly));
        gate.write("go\n");
        gate.close();
        QVERIFY(VarnoTest::waitUntil([&] { return !f.model->isReadingScanHistory(); }));
        QVERIFY(f.model->hasEverScanned());
        QVERIFY(f.model->lastScanDate());
    }

    void aNewerFailureKeepsAnOlderSuccess_data()
    {
        QTest::addColumn<bool>("olderSucceeds");
        QTest::newRow("older success answers after a newer failure") << true;
        QTest::newRow("older failure answers after a newer success") << false;
    }

    void aNewerFailureKeepsAnOlderSuccess()
    {
        // A shell engine: the first list to arrive waits for the test, the
        // second answers at once; one of them fails.
        QFETCH(bool, olderSucceeds);
        VarnoTest::TempHome home;
        VARNOProcess::resetCachedValuesForTesting();
        VarnoTest::ShellInterpreter shell;
        const QString gateDir = home.mkpath(QStringLiteral("gate"));
        const QString fifo = gateDir + QStringLiteral("/fifo");
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        const QByteArray success = "echo '[{\"bundle_id\":\"listed\",\"app_name\":\"Listed\"}]'";
        const QByteArray failure = "echo 'the database is locked' >&2; exit 1";
        // mkdir is atomic, so exactly one engine run creates gateDir/first and waits on the FIFO;
        // the other takes the immediate branch. The row decides which of the two succeeds.
        QVERIFY(VarnoTest::writeFile(VarnoPaths::engineScript(),
                                     "if mkdir '" + gateDir.toUtf8() + "/first' 2>/dev/null; then read go < '"
                                         + fifo.toUtf8() + "'; " + (olderSucceeds ? success : failure) + "; else "
                                         + (olderSucceeds ? failure : success) + "; fi\n"));
        FakeModelServices fakes;
        AppModel model(fakes.services());
        // The watcher fires when the first run creates its directory, so the second load starts
        // only after the first has taken the waiting branch.
        QFileSystemWatcher watcher({gateDir});
        QSignalSpy arrived(&watcher, &QFileSystemWatcher::directoryChanged);
        auto older = model.load();
        QVERIFY(arrived.wait(30000));
        VarnoTest::await(model.load());
        const QString lockedText = QStringLiteral(
            "Something went wrong running VARNO. the database is locked (exit\u00A01)");
        // Before the older answer arrives, the model shows what the newer run produced.
        if (olderSucceeds) {
            QCOMPARE(model.error().value_or(QString()), lockedText);
            QVERIFY(model.apps().isEmpty());
        } else {
            QVERIFY(!model.error());
            QCOMPARE(model.apps().size(), 1);
        }
        QFile gate(fifo);
        QVERIFY(gate.open(QIODevice::WriteOnly));
        gate.write("go\n");
        gate.close();
        VarnoTest::await(std::move(older));
        // Either way the library is the one list that arrived, and no stale
        // error stays.
        QCOMPARE(model.apps().size(), 1);
        QCOMPARE(model.apps().first().bundle_id, QStringLiteral("listed"));
        QVERIFY(!model.error());
        // Waiting for the background work started by the applied list keeps it from running on
        // into teardown.
        QVERIFY(VarnoTest::waitUntil([&] { return !model.isEnrichingSeals() && !model.isReadingScanHistory(); }));
    }

    void aFloodedFailureIsShownBoundedAndLoggedWhole()
    {
        // 10 MiB of stderr: the model's error is a few lines, cut with a
        // marker; the log has the whole text.
        VarnoTest::TempHome home;
        VARNOProcess::setPython3OverrideForTesting(QStringLiteral("/bin/sh"));
        QVERIFY(VarnoTest::writeFile(VarnoPaths::engineScript(),
                                     "head -c 10485760 /dev/zero | tr '\\0' 'e' >&2\nexit 2\n"));
        FakeModelServices fakes;
        AppModel model(fakes.services());
        // Captures log messages from here on, before the load whose error gets logged.
        VarnoTest::LogCapture log;
        VarnoTest::await(model.load());
        // Reset right after the load, before any check can end the test early, so the override
        // never outlives this test.
        VARNOProcess::setPython3OverrideForTesting(std::nullopt);
        QVERIFY(model.error());
        QVERIFY(model.error()->startsWith(QStringLiteral("Something went wrong running VARNO. eee")));
        QVERIFY(model.error()->endsWith(QStringLiteral("e\u2026")));
        // The whole message, prefix included, is cut to displayCharacters, and the ellipsis adds
        // one more.
        QCOMPARE(model.error()->size(), PlainText::displayCharacters + 1);
        // A text that long is written to the log from the pool.
        QVERIFY(VarnoTest::waitUntil([&log] {
            for (const QString &message : log.messages()) {
                // Only the full stderr text plus its prefix can make a message longer than
                // 10485760 characters.
                if (message.startsWith(QStringLiteral("error (shown cut): ")) && message.size() > 10485760)
                    return true;
            }
            return false;
        }));
    }

    void ghostsAreReadAndDismissed()
    {
        ModelFixture f;
        QVERIFY(f.ready);
        VarnoTest::await(f.model->scan());
        // The scan writes ghost entries to ghosts.json in the app-support folder; dismissing
        // clears the list and deletes the file.
        const QString ghosts = VarnoPaths::appSupportDir() + QStringLiteral("/ghosts.json");
        QVERIFY(QFile::exists(ghosts));
        QCOMPARE(f.model->ghostApps().size(), 2);
        f.model->dismissGhosts();
        QVERIFY(f.model->ghostApps().isEmpty());
        QVERIFY(!QFile::exists(ghosts));
        f.model->dismissGhosts(); // a missing file is fine
    }

    void storedScanTimeWithoutFractionIsRead()
    {
        VarnoTest::TempHome home;
        const QString db = VarnoPaths::appSupportDir() + QStringLiteral("/varno.db");
        QDir().mkpath(VarnoPaths::appSupportDir());
        QProcess sqlite;
        // Builds a small scan_metadata table by hand with the sqlite3 tool, storing the last-scan
        // time with no fractional seconds and a Z suffix.
        sqlite.start(QStringLiteral("/usr/bin/sqlite3"),
                     {db,
                      QStringLiteral("CREATE TABLE scan_metadata(key TEXT, value TEXT);"
                                     "INSERT INTO scan_metadata VALUES('last_scan','2026-11-30T08:00:00Z');")});
        QVERIFY(sqlite.waitForFinished(10000));
        const auto date = VarnoTest::await(AppModel::readLastScanDateFromMetadata());
        QVERIFY(date);
        // The Z suffix must be read as UTC; the expected value is the same instant built with
        // Qt::UTC.
        QCOMPARE(*date, QDateTime(QDate(2026, 11, 30), QTime(8, 0), Qt::UTC));

        // A damaged database gives nothing, quietly.
        QVERIFY(VarnoTest::writeFile(db, "not a database"));
        QVERIFY(!VarnoTest::await(AppModel::readLastScanDateFromMetadata()));
    }

    void scanPrunesSettledFinalStates()
    {
        ModelFixture f;
        QVERIFY(f.ready);
        VarnoTest::await(f.model->scan());
        const AppRecord quarry = *f.app(QStringLiteral("org.sim.quarry"));
        const AppRecord saltmarsh = *f.app(QStringLiteral("org.sim.saltmarsh"));
        // Only the next update --only call fails, so quarry's update fails and saltmarsh's, run
        // after it, succeeds.
        QVERIFY(f.setKnobs(
            "{\"rules\":[{\"command\":\"update --only\",\"times\":1,\"exit\":1,\"stderr\":\"no network\"}]}"));
        VarnoTest::await(f.model->update(quarry));
        QCOMPARE(f.model->updateState(quarry.bundle_id).kind(), UpdateState::Kind::failed);
        VarnoTest::await(f.model->update(saltmarsh));
        QCOMPARE(f.model->updateState(saltmarsh.bundle_id), UpdateState::done());
        VarnoTest::await(f.model->scan());
        // Saltmarsh is current now: its final state goes. Quarry is still
        // outdated: its failure stays.
        QVERIFY(!f.model->updateProgress().contains(saltmarsh.bundle_id));
        QCOMPARE(f.model->updateState(quarry.bundle_id).kind(), UpdateState::Kind::failed);
    }
};

VARNO_TEST_CLASS(TestModelLoading)

#include "tst_modelloading.moc"
