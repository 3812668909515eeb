#include "TestRegistry.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScopeGuard>
#include <QTest>

#include <csignal>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;

// The real app with a FIFO where its bootstrap failure log belongs.
class TestQuitWithAFifoAtTheLog : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The engine's database step fails, so the launch writes its failure
    // log: the FIFO there does not hold the GUI thread, the failure is kept
    // in the app's own log, and the session's end still quits the app.
    void aFailedLaunchWithAFifoAtItsLogStillQuitsOnSigterm()
    {
        VarnoTest::TempHome home;
        const QString logs = home.filePath(QStringLiteral("Library/Logs/VARNO"));
        QVERIFY(QDir().mkpath(logs));
        const QString fifo = logs + QStringLiteral("/bootstrap.err");
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);

        QProcess app;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("VARNO_SIM_KNOBS"),
                           QStringLiteral(R"({"rules": [{"command": "migrate", "exit": 3, "stderr": "boom"}]})"));
        app.setProcessEnvironment(environment);
        app.setProcessChannelMode(QProcess::MergedChannels);
        app.start(VarnoTest::stagedBundlePath() + QStringLiteral("/Contents/MacOS/VARNO"), {});
        QVERIFY(app.waitForStarted(30000));
        const auto leftovers = qScopeGuard([&app, &fifo] {
            if (app.state() == QProcess::NotRunning)
                return;
            // An app blocked in open() on the FIFO is let go before it is
            // killed, so that nothing is left waiting.
            const int fd = ::open(QFile::encodeName(fifo).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            app.kill();
            app.waitForFinished();
            if (fd >= 0)
                ::close(fd);
        });

        QByteArray output;
        const bool logged = VarnoTest::waitUntil(
            [&app, &output] {
                output += app.readAll();
                return output.contains("bootstrap.err cannot be written");
            },
            120s);
        QVERIFY2(logged, output.constData());
        QVERIFY2(output.contains("boom"), output.constData());

        ::kill(pid_t(app.processId()), SIGTERM);
        QVERIFY(app.waitForFinished(60000));
        output += app.readAll();
        QVERIFY2(app.exitStatus() == QProcess::NormalExit && app.exitCode() == 0, output.constData());
        QVERIFY(QFileInfo(fifo).exists() && !QFileInfo(fifo).isFile());
    }
};

VARNO_TEST_CLASS(TestQuitWithAFifoAtTheLog)
#include "tst_quitlog.moc"
