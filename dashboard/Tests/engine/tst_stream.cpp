/*
 * Tests the update stream by running an engine process and checking what reaches the event
 * handler, the queue controller, the update log and the reported error. TestUpdateStreamEngine
 * uses the fixture engine from installStandIn and steers it with setKnobs rules for delays,
 * silence, noise and exit codes. TestUpdateStreamBytes uses small scripts from writeFakeEngine,
 * often wrapped by recordingEngine, whose bodies write chosen bytes to stderr with err and to
 * stdout with out. Every test first creates a TempHome so that the VarnoPaths locations, the
 * update log and argv.json fall inside a fresh home. runStream collects the run's events,
 * controller calls and errors into a StreamRun, and StreamTuning sets the watchdog threshold in
 * seconds and, where given, two shorter waits.
 */
#include "TestRegistry.h"
#include "TestSupport.h"

#include "EngineFixture.h"

#include "base/Async.h"
#include "engine/UpdateLogWriter.h"
#include "engine/UpdateStream.h"
#include "engine/VARNOError.h"
#include "engine/VARNOProcess.h"
#include "platform/ChildProcesses.h"
#include "platform/VarnoPaths.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QTest>
#include <QThread>

#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;
using namespace EngineFixture;
using E = UpdateEvent;

namespace {

// Returns the whole update log at UpdateLogWriter::defaultPath; the tests check its timestamped
// lines, each of the form "[…] text", byte for byte.
QByteArray updateLog()
{
    return VarnoTest::readFile(UpdateLogWriter::defaultPath());
}

// Parses argv.json in the home, which only recordingEngine scripts write, into the object the
// tests read for argv, events, quiet and cwd; if the file is absent or not JSON, the result is an
// empty object.
QJsonObject recordedCall()
{
    return QJsonDocument::fromJson(VarnoTest::readFile(VarnoPaths::inHome(QStringLiteral("argv.json")))).object();
}

} // namespace

