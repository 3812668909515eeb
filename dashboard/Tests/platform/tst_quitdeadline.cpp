#include "TestRegistry.h"
#include "TestSupport.h"

#include "SpecialFiles.h"

#include "platform/ChildProcesses.h"
#include "platform/QuitSignals.h"

#include <QProcess>
#include <QScopeGuard>
#include <QTest>

#include <csignal>

using namespace std::chrono_literals;

namespace {

constexpr int deadlineSeconds = 1;

} // namespace

// Asked to end (a signal, or its own Quit), the app ends within a bound, with
// every child it started, whatever its threads are stuck on: here its GUI
// thread, in Qt's open() of a FIFO where Qt expects the settings' lock. The
// helper is given a deadline of one second in place of the app's.
class TestQuitDeadline : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void anAppStuckForGoodStillEnds_data()
    {
        QTest::addColumn<QString>("asked"); // stuck_app's second argument
        QTest::addColumn<int>("exitCode");
        QTest::newRow("SIGTERM") << QStringLiteral("signal") << 128 + SIGTERM;
        QTest::newRow("its own Quit") << QStringLiteral("quit") << 1;
    }

    void anAppStuckForGoodStillEnds()
    {
        QFETCH(QString, asked);
        QFETCH(int, exitCode);
        VarnoTest::TempHome home;
        const QString settings = home.filePath(QStringLiteral("stuck.ini"));
        const QString lock = settings + QStringLiteral(".lock");
        QVERIFY(VarnoTest::makeFifo(lock));

        QProcess app;
        app.setProcessChannelMode(QProcess::MergedChannels);
        app.start(QStringLiteral(VARNO_STUCK_APP), {settings, asked, QString::number(deadlineSeconds)});
        QVERIFY(app.waitForStarted(30000));
        qint64 child = 0;
        const auto leftovers = qScopeGuard([&app, &child, &lock] {
            if (app.state() != QProcess::NotRunning) {
                app.kill();
                app.waitForFinished(30000);
            }
            if (child > 0)
                ChildProcesses::signalGroup(child, SIGKILL);
            VarnoTest::releaseFifoReaders({lock});
        });
        QByteArray output;
        while (!output.contains('\n') && app.waitForReadyRead(60000))
            output += app.readLine();
        QVERIFY2(output.startsWith("child "), output.constData());
        child = output.mid(6).trimmed().toLongLong();
        QVERIFY(child > 0);

        if (asked == QLatin1String("signal"))
            ::kill(pid_t(app.processId()), SIGTERM);
        // Stuck for good, it ends only by the bound; this wait only keeps a
        // test that fails from running for ever.
        QVERIFY2(app.waitForFinished(deadlineSeconds * 1000 + 60000), "never ended");
        output += app.readAll();
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), exitCode);
        QVERIFY2(output.contains("still running 1 s after being asked to end: ending now"), output.constData());
        // Its child was ended before it went.
        QVERIFY(VarnoTest::waitUntil([child] { return !VarnoTest::processIsAlive(child); }, 30s));
    }
};

VARNO_TEST_CLASS(TestQuitDeadline)
#include "tst_quitdeadline.moc"
