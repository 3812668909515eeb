#include "TestRegistry.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScopeGuard>
#include <QTest>

#include <csignal>

#include <fcntl.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// The live processes that run the engine installed in the home (their
// command line names <home>/.varno/varno.py).
QList<qint64> enginesOf(const QString &home)
{
    const QByteArray script = QFile::encodeName(home + QStringLiteral("/.varno/varno.py"));
    QList<qint64> pids;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool ok = false;
        const qint64 pid = entry.toLongLong(&ok);
        if (!ok)
            continue;
        QFile cmdline(QStringLiteral("/proc/") + entry + QStringLiteral("/cmdline"));
        if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().split('\0').contains(script)
            && VarnoTest::processIsAlive(pid))
            pids.append(pid);
    }
    return pids;
}

} // namespace

// The app asked to end by a signal, as when the session ends.
class TestQuitSignals : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aSignalToEndQuitsTheAppAndEndsItsEngine_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGHUP") << int(SIGHUP);
    }

    void aSignalToEndQuitsTheAppAndEndsItsEngine()
    {
        QFETCH(int, signal);
        VarnoTest::TempHome home;
        QProcess app;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Every engine command hangs and ignores SIGTERM: only the quit path
        // ends it.
        environment.insert(QStringLiteral("VARNO_SIM_KNOBS"),
                           QStringLiteral(R"({"rules": [{"command": "", "hang": true, "on_sigterm": "ignore"}]})"));
        app.setProcessEnvironment(environment);
        app.setProcessChannelMode(QProcess::MergedChannels);
        app.start(VarnoTest::stagedBundlePath() + QStringLiteral("/Contents/MacOS/VARNO"), {});
        QVERIFY(app.waitForStarted(30000));
        const auto leftovers = qScopeGuard([&app, &home] {
            if (app.state() != QProcess::NotRunning) {
                app.kill();
                app.waitForFinished();
            }
            VarnoTest::killProcesses(enginesOf(home.path()));
        });
        // The app has set up its engine and runs its first command.
        QVERIFY(VarnoTest::waitUntil([&home] { return !enginesOf(home.path()).isEmpty(); }, 120s));
        const QList<qint64> engines = enginesOf(home.path());

        ::kill(pid_t(app.processId()), signal);
        QVERIFY(app.waitForFinished(60000));
        // Nothing of the engine is left running, and the app has quit, not died.
        QVERIFY(VarnoTest::waitUntil(
            [&home, &engines] {
                for (const qint64 pid : engines) {
                    if (VarnoTest::processIsAlive(pid))
                        return false;
                }
                return enginesOf(home.path()).isEmpty();
            },
            10s));
        const QByteArray output = app.readAll();
        QVERIFY2(app.exitStatus() == QProcess::NormalExit && app.exitCode() == 0, output.constData());
        // The bootstrap, whose step the quit ended, gave up before the app
        // tore down (and with it the lock the bootstrap still held).
        QVERIFY2(!output.contains("destroying locked mutex"), output.constData());
    }

    // Its output goes to a pipe whose reader has gone (`VARNO | head -1`):
    // every log line the app writes then fails, and the app still runs, and
    // still quits through its quit path, which ends its engine.
    void aClosedOutputPipeNeitherEndsTheAppNorSkipsItsQuit()
    {
        VarnoTest::TempHome home;
        int ends[2] = {-1, -1};
        QVERIFY(::pipe2(ends, O_CLOEXEC) == 0);
        ::close(ends[0]);
        const int writeEnd = ends[1];
        const auto closeWriteEnd = qScopeGuard([writeEnd] { ::close(writeEnd); });

        QProcess app;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("VARNO_SIM_KNOBS"),
                           QStringLiteral(R"({"rules": [{"command": "", "hang": true, "on_sigterm": "ignore"}]})"));
        app.setProcessEnvironment(environment);
        app.setStandardOutputFile(QProcess::nullDevice());
        app.setStandardErrorFile(QProcess::nullDevice());
        // Between fork and exec: standard output and error become the pipe.
        app.setChildProcessModifier([writeEnd] {
            ::dup2(writeEnd, STDOUT_FILENO);
            ::dup2(writeEnd, STDERR_FILENO);
        });
        app.start(VarnoTest::stagedBundlePath() + QStringLiteral("/Contents/MacOS/VARNO"), {});
        QVERIFY(app.waitForStarted(30000));
        const auto leftovers = qScopeGuard([&app, &home] {
            if (app.state() != QProcess::NotRunning) {
                app.kill();
                app.waitForFinished();
            }
            VarnoTest::killProcesses(enginesOf(home.path()));
        });
        // The app has set up its engine and runs its first command (or has died).
        QVERIFY(VarnoTest::waitUntil(
            [&app, &home] {
                app.waitForFinished(0);
                return app.state() == QProcess::NotRunning || !enginesOf(home.path()).isEmpty();
            },
            120s));
        QVERIFY2(app.state() == QProcess::Running,
                 qPrintable(QStringLiteral("the app ended before its first engine command (%1 %2)")
                                .arg(app.exitStatus() == QProcess::CrashExit ? QStringLiteral("signal")
                                                                             : QStringLiteral("status"))
                                .arg(app.exitCode())));
        const QList<qint64> engines = enginesOf(home.path());

        ::kill(pid_t(app.processId()), SIGTERM);
        QVERIFY(app.waitForFinished(60000));
        QVERIFY2(app.exitStatus() == QProcess::NormalExit && app.exitCode() == 0,
                 qPrintable(QStringLiteral("the app ended by %1 %2")
                                .arg(app.exitStatus() == QProcess::CrashExit ? QStringLiteral("signal")
                                                                             : QStringLiteral("status"))
                                .arg(app.exitCode())));
        // Its quit path ran: nothing of the engine is left.
        QVERIFY(VarnoTest::waitUntil(
            [&home, &engines] {
                for (const qint64 pid : engines) {
                    if (VarnoTest::processIsAlive(pid))
                        return false;
                }
                return enginesOf(home.path()).isEmpty();
            },
            10s));
    }
};

VARNO_TEST_CLASS(TestQuitSignals)
#include "tst_quit.moc"