// The stream against the engine stand-in and its demo library.
class TestUpdateStreamEngine : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Checks the controller before any event: controllerCalls of 1 with eventsBeforeController of
    // 0 means the handler had the controller before the first event arrived.
    void fullRunDeliversEveryEventInOrder()
    {
        VarnoTest::TempHome home;
        installStandIn();
        const StreamRun run = runStream({});
        QVERIFY2(!run.error, run.error ? run.error->what() : "");
        QVERIFY(run.otherError.isEmpty());
        QCOMPARE(run.controllerCalls, 1);
        QCOMPARE(run.eventsBeforeController, 0);

        // The minimum that can pass is a QueueStart, at least one event between, and a QueueDone,
        // which the next lines require at both ends.
        QVERIFY(run.events.size() >= 3);
        const auto *start = run.events.first().as<E::QueueStart>();
        QVERIFY(start);
        QVERIFY(start->apps.size() >= 2);
        // The count the queue announces must match the apps it lists.
        QCOMPARE(start->count, start->apps.size());
        const auto *done = run.events.last().as<E::QueueDone>();
        QVERIFY(done);
        // Each queued app ends as exactly one of updated, failed or skipped, so the three totals
        // add up to the number of queued apps.
        QCOMPARE(done->updated + done->failed + done->skipped, start->apps.size());

        // Every queued app starts before it is done, and is done exactly once.
        QSet<QString> started;
        // Counts AppDone events per bundle id; an AppStart for an id that is already finished
        // fails at once, so no app can restart after its end.
        QHash<QString, int> finished;
        for (const UpdateEvent &event : run.events) {
            if (const auto *s = event.as<E::AppStart>()) {
                QVERIFY2(!finished.contains(s->bundleId), qPrintable(s->bundleId));
                started.insert(s->bundleId);
            } else if (const auto *d = event.as<E::AppDone>()) {
                finished[d->bundleId] += 1;
            }
        }
        // An app that never got an AppDone reads as 0 here, and one that got two reads as 2; both
        // fail.
        for (const auto &app : start->apps)
            QCOMPARE(finished.value(app.bundleId), 1);

        // The app that asks before updating is skipped with its incident code.
        const auto doneEvents = run.all<E::AppDone>();
        const auto pebble = std::find_if(doneEvents.cbegin(), doneEvents.cend(), [](const E::AppDone &d) {
            return d.bundleId == QLatin1String("org.sim.pebblenote");
        });
        // find_if returns the end iterator when no AppDone has that id, so this check must come
        // before the dereference below.
        QVERIFY(pebble != doneEvents.cend());
        QVERIFY(pebble->skipped);
        QCOMPARE(pebble->errorCode, QStringLiteral("UPDATE_MODE_ASK_HEADLESS"));
        // Event lines never reach the update log.
        QVERIFY(!updateLog().contains("\"event\""));
    }

    // Passes one bundle id: the QueueStart must list only that app, with its name, and exactly one
    // AppDone must follow, successful and with the new version.
    void onlyRunsTheNamedApps()
    {
        VarnoTest::TempHome home;
        installStandIn();
        const StreamRun run = runStream({QStringLiteral("org.sim.tallybook")});
        QVERIFY(!run.error);
        const auto starts = run.all<E::QueueStart>();
        QCOMPARE(starts.size(), 1);
        QCOMPARE(starts.first().apps.size(), 1);
        QCOMPARE(starts.first().apps.first().bundleId, QStringLiteral("org.sim.tallybook"));
        QCOMPARE(starts.first().apps.first().appName, QStringLiteral("Tallybook"));
        const auto done = run.all<E::AppDone>();
        QCOMPARE(done.size(), 1);
        QVERIFY(done.first().success);
        QCOMPARE(done.first().newVersion, QStringLiteral("1.10"));
    }

    // Each update step of the engine waits 0.15 s, so the control words sent from the handler
    // arrive while apps are still queued.
    void pauseResumeSkipAbort()
    {
        VarnoTest::TempHome home;
        installStandIn();
        setKnobs("{\"rules\": [{\"command\": \"update\", \"step_delay\": 0.15}]}");

        // Pause at the start; resume once the engine confirms; skip the first
        // app that starts after that; abort when the next one starts.
        QString skippedApp;
        QString abortedAt;
        bool resumed = false;
        // The handler sees every event with the controller; the control words it sends depend on
        // which events have come so far.
        const StreamRun run = runStream({}, [&](const UpdateEvent &event, UpdateQueueController &controller) {
            if (event.as<E::QueueStart>()) {
                controller.send(QStringLiteral("pause"));
            } else if (event.as<E::QueuePaused>()) {
                controller.send(QStringLiteral("resume"));
            } else if (event.as<E::QueueResumed>()) {
                resumed = true;
            } else if (const auto *start = event.as<E::AppStart>(); start && resumed) {
                if (skippedApp.isEmpty()) {
                    skippedApp = start->bundleId;
                    controller.send(QStringLiteral("skip"));
                } else if (abortedAt.isEmpty() && start->bundleId != skippedApp) {
                    abortedAt = start->bundleId;
                    controller.send(QStringLiteral("abort"));
                }
            }
        });
        QVERIFY2(!run.error, run.error ? run.error->what() : "");
        const QStringList kinds = run.kinds();
        // An index above 0 means the pause came after at least one earlier event; a missing kind
        // gives -1 and fails.
        QVERIFY(kinds.indexOf(QStringLiteral("queuePaused")) > 0);
        QVERIFY(kinds.indexOf(QStringLiteral("queueResumed")) > kinds.indexOf(QStringLiteral("queuePaused")));
        QVERIFY(!skippedApp.isEmpty());
        QVERIFY(!abortedAt.isEmpty());

        const auto done = run.all<E::AppDone>();
        // Returns the AppDone for the given id; the non-empty checks above make sure both ids were
        // set by the handler.
        const auto find = [&](const QString &id) {
            return *std::find_if(done.cbegin(), done.cend(), [&](const E::AppDone &d) { return d.bundleId == id; });
        };
        QVERIFY(find(skippedApp).skipped);
        QCOMPARE(find(skippedApp).error, QStringLiteral("Skipped at your request"));
        // A skip on request has a readable error but no error code, unlike the incident code of
        // the app that asks before updating.
        QVERIFY(!find(skippedApp).errorCode);
        QVERIFY(find(abortedAt).skipped);
        const auto queueDone = run.all<E::QueueDone>();
        QCOMPARE(queueDone.size(), 1);
        QCOMPARE(queueDone.first().reason, QStringLiteral("aborted"));
        // Even after an abort, every queued app gets an AppDone, so their number equals the length
        // of the queue.
        QCOMPARE(done.size(), run.all<E::QueueStart>().first().apps.size());
        QVERIFY(kinds.last() == QLatin1String("queueDone"));

        // Once the run is over, a word goes nowhere and harms nothing.
        run.controller->send(QStringLiteral("pause"));
    }

    // Each row makes the engine go silent for 60 s after starting an app, far past the 1 s
    // threshold; the second row also ignores SIGTERM, and the third waits 1.5 s before it starts.
    void watchdogEndsASilentEngine_data()
    {
        QTest::addColumn<QByteArray>("knobs");
        QTest::newRow("silent engine") << QByteArray("{\"rules\": [{\"command\": \"update\", \"silence\": 60}]}");
        QTest::newRow("silent engine that ignores the termination request")
            << QByteArray("{\"rules\": [{\"command\": \"update\", \"silence\": 60, \"on_sigterm\": \"ignore\"}]}");
        // Slower to start than the threshold, as an engine is on a busy machine.
        QTest::newRow("silent engine that starts slowly")
            << QByteArray("{\"rules\": [{\"command\": \"update\", \"delay\": 1.5, \"silence\": 60}]}");
    }

    // The watchdog starts at 60 s so that a start of 1.5 s cannot trip it; the handler lowers the
    // threshold to 1 s on the first AppStart.
    void watchdogEndsASilentEngine()
    {
        QFETCH(QByteArray, knobs);
        VarnoTest::TempHome home;
        installStandIn();
        setKnobs(knobs);
        // The silence timed is the one after the app's start: the threshold
        // of 1 s holds from there on, however long the engine took to get
        // there.
        StreamTuning tuning(60.0);
        QElapsedTimer clock;
        clock.start();
        const StreamRun run = runStream(
            {QStringLiteral("org.sim.tallybook")},
            [](const UpdateEvent &event, UpdateQueueController &) {
                // setThreshold runs inside the handler, so the new threshold applies from the
                // moment the AppStart is delivered.
                if (event.as<E::AppStart>())
                    StreamTuning::setThreshold(1.0);
            },
            30s);
        // timedOutWaiting would mean the test's own 30 s wait ran out; the run must instead end by
        // the watchdog, well within that time.
        QVERIFY(!run.timedOutWaiting);
        QVERIFY(clock.elapsed() < 30000);
        QVERIFY(run.error);
        QCOMPARE(run.error->kind(), VARNOError::Kind::processFailure);
        // A watchdog ending has no real exit status: the error is a processFailure with code -1,
        // and its text names the 1 s threshold.
        QCOMPARE(run.error->code(), -1);
        QCOMPARE(run.error->stderrText(),
                 QStringLiteral("Update queue timed out: no progress event for 1s. The installer may be hung; try "
                                "again or install manually."));
        // What came before the silence was delivered.
        QCOMPARE(run.kinds().mid(0, 2), (QStringList{QStringLiteral("queueStart"), QStringLiteral("appStart")}));
    }

    // The engine's steps last 2 s against a threshold of 1.5 s that is set at QueueStart; line
    // feeds every 0.05 s must keep resetting the watchdog.
    void heartbeatsKeepTheWatchdogAway()
    {
        // Phases longer than the threshold, bridged by bare line feeds. The threshold holds from the queue's
        // start on, when the engine beats: how long the engine took to start is not what is timed.
        VarnoTest::TempHome home;
        installStandIn();
        // step_delay of 2.0 alone would exceed the threshold; the heartbeat of 0.05 is the only
        // thing that keeps the run alive.
        setKnobs("{\"rules\": [{\"command\": \"update\", \"step_delay\": 2.0, \"heartbeat\": 0.05}]}");
        StreamTuning tuning(60.0);
        const StreamRun run = runStream({QStringLiteral("org.sim.tallybook")},
                                        [](const UpdateEvent &event, UpdateQueueController &) {
                                            if (event.as<E::QueueStart>())
                                                StreamTuning::setThreshold(1.5);
                                        });
        QVERIFY2(!run.error, run.error ? run.error->what() : "");
        QCOMPARE(run.all<E::AppDone>().size(), 1);
        QVERIFY(run.all<E::AppDone>().first().success);
        QVERIFY(!updateLog().contains("\n]")); // heartbeats are neither events nor log lines
    }

    // With noise on, the engine mixes plain text, JSON that is not an event, unknown or malformed
    // events and bytes that are not UTF-8 in with its real events.
    void noiseGoesToTheLogAndNothingElse()
    {
        VarnoTest::TempHome home;
        installStandIn();
        setKnobs("{\"rules\": [{\"command\": \"update\", \"noise\": true}]}");
        const StreamRun run = runStream({QStringLiteral("org.sim.tallybook")});
        QVERIFY2(!run.error, run.error ? run.error->what() : "");
        // Only well-formed, known events are delivered: one start, four app starts for the one
        // app, one done and the queue's end.
        QCOMPARE(run.kinds(),
                 (QStringList{QStringLiteral("queueStart"), QStringLiteral("appStart"), QStringLiteral("appStart"),
                              QStringLiteral("appStart"), QStringLiteral("appStart"), QStringLiteral("appDone"),
                              QStringLiteral("queueDone")}));
        const QByteArray log = updateLog();
        // Every rejected line must be in the log whole, after the "] " that ends the timestamp.
        for (const QByteArray &line : {QByteArray("] Resolving mirrors (this line is plain text)\n"),
                                       QByteArray("] [1,2,3]\n"), QByteArray("] \"just a string\"\n"),
                                       QByteArray("] {\"event\":\"queue_warming\",\"detail\":\"unknown event\"}\n"),
                                       QByteArray("] {\"event\":\"Queue_Paused\"}\n"),
                                       QByteArray("] {\"event\":\"app_start\",\"status\":\"fetching\"}\n"),
                                       QByteArray("] {\"event\":\"app_start\",\"bundle_id\":\n"),
                                       // the unterminated last line is text even though it is an event
                                       QByteArray("] {\"event\":\"queue_resumed\"}\n"),
                                       // bytes that are not UTF-8 are logged, not dropped
                                       QByteArray(" not UTF-8 ")}) {
            QVERIFY2(log.contains(line), line.constData());
        }
        // Recognised app_start events with a full bundle id are delivered, not logged, so none of
        // them appears in the log.
        QCOMPARE(log.count("\"event\":\"app_start\",\"bundle_id\":\"org.sim"), 0);
    }

    // The engine writes 250 lines of free text and exits with 3; the error keeps only the last 200
    // lines.
    void failingRunReportsItsTail()
    {
        VarnoTest::TempHome home;
        installStandIn();
        setKnobs("{\"rules\": [{\"command\": \"update\", \"free_text\": 250, \"then_exit\": 3}]}");
        const StreamRun run = runStream({});
        QVERIFY(run.error);
        QCOMPARE(run.error->code(), 3);
        const QStringList lines = run.error->stderrText().split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 201);
        QCOMPARE(lines.first(), QStringLiteral("[\u2026 50 earlier line(s) dropped \u2026]"));
        QCOMPARE(lines.at(1), QStringLiteral("engine log line 51 of 250: resolving update sources"));
        QCOMPARE(lines.last(), QStringLiteral("engine log line 250 of 250: resolving update sources"));
        QVERIFY(run.error->errorDescription().startsWith(
            QStringLiteral("Something went wrong running VARNO. [\u2026 50 earlier line(s) dropped \u2026]\n")));
        // The description ends with the exit code after a no-break space.
        QVERIFY(run.error->errorDescription().endsWith(QStringLiteral(" (exit\u00A03)")));
        // All 250 lines are in the log.
        QCOMPARE(updateLog().count("engine log line "), 250);
    }
};

// The stream against tiny fake engines, for what the stand-in never does.
class TestUpdateStreamBytes : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // With no ids the engine gets only "update"; with ids, each follows "--only" as an argument of
    // its own, and "b c" stays one argument, space included.
    void argumentsAndEnvironment_data()
    {
        QTest::addColumn<QStringList>("only");
        QTest::addColumn<QStringList>("argv");
        QTest::newRow("everything") << QStringList() << QStringList{QStringLiteral("update")};
        QTest::newRow("two ids") << QStringList{QStringLiteral("a"), QStringLiteral("b c")}
                                 << QStringList{QStringLiteral("update"), QStringLiteral("--only"), QStringLiteral("a"),
                                                QStringLiteral("b c")};
    }

    // The recording engine stores its argv, two recorded values and its working folder in
    // argv.json; the stream must put the contract version before the command and start the engine
    // in engineDir.
    void argumentsAndEnvironment()
    {
        QFETCH(QStringList, only);
        QFETCH(QStringList, argv);
        VarnoTest::TempHome home;
        // The engine's only output is the queue's end, so a single queueDone is all the handler
        // receives.
        writeFakeEngine(recordingEngine("err(b'{\"event\":\"queue_done\"}\\n')\n"));
        const StreamRun run = runStream(only);
        QVERIFY2(!run.error, run.error ? run.error->what() : "");
        QCOMPARE(run.kinds(), QStringList{QStringLiteral("queueDone")});
        const QJsonObject call = recordedCall();
        QStringList recorded;
        for (const QJsonValue &value : call.value(QLatin1String("argv")).toArray())
            recorded.append(value.toString());
        // The expected argv is the contract-version pair followed by the row's arguments.
        QCOMPARE(recorded, QStringList({QStringLiteral("--engine-contract-version"), QStringLiteral("1")}) + argv);
        QCOMPARE(call.value(QLatin1String("events")).toString(), QStringLiteral("1"));
        QCOMPARE(call.value(QLatin1String("quiet")).toString(), QStringLiteral("1"));
        QCOMPARE(call.value(QLatin1String("cwd")).toString(), VarnoPaths::engineDir());
    }

    // An id that begins with "--" could be read by the engine as an option, so the stream refuses
    // it before starting anything.
    void anIdThatReadsAsAnOptionIsRefused()
    {
        VarnoTest::TempHome home;
        writeFakeEngine(recordingEngine(""));
        const StreamRun run = runStream({QStringLiteral("--all")});
        QVERIFY(!run.otherError.isEmpty());
        // The refusal comes before the engine is started: the controller is never handed out and
        // argv.json is never written.
        QCOMPARE(run.controllerCalls, 0);
        QVERIFY(!QFile::exists(VarnoPaths::inHome(QStringLiteral("argv.json"))));
    }

    // read_by_app polls FIONREAD on the engine's stderr until the pipe is empty, so each err call
    // arrives as its own read at the app.
    void readsSplitInsideACharacter()
    {
        // Each write ends inside a multi-byte character; the engine writes
        // the next one once the app has read all of the pipe, so that they
        // arrive as separate reads.
        VarnoTest::TempHome home;
        // The first write ends after the first byte of the two-byte é, the second inside the
        // three-byte ellipsis, and the third ends a line and then stops inside the é of the next
        // one.
        writeFakeEngine(recordingEngine("import fcntl, struct, termios\n"
                                        "def read_by_app():\n"
                                        "    while struct.unpack('i', fcntl.ioctl(2, termios.FIONREAD, bytes(4)))[0]:\n"
                                        "        time.sleep(0.01)\n"
                                        "err(b'{\"event\":\"app_start\",\"bundle_id\":\"caf\\xc3')\n"
                                        "read_by_app()\n"
                                        "err(b'\\xa9\",\"status\":\"v\\xe2\\x80')\n"
                                        "read_by_app()\n"
                                        "err(b'\\xa6\"}\\nd\\xc3')\n"
                                        "read_by_app()\n"
                                        "err(b'\\xa9j\\xc3\\xa0 vu\\n')\n"));
        const StreamRun run = runStream({});
        QVERIFY(!run.error);
        QCOMPARE(run.events.size(), 1);
        // The pieces are joined before decoding: the event holds "café" and the status "v…", and
        // the number fields are zero.
        QCOMPARE(run.events.first(), E(E::AppStart{QStringLiteral("caf\u00e9"), 0, 0, QStringLiteral("v\u2026")}));
        // The next line is not an event, so it goes to the log whole, with its characters intact.
        QVERIFY(updateLog().endsWith("] d\xC3\xA9j\xC3\xA0 vu\n"));
    }

    // A single line of 200000 bytes plus "TAIL" is too long to keep: only its end survives, and
    // the event after it must still be parsed.
    void overlongLineLosesItsFrontOnly()
    {
        VarnoTest::TempHome home;
        writeFakeEngine(recordingEngine("err(b'x' * 200000 + b'TAIL\\n')\n"
                                        "err(b'{\"event\":\"queue_paused\"}\\n')\n"
                                        "sys.exit(4)\n"));
        const StreamRun run = runStream({});
        QCOMPARE(run.kinds(), QStringList{QStringLiteral("queuePaused")});
        QVERIFY(run.error);
        QCOMPARE(run.error->code(), 4);
        const QString text = run.error->stderrText();
        // The kept text ends with the line's own end and lies between 60000 and 65536 characters,
        // so only the front of the line was dropped.
        QVERIFY(text.endsWith(QStringLiteral("xxxxTAIL")));
        QVERIFY(text.size() <= 65536);
        QVERIFY(text.size() >= 60000);
    }

    // The second event has no line feed after it, so it is never delivered; the log holds it as
    // text, with a line feed added.
    void finalLineWithoutLineFeedIsText()
    {
        VarnoTest::TempHome home;
        writeFakeEngine(recordingEngine("err(b'{\"event\":\"queue_paused\"}\\n{\"event\":\"queue_done\"}')\n"));
        const StreamRun run = runStream({});
        QVERIFY(!run.error);
        QCOMPARE(run.kinds(), QStringList{QStringLiteral("queuePaused")});
        QVERIFY(updateLog().endsWith("] {\"event\":\"queue_done\"}\n"));
    }

    // Each row is an engine body, its exit code and the error text expected from it.
    void failureTexts_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");
        // With stderr empty the text comes from stdout, trimmed of its spaces and line feed.
        QTest::newRow("stdout only") << QByteArray("out(b'  boom  \\n')\nsys.exit(2)\n") << 2 << QStringLiteral("boom");
        // With no output at all the fixed fallback text is used.
        QTest::newRow("nothing at all") << QByteArray("sys.exit(1)\n") << 1
                                        << QStringLiteral("Update queue exited without structured diagnostics.");
        // Stderr lines that are only whitespace do not count, so the text is taken from stdout.
        QTest::newRow("blank stderr lines fall back to stdout")
            << QByteArray("err(b'   \\n\\t\\n')\nout(b'from stdout')\nsys.exit(5)\n") << 5
            << QStringLiteral("from stdout");
        // Event lines and blank lines are left out of the text; the other lines are trimmed and
        // joined with line feeds.
        QTest::newRow("tail lines trimmed and joined")
            << QByteArray("err(b'  first  \\n{\"event\":\"queue_paused\"}\\n\\n second\\n')\nsys.exit(6)\n") << 6
            << QStringLiteral("first\nsecond");
        // 1 MiB of stdout kept, cut inside its last character: the text stays.
        QTest::newRow("stdout cut inside a character") << QByteArray("out(b'a' + b'\\xc3\\xa9' * 600000)\nsys.exit(7)\n")
                                                       << 7 << QStringLiteral("a") + QString(524287, QChar(0xE9));
        // Stdout that does not decode as UTF-8 gives the fallback text rather than garbage.
        QTest::newRow("stdout not UTF-8") << QByteArray("out(b'\\xff\\xfe')\nsys.exit(8)\n") << 8
                                          << QStringLiteral("Update queue exited without structured diagnostics.");
        // A process killed by signal 9 is reported with code 9 and the fallback text.
        QTest::newRow("killed by a signal") << QByteArray("os.kill(os.getpid(), 9)\n") << 9
                                            << QStringLiteral("Update queue exited without structured diagnostics.");
    }

    // The row's body runs as the engine; every row must end in a processFailure with the row's
    // code and text.
    void failureTexts()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, code);
        QFETCH(QString, text);
        VarnoTest::TempHome home;
        writeFakeEngine(recordingEngine(body));
        const StreamRun run = runStream({});
        QVERIFY(run.error);
        QCOMPARE(run.error->kind(), VARNOError::Kind::processFailure);
        QCOMPARE(run.error->code(), code);
        QCOMPARE(run.error->stderrText(), text);
    }

    // The engine starts a child that sleeps for 30 s and keeps the engine's stderr open; the run
    // must end when the engine exits, not when that pipe closes.
    void aGrandchildHoldingStderrDoesNotHoldTheRun()
    {
        VarnoTest::TempHome home;
        writeFakeEngine(recordingEngine("subprocess.Popen(['sleep', '30'])\n"
                                        "err(b'{\"event\":\"queue_done\"}\\n')\n"));
        QElapsedTimer clock;
        clock.start();
        const StreamRun run = runStream({}, {}, 20s);
        QVERIFY(!run.timedOutWaiting);
        QVERIFY(!run.error);
        QCOMPARE(run.kinds(), QStringList{QStringLiteral("queueDone")});
        // Finishing under 20 s shows the run did not wait for the child's 30 s sleep.
        QVERIFY(clock.elapsed() < 20000);
    }

    // The engine stays paused for 2.5 s against a 1 s threshold; the second row then stays silent
    // for 60 s after resuming.
    void pausedQueueIsNotAHungInstaller_data()
    {
        QTest::addColumn<QByteArray>("afterResume");
        QTest::addColumn<bool>("timesOut");
        // Paused for more than twice the threshold, then on to the end.
        QTest::newRow("paused longer than the threshold") << QByteArray() << false;
        // The watchdog counts again once the queue goes on.
        QTest::newRow("silent after resuming") << QByteArray("sleep 60\n") << true;
    }

    // A pause reported by the engine suspends the watchdog; a resume starts it again.
    void pausedQueueIsNotAHungInstaller()
    {
        QFETCH(QByteArray, afterResume);
        QFETCH(bool, timesOut);
        VarnoTest::TempHome home;
        // A shell engine: it starts well within the threshold even on a busy machine.
        VarnoTest::ShellInterpreter shell;
        // afterResume is placed between the resume and the queue's end, so only the second row
        // goes silent while the queue is running.
        writeFakeEngine("printf '%s\\n' '{\"event\":\"queue_start\",\"apps\":[]}' '{\"event\":\"queue_paused\"}' >&2\n"
                        "sleep 2.5\n"
                        "printf '%s\\n' '{\"event\":\"queue_resumed\"}' >&2\n"
                        + afterResume + "printf '%s\\n' '{\"event\":\"queue_done\"}' >&2\n");
        // Threshold 1 s; the two smaller values set the later waits short, so a timeout ends the
        // run quickly.
        StreamTuning tuning(1.0, 50, 200);
        const StreamRun run = runStream({}, {}, 30s);
        QVERIFY(!run.timedOutWaiting);
        if (timesOut) {
            QVERIFY(run.error);
            // The watchdog's ending is reported with timeoutExitCode, after the three events that
            // came before the silence.
            QCOMPARE(run.error->code(), UpdateStream::timeoutExitCode);
            QCOMPARE(run.kinds(),
                     (QStringList{QStringLiteral("queueStart"), QStringLiteral("queuePaused"),
                                  QStringLiteral("queueResumed")}));
        } else {
            QVERIFY2(!run.error, run.error ? run.error->what() : "");
            QCOMPARE(run.kinds(),
                     (QStringList{QStringLiteral("queueStart"), QStringLiteral("queuePaused"),
                                  QStringLiteral("queueResumed"), QStringLiteral("queueDone")}));
        }
    }

    // Stop bounds the time to the run's end whatever the engine sends: an
    // engine deaf to the control word and to the request to end, which goes
    // on reporting progress, is ended once Stop's grace has passed, and the
    // run fails with the Stop's own error. One that had reported the queue's
    // end before it was ended had answered: its run ends as it reported.
    void stopBoundsTheRun_data()
    {
        // One row keeps sending app starts every 0.05 s, and the other reports queue_done and then
        // lingers without output.
        QTest::addColumn<QByteArray>("afterStart");
        QTest::addColumn<bool>("reportedEnd");
        QTest::newRow("goes on reporting progress")
            << QByteArray("while :; do printf '%s\\n' '{\"event\":\"app_start\",\"bundle_id\":\"a\",'"
                          "'\"status\":\"fetching\"}' >&2; sleep 0.05; done\n")
            << false;
        QTest::newRow("reported the queue's end, then lingers")
            << QByteArray("printf '%s\\n' '{\"event\":\"queue_done\",\"reason\":\"aborted\"}' >&2\n"
                          "while :; do sleep 0.05; done\n")
            << true;
    }

    // The handler aborts on QueueStart; the engine ignores the word and SIGTERM, so the run ends
    // only by the stream killing the engine.
    void stopBoundsTheRun()
    {
        QFETCH(QByteArray, afterStart);
        QFETCH(bool, reportedEnd);
        VarnoTest::TempHome home;
        VarnoTest::ShellInterpreter shell;
        // trap '' TERM makes the shell ignore SIGTERM, leaving only the kill.
        writeFakeEngine(
            "trap '' TERM\n"
            "printf '%s\\n' '{\"event\":\"queue_start\",\"apps\":[{\"bundle_id\":\"a\",\"app_name\":\"A\"}]}' >&2\n"
            + afterStart);
        // The watchdog would wait 300 s; the grace and the kill grace are short.
        StreamTuning tuning(300.0, 50, 100);
        // Only stopAnswerMs is changed from the current tuning, so the wait for an answer to the
        // abort is 100 ms.
        UpdateStream::Tuning shortStop = UpdateStream::tuning();
        shortStop.stopAnswerMs = 100;
        UpdateStream::setTuning(shortStop);
        const StreamRun run = runStream(
            {},
            [](const UpdateEvent &event, UpdateQueueController &controller) {
                if (event.as<E::QueueStart>())
                    controller.send(QStringLiteral("abort"));
            },
            60s);
        QVERIFY(!run.timedOutWaiting);
        QVERIFY2(!run.error, run.error ? run.error->what() : "");
        // An engine that never reported the queue's end gives stopUnansweredText in otherError;
        // one that did leaves it empty; run.error stays empty in both cases.
        QCOMPARE(run.otherError, reportedEnd ? QString() : UpdateStream::stopUnansweredText());
        // Both rows must leave no child process running once the run has returned.
        QCOMPARE(ChildProcesses::runningCount(), 0);
    }

    // The observer records the label of each piece of async work together with whether it ran on
    // the GUI thread; the mutex is needed because it can be called from worker threads.
    void logIsOpenedOffTheGuiThread()
    {
        VarnoTest::TempHome home;
        writeFakeEngine(recordingEngine("err(b'a warning\\n')\n"));
        QStringList onGuiThread;
        QStringList elsewhere;
        QMutex mutex;
        QThread *const gui = QThread::currentThread();
        Async::setObserverForTesting([&](const char *what) {
            QMutexLocker lock(&mutex);
            (QThread::currentThread() == gui ? onGuiThread : elsewhere).append(QString::fromLatin1(what));
        });
        const StreamRun run = runStream({});
        // The observer captures local variables by reference, so it is removed right after the
        // run, before those variables go out of scope.
        Async::setObserverForTesting({});
        QVERIFY(!run.error);
        // Opening the log must happen exactly once, on a thread other than the GUI thread.
        QCOMPARE(elsewhere, QStringList{QStringLiteral("update log open")});
        QVERIFY(onGuiThread.isEmpty());
        QVERIFY(updateLog().endsWith("] a warning\n"));
    }

    // The engine ignores SIGTERM, starts a 300 s sleep in the background and writes its own pid
    // and the sleep's pid to the pids file before going silent.
    void watchdogEndsTheEngineAndWhatItStarted()
    {
        // An engine that ignores SIGTERM, leaves an installer behind and goes
        // silent: both are gone when the run has ended.
        VarnoTest::TempHome home;
        VarnoTest::ShellInterpreter shell;
        writeFakeEngine("trap '' TERM\nsleep 300 &\necho \"$$ $!\" > \"$HOME/pids\"\n"
                        "printf '%s\\n' '{\"event\":\"queue_start\",\"apps\":[]}' >&2\nsleep 300\n");
        // A 1 s threshold ends the silent engine quickly; after that, both recorded pids must be
        // gone.
        StreamTuning tuning(1.0, 50, 200);
        const StreamRun run = runStream({}, {}, 30s);
        QVERIFY(!run.timedOutWaiting);
        QVERIFY(run.error);
        QCOMPARE(run.error->code(), UpdateStream::timeoutExitCode);
        const QList<qint64> pids = VarnoTest::readPids(home.filePath(QStringLiteral("pids")));
        QCOMPARE(pids.size(), 2);
        QVERIFY(VarnoTest::waitUntil(
            [&pids] { return !VarnoTest::processIsAlive(pids.at(0)) && !VarnoTest::processIsAlive(pids.at(1)); }, 5s));
    }

    // The engine ignores SIGTERM, starts a background sleep, writes both pids and then a ready
    // file.
    void quittingBeforeTheStartIsDeliveredEndsTheEngineAndWhatItStarted()
    {
        VarnoTest::TempHome home;
        VarnoTest::ShellInterpreter shell;
        writeFakeEngine("trap '' TERM\nsleep 300 &\necho \"$$ $!\" > \"$HOME/pids\"\n"
                        "echo ready > \"$HOME/ready\"\nsleep 300\n");
        VarnoTest::ReadySignal ready(home.filePath(QStringLiteral("ready")));
        // The stream forks the engine and waits for the event loop to deliver
        // the start. The loop is held back meanwhile: the engine starts its
        // installer and says it is ready, and the app quits before the stream
        // has heard that its engine started.
        auto stream = UpdateStream::streamUpdate({}, {}, {});
        // Waits for the ready file while holding back the event loop, so the stream has not yet
        // seen its engine start.
        QVERIFY(ready.waitHoldingEvents());
        const QList<qint64> pids = VarnoTest::readPids(home.filePath(QStringLiteral("pids")));
        QCOMPARE(pids.size(), 2);
        // If a check below fails and returns early, the guard still kills the two processes so
        // they do not outlive the test.
        const auto leftovers = qScopeGuard([&pids] { VarnoTest::killProcesses(pids); });
        // Shutting down the child processes must end the engine and its background sleep, even
        // though the stream has not seen the start.
        ChildProcesses::shutDown(300);
        ChildProcesses::resetForTesting();
        QVERIFY(VarnoTest::waitUntil(
            [&pids] { return !VarnoTest::processIsAlive(pids.at(0)) && !VarnoTest::processIsAlive(pids.at(1)); }, 5s));

        // (In the app the stream is never resumed; here the loop runs on.)
        std::optional<VARNOError> error;
        // The engine was killed, so awaiting the stream must throw a VARNOError.
        try {
            VarnoTest::await(std::move(stream), 30s);
        } catch (const VARNOError &e) {
            error = e;
        }
        QVERIFY(error);
        QCOMPARE(ChildProcesses::runningCount(), 0);
    }

    // The engine writes "got <word>" for each control word it reads, so the order of those lines
    // in the log is the order in which the words arrived.
    void controlWordsReachTheEngine()
    {
        VarnoTest::TempHome home;
        // Echoes each control word back as free text, then an event.
        writeFakeEngine(recordingEngine("err(b'{\"event\":\"queue_start\",\"apps\":[]}\\n')\n"
                                        "for line in sys.stdin:\n"
                                        "    word = line.strip()\n"
                                        "    err(('got ' + word + '\\n').encode())\n"
                                        "    if word == 'abort':\n"
                                        "        break\n"
                                        "err(b'{\"event\":\"queue_done\",\"reason\":\"aborted\"}\\n')\n"));
        // All four words are sent at once on QueueStart; the engine stops reading at "abort" and
        // then reports the queue's end.
        const StreamRun run = runStream({}, [](const UpdateEvent &event, UpdateQueueController &controller) {
            if (event.as<E::QueueStart>()) {
                for (const char *word : {"pause", "resume", "skip", "abort"})
                    controller.send(QString::fromLatin1(word));
            }
        });
        QVERIFY(!run.error);
        QCOMPARE(run.kinds(), (QStringList{QStringLiteral("queueStart"), QStringLiteral("queueDone")}));
        const QByteArray log = updateLog();
        const qsizetype pause = log.indexOf("] got pause\n");
        const qsizetype resume = log.indexOf("] got resume\n");
        const qsizetype skip = log.indexOf("] got skip\n");
        const qsizetype abort = log.indexOf("] got abort\n");
        // Each index must be found and must be larger than the one before, which proves the words
        // arrived in the order they were sent.
        QVERIFY(pause >= 0 && pause < resume && resume < skip && skip < abort);
    }

    // The engine reads stdin until it sees "abort".
    void wordsFromAnotherThreadAndAFailingHandler()
    {
        // The engine waits for "abort"; it comes from a worker thread. The
        // handler fails on the first event; the run goes on regardless.
        VarnoTest::TempHome home;
        writeFakeEngine(recordingEngine("err(b'{\"event\":\"queue_start\",\"apps\":[]}\\n')\n"
                                        "for line in sys.stdin:\n"
                                        "    if line.strip() == 'abort':\n"
                                        "        break\n"
                                        "err(b'{\"event\":\"queue_done\",\"reason\":\"aborted\"}\\n')\n"));
        std::thread sender;
        int calls = 0;
        const StreamRun run = runStream(
            {},
            [&](const UpdateEvent &event, UpdateQueueController &controller) {
                ++calls;
                if (event.as<E::QueueStart>()) {
                    // The word is sent from another thread through the controller reference that
                    // the handler was given.
                    sender = std::thread([&controller] { controller.send(QStringLiteral("abort")); });
                    // The exception must not end the run: the handler is called again for
                    // queueDone, which makes calls equal to 2.
                    throw std::runtime_error("a handler that fails");
                }
            },
            30s);
        // A joinable std::thread that is destroyed calls std::terminate, so the sender is joined
        // before the checks can return early.
        if (sender.joinable())
            sender.join();
        QVERIFY(!run.timedOutWaiting);
        QVERIFY(!run.error);
        QCOMPARE(calls, 2);
        QCOMPARE(run.kinds(), (QStringList{QStringLiteral("queueStart"), QStringLiteral("queueDone")}));
    }

    // The home has no engine script yet, so the run fails with scriptNotFound before any
    // controller is handed out.
    void engineMissingOrUnstartable()
    {
        VarnoTest::TempHome home;
        // No engine script.
        StreamRun run = runStream({});
        QVERIFY(run.error);
        QCOMPARE(run.error->kind(), VARNOError::Kind::scriptNotFound);
        QCOMPARE(run.controllerCalls, 0);

        // An interpreter that exists but cannot be started.
        writeFakeEngine("print('never')\n");
        // A plain text file set as the python3 to use; the stream cannot start it.
        const QString notRunnable = home.filePath(QStringLiteral("python3"));
        QVERIFY(VarnoTest::writeFile(notRunnable, "not a program"));
        VARNOProcess::setPython3OverrideForTesting(notRunnable);
        run = runStream({});
        // The override is cleared before the checks, because a failing QVERIFY returns at once and
        // would leave the override set.
        VARNOProcess::setPython3OverrideForTesting(std::nullopt);
        // A start failure is reported through otherError, not run.error, and the message names the
        // interpreter's path in curly quotes.
        QVERIFY(!run.error);
        // Named beside the system's reason, which alone names no file.
        QVERIFY2(run.otherError.startsWith(QStringLiteral("Couldn't start \u201C%1\u201D: ").arg(notRunnable)),
                 qPrintable(run.otherError));
        QCOMPARE(run.controllerCalls, 0);
    }

    // Each row gives the number of filler lines, their filler, the byte size of an overlong last
    // line or 0, and whether a marker for left-out lines is expected.
    void aNoisyRunLogsItsFirstAndLastLines_data()
    {
        QTest::addColumn<int>("lines");
        QTest::addColumn<QString>("fill");
        QTest::addColumn<int>("lastLine"); // bytes of an overlong last line, or none
        QTest::addColumn<bool>("leftOut");
        // Ten lines of about 70 bytes fit the budget, so nothing is left out; 6000 such lines do
        // not.
        QTest::newRow("a few lines") << 10 << QString(60, QLatin1Char('x')) << 0 << false;
        QTest::newRow("6,000 lines") << 6000 << QString(60, QLatin1Char('x')) << 0 << true;
        QTest::newRow("two-byte characters") << 3000 << QString(40, QChar(0xe9)) << 0 << true;
        QTest::newRow("four-byte characters") << 3000 << QStringLiteral("\U0001F600").repeated(20) << 0 << true;
        QTest::newRow("an overlong last line") << 1000 << QString(60, QLatin1Char('x')) << 65536 << true;
        // A single 65536-byte line and nothing else keeps its end and needs no marker.
        QTest::newRow("only an overlong line") << 0 << QString() << 65536 << false;
    }

    void aNoisyRunLogsItsFirstAndLastLines()
    {
        // Whatever a failing run writes, its first lines and its last ones
        // are in the log, with a count of what lay between, within the run's
        // budget of bytes.
        QFETCH(int, lines);
        QFETCH(QString, fill);
        QFETCH(int, lastLine);
        QFETCH(bool, leftOut);
        VarnoTest::TempHome home;
        QStringList written;
        for (int i = 1; i <= lines; ++i)
            written.append(QStringLiteral("line %1 ").arg(i) + fill);
        if (lastLine > 0)
            written.append(QString(lastLine, QLatin1Char('z')));
        QByteArray bytes;
        for (const QString &line : std::as_const(written))
            bytes += line.toUtf8() + '\n';
        // The output is passed as hex and decoded by the engine, so any bytes reach stderr without
        // escaping in the script.
        writeFakeEngine(recordingEngine("err(bytes.fromhex('" + bytes.toHex() + "'))\nsys.exit(3)\n"));
        const StreamRun run = runStream({});
        QVERIFY(run.error);
        QCOMPARE(run.error->code(), 3);

        const QByteArray log = updateLog();
        // The whole log, old and new, must stay within logBudget.
        QVERIFY2(log.size() <= UpdateStream::logBudget, QByteArray::number(log.size()).constData());
        QStringList logged;
        for (const QByteArray &line : log.split('\n')) {
            if (line.isEmpty())
                continue;
            // Every log line opens with "[", has "]" at index 20 and the text from index 22, after
            // the space.
            QVERIFY(line.startsWith('[') && line.at(20) == ']');
            logged.append(QString::fromUtf8(line.mid(22)));
        }
        // The marker line reports how many engine lines between the first and last parts were not
        // logged.
        static const QRegularExpression marker(
            QStringLiteral("^\\[\u2026 (\\d+) more line\\(s\\) of engine output not logged \u2026\\]$"));
        qsizetype at = -1;
        qsizetype dropped = 0;
        for (qsizetype i = 0; i < logged.size(); ++i) {
            const QRegularExpressionMatch match = marker.match(logged.at(i));
            if (match.hasMatch()) {
                // A second marker fails here, since at is no longer -1.
                QCOMPARE(at, -1);
                at = i;
                dropped = match.captured(1).toLongLong();
            }
        }
        QCOMPARE(at >= 0, leftOut);
        if (at < 0) {
            // An overlong line alone keeps its end.
            QCOMPARE(logged.size(), written.size());
            for (qsizetype i = 0; i < logged.size(); ++i)
                QVERIFY(written.at(i).endsWith(logged.at(i)));
            return;
        }
        // The first lines as written, then the last ones, the newest of
        // them (of an overlong one its end) the run's last line.
        const qsizetype last = logged.size() - at - 1;
        QVERIFY(at > 0 || lines == 0);
        QVERIFY(last > 0);
        // The first part, the dropped count and the last part together must account for every
        // written line, none missing and none counted twice.
        QCOMPARE(at + dropped + last, written.size());
        QCOMPARE(logged.mid(0, at), written.mid(0, at));
        // The last logged line is left out of this comparison and checked on its own, because an
        // overlong one keeps only its end.
        QCOMPARE(logged.mid(at + 1, last - 1), written.mid(written.size() - last, last - 1));
        QVERIFY(written.last().endsWith(logged.last()));
        // The last line is either logged whole or is an end of more than 1000 characters cut from
        // an overlong line.
        QVERIFY(logged.last().size() > 1000 || logged.last() == written.last());
        // Each part takes about half of the budget.
        QVERIFY2(log.indexOf("not logged") > UpdateStream::logBudget / 3, log.left(200).constData());
    }

    // rotated tells whether the old log stays, is rotated when it is opened, or is rotated by the
    // run's own write.
    void aRunRotatesTheLogOnlyPastItsSize_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<QString>("rotated"); // not, at opening, or by the run's write
        QTest::newRow("200000 bytes") << 200000 << QStringLiteral("not");
        // A log of exactly rotationSize is kept at opening; the warning then pushes it past the
        // size.
        QTest::newRow("exactly 262144 bytes") << 262144 << QStringLiteral("by the write");
        // One byte over the size rotates the log before anything is written.
        QTest::newRow("262145 bytes") << 262145 << QStringLiteral("at opening");
    }

    void aRunRotatesTheLogOnlyPastItsSize()
    {
        QFETCH(int, size);
        QFETCH(QString, rotated);
        VarnoTest::TempHome home;
        const QString path = UpdateLogWriter::defaultPath();
        QByteArray old;
        // The old line is repeated until the size is reached, then cut to the exact size, so the
        // last line may be cut short.
        while (old.size() < size)
            old += "[2026-03-01 14:05:09] an earlier run's line\n";
        old.truncate(size);
        QVERIFY(VarnoTest::writeFile(path, old));
        writeFakeEngine(recordingEngine("err(b'a warning\\n')\n"));
        const StreamRun run = runStream({});
        QVERIFY(!run.error);
        const QByteArray log = updateLog();
        const QByteArray previous = VarnoTest::readFile(path + QStringLiteral(".prev"));
        if (rotated == QLatin1String("at opening")) {
            // The old log's newest rotationSize bytes go to .prev; for 262145 bytes, that drops
            // only the first byte.
            QCOMPARE(previous, old.right(UpdateLogWriter::rotationSize));
            QVERIFY(log.startsWith('[') && log.endsWith("] a warning\n"));
            // The fresh log holds only the warning's line.
            QCOMPARE(log.count('\n'), 1);
        } else if (rotated == QLatin1String("by the write")) {
            // Kept at opening; the write that made it longer moved its
            // newest bytes, the warning with them, to .prev.
            QVERIFY(log.isEmpty());
            QCOMPARE(previous.size(), UpdateLogWriter::rotationSize);
            QVERIFY(previous.endsWith("] a warning\n"));
            // A line of the same length as the logged warning: 32 bytes without the terminating
            // NUL that sizeof counts.
            const qsizetype entry = qsizetype(sizeof("[2026-03-01 14:05:09] a warning\n")) - 1;
            // .prev is the old log's end followed by the warning, rotationSize bytes in all, so
            // its first rotationSize − 32 bytes are the end of the old log.
            QCOMPARE(previous.left(previous.size() - entry), old.right(previous.size() - entry));
        } else {
            QVERIFY(log.startsWith(old));
            QVERIFY(log.endsWith("] a warning\n"));
            // Below the size, the run appends to the old log and no .prev file is made.
            QVERIFY(!QFile::exists(path + QStringLiteral(".prev")));
        }
    }

    // Line counts below, near and far above what the log budget can hold whole.
    void theNewestLinesAreInTheLogWhileTheRunGoesOn_data()
    {
        QTest::addColumn<int>("lines");
        QTest::newRow("a few lines") << 20;
        QTest::newRow("3,000 lines") << 3000;
        QTest::newRow("20,000 lines") << 20000;
    }

    void theNewestLinesAreInTheLogWhileTheRunGoesOn()
    {
        // The engine writes its noise, then waits for "abort": while it
        // waits, the log already holds its newest line, within the run's
        // budget, so that an app that ends now (a crash, a kill) keeps it.
        QFETCH(int, lines);
        VarnoTest::TempHome home;
        // The engine writes all its lines before QueueStart and then blocks on stdin, so the log
        // can be checked while the run is still going on.
        writeFakeEngine(recordingEngine("for i in range(1, " + QByteArray::number(lines)
                                        + " + 1):\n"
                                          "    err(('line %d ' % i + 'x' * 60 + '\\n').encode())\n"
                                          "err(b'{\"event\":\"queue_start\",\"apps\":[]}\\n')\n"
                                          "for line in sys.stdin:\n"
                                          "    if line.strip() == 'abort':\n"
                                          "        break\n"
                                          "err(b'{\"event\":\"queue_done\",\"reason\":\"aborted\"}\\n')\n"));
        // The controller arrives through a callback; the outer shared pointer lets the callback's
        // copy store it where the test can read it later.
        auto controller = std::make_shared<std::shared_ptr<UpdateQueueController>>();
        auto started = std::make_shared<bool>(false);
        auto stream = UpdateStream::streamUpdate(
            {}, [controller](std::shared_ptr<UpdateQueueController> given) { *controller = std::move(given); },
            [started](const UpdateEvent &event) {
                if (event.as<E::QueueStart>())
                    *started = true;
            });
        // QTRY_VERIFY_WITH_TIMEOUT runs the event loop while it waits, which is what lets the
        // stream deliver QueueStart.
        QTRY_VERIFY_WITH_TIMEOUT(*started, 60000);

        // The newest line's start; once the log holds it, the log has caught up with the engine's
        // output.
        const QByteArray newest = "] line " + QByteArray::number(lines) + " x";
        QTRY_VERIFY_WITH_TIMEOUT(updateLog().contains(newest), 20000);
        const QByteArray during = updateLog();
        QVERIFY(during.startsWith("["));
        QVERIFY(during.contains("] line 1 x"));
        QVERIFY(during.endsWith("x\n"));
        // While the run is going on, the log may go past the budget by at most runSlack.
        QVERIFY2(during.size() <= UpdateStream::logBudget + UpdateLogWriter::runSlack,
                 QByteArray::number(during.size()).constData());

        QVERIFY(*controller);
        (*controller)->send(QStringLiteral("abort"));
        VarnoTest::await(std::move(stream), 60s);
        const QByteArray after = updateLog();
        // Once the run has ended, the log is within the budget itself, and it still holds the
        // first line and ends with the newest.
        QVERIFY2(after.size() <= UpdateStream::logBudget, QByteArray::number(after.size()).constData());
        QVERIFY(after.contains("] line 1 x"));
        QVERIFY(after.endsWith("] line " + QByteArray::number(lines) + ' ' + QByteArray(60, 'x') + '\n'));
        // Twenty lines fit whole; 3000 and 20000 lines do not, so only those rows have a marker.
        QCOMPARE(after.contains("not logged"), lines > 1000);
    }

    // Each row puts something other than a regular file at the log's path.
    void aLogThatIsNoFileIsLeftAlone_data()
    {
        QTest::addColumn<QString>("planted");
        QTest::newRow("FIFO") << QStringLiteral("fifo");
        QTest::newRow("link to a large file elsewhere") << QStringLiteral("link");
        QTest::newRow("dangling link") << QStringLiteral("dangling");
    }

    void aLogThatIsNoFileIsLeftAlone()
    {
        // What stands at update.err is neither opened (a FIFO would hold the
        // run's writer for good) nor followed (a link would make the run
        // rotate, empty or append to a file elsewhere): the run goes on
        // without a log and says so.
        QFETCH(QString, planted);
        VarnoTest::TempHome home;
        VarnoTest::LogCapture capture;
        const QString path = UpdateLogWriter::defaultPath();
        QVERIFY(QDir().mkpath(VarnoPaths::logsDir()));
        const QString elsewhere = home.filePath(QStringLiteral("elsewhere.txt"));
        const QByteArray original = QByteArray("keep me\n").repeated(40000);
        if (planted == QLatin1String("fifo"))
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        // Only the link row creates its target, 320000 bytes; the dangling row links to a path
        // that is never created.
        if (planted == QLatin1String("link"))
            QVERIFY(VarnoTest::writeFile(elsewhere, original));
        if (planted != QLatin1String("fifo"))
            QVERIFY(QFile::link(elsewhere, path));
        // Should the writer block on the FIFO after all, its other end is
        // opened once the wait has given up, so that the thread can end.
        const auto release = qScopeGuard([&] {
            if (planted != QLatin1String("fifo"))
                return;
            // Opening the FIFO read-write and non-blocking never waits, and it gives any writer
            // blocked on the FIFO a peer.
            const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0)
                ::close(fd);
        });
        writeFakeEngine(recordingEngine("err(b'a warning\\n{\"event\":\"queue_done\"}\\n')\n"));
        const StreamRun run = runStream({}, {}, 30s);
        QVERIFY(!run.timedOutWaiting);
        QVERIFY(!run.error);
        QCOMPARE(run.kinds(), QStringList{QStringLiteral("queueDone")});
        // The unusable log is reported exactly once.
        QCOMPARE(capture.countStartingWith(QStringLiteral("update log unusable")), 1);
        // The link's target must keep its bytes; for the dangling link and the FIFO, nothing may
        // have been created at elsewhere.
        if (planted == QLatin1String("link"))
            QCOMPARE(VarnoTest::readFile(elsewhere), original);
        else
            QVERIFY(!QFileInfo::exists(elsewhere));
        // No rotation happened either, so there is no .prev file.
        QVERIFY(!QFileInfo::exists(path + QStringLiteral(".prev")));
    }

    // A plain file stands where the logs folder belongs, so the log cannot be created.
    void runGoesOnWithoutALog()
    {
        VarnoTest::TempHome home;
        // A file where the log folder belongs: no log, the run still works.
        QVERIFY(VarnoTest::writeFile(VarnoPaths::logsDir(), "in the way"));
        writeFakeEngine(recordingEngine("err(b'warning\\n{\"event\":\"queue_done\"}\\n')\nsys.exit(2)\n"));
        const StreamRun run = runStream({});
        QVERIFY(run.error);
        // The event line is left out of the error text, leaving only the warning; the event itself
        // is still delivered.
        QCOMPARE(run.error->stderrText(), QStringLiteral("warning"));
        QCOMPARE(run.kinds(), QStringList{QStringLiteral("queueDone")});
    }
};

// Registers both test classes; the moc include after them is needed because the Q_OBJECT classes
// are declared in this .cpp file.
VARNO_TEST_CLASS(TestUpdateStreamEngine)
VARNO_TEST_CLASS(TestUpdateStreamBytes)
#include "tst_stream.moc"
