/*
 * Checks the tool runner end to end. Each case writes a shell script through FakeTools and builds
 * a ToolRequest for it. Most cases run the request both through ToolRunner::run, awaited, and
 * through ToolRunner::runBlocking, and expect the same ToolResult either way. The cases cover exit
 * status and captured streams, failures to start and the descriptors they leave, time-outs that
 * also end the tool's children, the kill after the grace period, destroying a run mid-way, pipe
 * draining and output caps, calls from worker threads, strict UTF-8 decoding, scoped tool path
 * overrides and the conversion from seconds.
 */
#include "TestRegistry.h"
#include "TestScopes.h"
#include "TestSupport.h"

#include "platform/ToolRun_p.h"
#include "platform/ToolRunner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <QThread>
#include <QtConcurrent>

using namespace std::chrono_literals;

// Registers Status as a metatype so that QTest can use it as the type of a data column in
// outcomes_data.
Q_DECLARE_METATYPE(ToolResult::Status)

namespace {

// Fills in only the program and the time-out, which is 20s unless given. Every other field keeps
// the ToolRequest default, so each test sets only the fields it checks.
ToolRequest requestFor(const QString &program, std::chrono::milliseconds timeout = 20s)
{
    ToolRequest request;
    request.program = program;
    request.timeout = timeout;
    return request;
}

} // namespace

class TestToolRunner : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The expected exitCode means the exit status for Exited and the signal number for Crashed. In
    // the row "killed by a signal" the script sends itself SEGV, so the result is Crashed with 11
    // and only the output written before the signal.
    void outcomes_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<ToolResult::Status>("status");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("out");
        QTest::addColumn<QByteArray>("err");

        QTest::newRow("both streams, status 0")
            << QByteArray("echo out\necho err >&2\nexit 0\n") << ToolResult::Status::Exited << 0 << QByteArray("out\n")
            << QByteArray("err\n");
        QTest::newRow("status 3") << QByteArray("echo nope >&2\nexit 3\n") << ToolResult::Status::Exited << 3
                                  << QByteArray() << QByteArray("nope\n");
        QTest::newRow("killed by a signal") << QByteArray("echo before\nkill -SEGV $$\n") << ToolResult::Status::Crashed
                                            << 11 << QByteArray("before\n") << QByteArray();
        // No standardInput is set, so cat must see end of input at once. If stdin stayed open, cat
        // would wait and the row would end at the 20s time-out instead of printing "done".
        QTest::newRow("input is closed at once") << QByteArray("cat\necho done\n") << ToolResult::Status::Exited << 0
                                                 << QByteArray("done\n") << QByteArray();
    }

    void outcomes()
    {
        QFETCH(QByteArray, script);
        QFETCH(ToolResult::Status, status);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, out);
        QFETCH(QByteArray, err);

        VarnoTest::FakeTools tools;
        const ToolRequest request = requestFor(tools.write(QStringLiteral("tool"), script));
        // The same request is run both ways, so the two paths must agree on every field.
        for (const bool blocking : {false, true}) {
            const ToolResult result = blocking ? ToolRunner::runBlocking(request)
                                               : VarnoTest::await(ToolRunner::run(request));
            QCOMPARE(result.status, status);
            QCOMPARE(result.exitCode, exitCode);
            QCOMPARE(result.standardOutput, out);
            QCOMPARE(result.standardError, err);
            // succeeded() is true only for a normal exit with code 0. In these rows that is the
            // first and last rows only.
            QCOMPARE(result.succeeded(), status == ToolResult::Status::Exited && exitCode == 0);
        }
    }

    void argumentsInputAndWorkingDirectory()
    {
        VarnoTest::FakeTools tools;
        // The script prints the working folder, then each argument followed by '|', then copies
        // its standard input to standard output.
        ToolRequest request = requestFor(tools.write(QStringLiteral("tool"), "pwd\nprintf '%s|' \"$@\"\ncat\n"));
        // The empty QString is passed on as an empty argument of its own, and shows up as the "||"
        // in the expected text.
        request.arguments = QStringList{QStringLiteral("a b"), QStringLiteral("--x"), QString()};
        request.workingDirectory = tools.path();
        request.standardInput = QByteArray("typed");
        const ToolResult result = VarnoTest::await(ToolRunner::run(request));
        QVERIFY(result.succeeded());
        // The expected text is the folder, a newline, "a b|--x||", then "typed". The folder is
        // compared as a canonical path, so links in the temporary folder's path don't change the
        // result.
        QCOMPARE(result.standardOutputText(),
                 QFileInfo(tools.path()).canonicalFilePath() + QStringLiteral("\na b|--x||typed"));
    }

    void failuresToStart_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("workingDirectory");

        QTest::newRow("absent tool") << QStringLiteral("/nonexistent/usr/sbin/nvram") << QString();
        QTest::newRow("not executable") << QStringLiteral("plain-file") << QString();
        QTest::newRow("missing working folder") << QStringLiteral("/bin/true") << QStringLiteral("/nonexistent/cwd");
        QTest::newRow("no program") << QString() << QString();
    }

    void failuresToStart()
    {
        QFETCH(QString, program);
        QFETCH(QString, workingDirectory);

        VarnoTest::FakeTools tools;
        // "plain-file" is a placeholder in the data. It is replaced here by a file written inside
        // this test's tools folder, which stands for a program that exists but cannot run.
        if (program == QLatin1String("plain-file")) {
            program = tools.filePath(QStringLiteral("plain"));
            VarnoTest::writeFile(program, "echo hi\n");
        }
        ToolRequest request = requestFor(program);
        if (!workingDirectory.isEmpty())
            request.workingDirectory = workingDirectory;
        for (const bool blocking : {false, true}) {
            const ToolResult result = blocking ? ToolRunner::runBlocking(request)
                                               : VarnoTest::await(ToolRunner::run(request), 10s);
            QCOMPARE(result.status, ToolResult::Status::FailedToStart);
            // A failed start must report that it never started and must carry a non-empty error
            // text.
            QVERIFY(!result.started());
            QVERIFY(!result.errorString.isEmpty());
        }
    }

    // A program that cannot be started costs nothing to try: however often a
    // missing tool is tried (a probe repeated for weeks), the process keeps
    // the same number of descriptors open.
    void triesOfAMissingToolLeaveNoDescriptorOpen_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("workingDirectory");
        QTest::newRow("absent tool") << QStringLiteral("absent") << QString();
        QTest::newRow("absent name on PATH") << QStringLiteral("varno-test-no-such-tool") << QString();
        QTest::newRow("a folder") << QStringLiteral("folder") << QString();
        QTest::newRow("not executable") << QStringLiteral("plain") << QString();
        QTest::newRow("a dangling link") << QStringLiteral("dangling") << QString();
        QTest::newRow("missing working folder") << QStringLiteral("/bin/true") << QStringLiteral("absent-folder");
        QTest::newRow("working folder is a file") << QStringLiteral("/bin/true") << QStringLiteral("plain");
    }

    void triesOfAMissingToolLeaveNoDescriptorOpen()
    {
        QFETCH(QString, program);
        QFETCH(QString, workingDirectory);
        VarnoTest::FakeTools tools;
        VarnoTest::writeFile(tools.filePath(QStringLiteral("plain")), "echo hi\n");
        QVERIFY(QDir(tools.path()).mkdir(QStringLiteral("folder")));
        // The link points at "gone", which is never created, so the link dangles.
        QVERIFY(QFile::link(tools.filePath(QStringLiteral("gone")), tools.filePath(QStringLiteral("dangling"))));
        // Names that are empty, absolute, or start with "varno-test-" are used as given, and the
        // last kind is looked up on PATH. Every other name is taken as a file in the tools folder.
        // For example, "plain" becomes tools.filePath("plain"), while "/bin/true" stays as it is.
        const auto inTools = [&tools](const QString &name) {
            return name.isEmpty() || name.startsWith(QLatin1Char('/')) || name.startsWith(QLatin1String("varno-test-"))
                ? name
                : tools.filePath(name);
        };
        ToolRequest request = requestFor(inTools(program));
        if (!workingDirectory.isEmpty())
            request.workingDirectory = inTools(workingDirectory);

        // Once each way first: the tool pool's thread and its event loop stay.
        const auto tryBoth = [&request] {
            const ToolResult direct = VarnoTest::await(ToolRunner::run(request), 10s);
            const ToolResult blocking = ToolRunner::runBlocking(request);
            return direct.status == ToolResult::Status::FailedToStart && !direct.errorString.isEmpty()
                && blocking.status == ToolResult::Status::FailedToStart && !blocking.errorString.isEmpty();
        };
        QVERIFY(tryBoth());
        // The baseline is counted only after the first warm-up round. The full listing is kept so
        // that a failure can show which descriptors appeared.
        const int before = VarnoTest::openDescriptorCount();
        const QString was = VarnoTest::openDescriptors();
        for (int i = 0; i < 10; ++i)
            QVERIFY(tryBoth());
        const int after = VarnoTest::openDescriptorCount();
        // Ten rounds of two runs each make the 20 tries named in the message. Any growth in the
        // count fails the test.
        QVERIFY2(after <= before,
                 qPrintable(QStringLiteral("%1 descriptors open before 20 tries, %2 after\nbefore:\n%3\nafter:\n%4")
                                .arg(before)
                                .arg(after)
                                .arg(was, VarnoTest::openDescriptors())));
    }

    // A tool that never answers is ended at its time-out, and so is what it started.
    void timeOutEndsTheToolAndItsChildren()
    {
        VarnoTest::FakeTools tools;
        const QString marker = tools.filePath(QStringLiteral("child-survived"));
        const QString children = tools.filePath(QStringLiteral("children"));
        // The script prints "started", then starts a background subshell that touches the marker
        // after one second. It appends that subshell's pid to the children file and then sleeps
        // 30s, far beyond the 300ms time-out.
        const QString script = QStringLiteral("echo started\n(sleep 1; touch '%1') &\necho $! >> '%2'\nsleep 30\n")
                                   .arg(marker, children);
        ToolRequest request = requestFor(tools.write(QStringLiteral("hang"), script.toUtf8()), 300ms);
        // Each pass of the loop starts the script once, so the children file ends up with one pid
        // per pass, two in all.
        for (const bool blocking : {false, true}) {
            const ToolResult result = blocking ? ToolRunner::runBlocking(request)
                                               : VarnoTest::await(ToolRunner::run(request), 20s);
            QCOMPARE(result.status, ToolResult::Status::TimedOut);
            QVERIFY(result.timedOut());
            QVERIFY(!result.succeeded());
            // Output written before the time-out is kept in the result.
            QCOMPARE(result.standardOutput, QByteArray("started\n"));
        }
        // The background child was in the tool's process group and got the
        // signal too: it ends without leaving its mark.
        const auto ended = [](const QByteArray &pid) {
            // A process counts as ended when its /proc stat file can't be opened, or when its
            // state field is Z, which marks a zombie. The state is read just after the last ')' so
            // that a process name containing parentheses can't shift it. For "123 (sleep) Z", the
            // ')' is at index 10, and mid(12, 1) gives "Z".
            QFile stat(QStringLiteral("/proc/%1/stat").arg(QString::fromLatin1(pid)));
            if (!stat.open(QIODevice::ReadOnly))
                return true;
            const QByteArray text = stat.readAll();
            const qsizetype name = text.lastIndexOf(')');
            return name < 0 || text.mid(name + 2, 1) == "Z";
        };
        const QList<QByteArray> pids = VarnoTest::readFile(children).trimmed().split('\n');
        QCOMPARE(pids.size(), 2);
        for (const QByteArray &pid : pids)
            QVERIFY(VarnoTest::waitUntil([&] { return ended(pid); }));
        // Both children have ended, and the marker is still absent. So neither child lived for the
        // full second its touch needed.
        QVERIFY(!QFileInfo::exists(marker));
    }

    void toolIgnoringTerminateIsKilled()
    {
        VarnoTest::FakeTools tools;
        // The trap ignores SIGTERM, so the tool ends only when the kill follows the 200ms grace.
        // The status is TimedOut even so.
        ToolRequest request = requestFor(tools.write(QStringLiteral("stubborn"), "trap '' TERM\nsleep 30\n"), 200ms);
        request.killGrace = 200ms;
        const ToolResult result = VarnoTest::await(ToolRunner::run(request), 20s);
        QCOMPARE(result.status, ToolResult::Status::TimedOut);
    }

    // A run that goes away while its tool runs leaves the GUI thread at once:
    // the tool gets SIGTERM, and SIGKILL only after its grace, in the
    // background, and so does whatever it started.
    void destroyedRunEndsItsToolWithoutWaiting()
    {
        VarnoTest::FakeTools tools;
        const QString pids = tools.filePath(QStringLiteral("pids"));
        const QString ready = tools.filePath(QStringLiteral("ready"));
        // The script ignores TERM, starts a background sleep, and writes its own pid and the
        // sleep's pid. It then writes the ready file and waits on the sleep.
        const QString script = QStringLiteral("trap '' TERM\n"
                                              "sleep 30 &\n"
                                              "echo \"$$ $!\" > '%1'\n"
                                              "echo ready > '%2'\n"
                                              "wait\n")
                                   .arg(pids, ready);
        ToolRequest request = requestFor(tools.write(QStringLiteral("stubborn"), script.toUtf8()), 60s);
        // With the time-out at 60s, nothing but the destruction of the run can end the tool within
        // the 10s the test waits.
        request.killGrace = 300ms;
        const VarnoTest::ReadySignal readySignal(ready);
        auto run = std::make_unique<ToolRun>(request);
        run->start();
        QVERIFY(readySignal.wait());
        // The first pid is the script's shell and the second is its background sleep.
        const QList<qint64> started = VarnoTest::readPids(pids);
        QCOMPARE(started.size(), 2);

        run.reset();
        // Still running: nothing waited for it to end.
        QVERIFY(VarnoTest::processIsAlive(started.at(0)));
        // Its grace over, the whole group is killed and reaped.
        QVERIFY(VarnoTest::waitUntil(
            [&] { return !VarnoTest::processIsAlive(started.at(0)) && !VarnoTest::processIsAlive(started.at(1)); }, 10s));
    }

    // Both pipes are drained while the tool runs: a tool that fills standard
    // error before it writes standard output does not stall.
    void largeOutputOnBothStreams()
    {
        VarnoTest::FakeTools tools;
        // 1,000,000 bytes of 'e' go to standard error before any standard output, then 3,000,000
        // bytes of 'o' go to standard output, then "end\n" goes to standard error.
        const QString tool = tools.write(QStringLiteral("flood"),
                                         "head -c 1000000 /dev/zero | tr '\\0' e >&2\n"
                                         "head -c 3000000 /dev/zero | tr '\\0' o\n"
                                         "echo end >&2\n");
        for (const bool blocking : {false, true}) {
            const ToolResult result = blocking ? ToolRunner::runBlocking(requestFor(tool, 20s))
                                               : VarnoTest::await(ToolRunner::run(requestFor(tool, 20s)));
            QVERIFY(result.succeeded());
            QCOMPARE(result.standardOutput.size(), 3000000);
            // 1,000,000 bytes of 'e' plus the 4 bytes of "end\n" give 1,000,004.
            QCOMPARE(result.standardError.size(), 1000004);
            QVERIFY(result.standardError.endsWith("eend\n"));
            // The default cap keeps all 3,000,000 bytes of standard output.
            QVERIFY(!result.standardOutputTruncated);
        }
    }

    void outputIsCappedButStillDrained()
    {
        VarnoTest::FakeTools tools;
        // The script writes 2,000,000 bytes of 'o' to standard output, then 500,000 bytes of 'e'
        // to standard error, and exits with 4.
        ToolRequest request = requestFor(tools.write(QStringLiteral("flood"),
                                                     "head -c 2000000 /dev/zero | tr '\\0' o\n"
                                                     "head -c 500000 /dev/zero | tr '\\0' e >&2\nexit 4\n"));
        // The cap applies to each stream on its own, and each stream keeps only its first 1000
        // bytes. The script still reaches its exit 4, so the bytes past the cap were read and
        // dropped.
        request.outputCap = 1000;
        const ToolResult result = VarnoTest::await(ToolRunner::run(request));
        QCOMPARE(result.status, ToolResult::Status::Exited);
        QCOMPARE(result.exitCode, 4);
        QCOMPARE(result.standardOutput, QByteArray(1000, 'o'));
        QCOMPARE(result.standardError, QByteArray(1000, 'e'));
        QVERIFY(result.standardOutputTruncated);
        QVERIFY(result.standardErrorTruncated);
    }

    void discardedOutputIsNotCaptured()
    {
        VarnoTest::FakeTools tools;
        ToolRequest request = requestFor(tools.write(QStringLiteral("tool"), "echo out\necho err >&2\n"));
        // Only standard output is turned off. Standard error is still captured as usual.
        request.captureStandardOutput = false;
        const ToolResult result = VarnoTest::await(ToolRunner::run(request));
        QVERIFY(result.succeeded());
        QVERIFY(result.standardOutput.isEmpty());
        QCOMPARE(result.standardError, QByteArray("err\n"));
    }

    void runsFromWorkerThreads()
    {
        VarnoTest::FakeTools tools;
        // Each run prints the pid of its own shell.
        const ToolRequest request = requestFor(tools.write(QStringLiteral("tool"), "echo \"$$\"\n"));
        QList<QFuture<ToolResult>> futures;
        // Six blocking runs start at once on the global thread pool.
        for (int i = 0; i < 6; ++i)
            futures.append(QtConcurrent::run([request] { return ToolRunner::runBlocking(request); }));
        QSet<QByteArray> pids;
        for (auto &future : futures) {
            const ToolResult result = future.result();
            QVERIFY(result.succeeded());
            pids.insert(result.standardOutput);
        }
        // Six different outputs show that every run started its own process and got its own output
        // back.
        QCOMPARE(pids.size(), 6);
    }

    void utf8Decoding_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("cut");
        QTest::addColumn<std::optional<QString>>("expected");

        // The cut flag says that the bytes may end part-way through a character, for instance
        // after capped output. An incomplete sequence at the end is then dropped. An invalid byte
        // anywhere, or an incomplete ending without cut, gives nullopt.
        QTest::newRow("plain") << QByteArray("caf\xc3\xa9") << false << std::optional(QStringLiteral("caf\u00e9"));
        QTest::newRow("invalid in the middle") << QByteArray("a\xff b") << false << std::optional<QString>();
        QTest::newRow("invalid even when cut") << QByteArray("a\xff b") << true << std::optional<QString>();
        QTest::newRow("cut inside a character")
            << QByteArray("ok \xe2\x9c") << true << std::optional(QStringLiteral("ok "));
        QTest::newRow("the same not cut is invalid") << QByteArray("ok \xe2\x9c") << false << std::optional<QString>();
        QTest::newRow("cut after a whole character")
            << QByteArray("ok \xe2\x9c\x93") << true << std::optional(QStringLiteral("ok \u2713"));
        // Empty input gives a present but empty string, not nullopt.
        QTest::newRow("empty") << QByteArray() << true << std::optional(QString());
    }

    void utf8Decoding()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, cut);
        QFETCH(std::optional<QString>, expected);
        QCOMPARE(decodeUtf8Strict(bytes, cut), expected);
    }

    void toolPathsReplaceAndRestore()
    {
        VarnoTest::FakeTools tools;
        const QString fake = tools.write(QStringLiteral("nvram"), "echo fake nvram\n");
        const QString documented = QStringLiteral("/usr/sbin/nvram");
        {
            // A Scoped override changes what resolve() returns for the path while it is alive. The
            // inner override wins inside its block. When it ends, the outer value comes back, not
            // the real path.
            ToolPaths::Scoped outer(documented, fake);
            QCOMPARE(ToolPaths::resolve(documented), fake);
            {
                ToolPaths::Scoped inner(documented, QStringLiteral("/elsewhere"));
                QCOMPARE(ToolPaths::resolve(documented), QStringLiteral("/elsewhere"));
            }
            QCOMPARE(ToolPaths::resolve(documented), fake);
            // ToolRunner resolves the program through ToolPaths, so the fake script runs in place
            // of the real path.
            const ToolResult result = VarnoTest::await(ToolRunner::run(requestFor(documented)));
            QCOMPARE(result.standardOutput, QByteArray("fake nvram\n"));
        }
        // With no override left, the path resolves to itself.
        QCOMPARE(ToolPaths::resolve(documented), documented);
    }

    void secondsToTimeOut_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<qint64>("ms");
        // fromSeconds turns seconds into milliseconds. Negative and NaN inputs both give zero.
        QTest::newRow("two") << 2.0 << qint64(2000);
        QTest::newRow("fraction") << 0.25 << qint64(250);
        QTest::newRow("negative") << -1.0 << qint64(0);
        QTest::newRow("not a number") << std::nan("") << qint64(0);
    }

    void secondsToTimeOut()
    {
        QFETCH(double, seconds);
        QFETCH(qint64, ms);
        QCOMPARE(ToolRunner::fromSeconds(seconds).count(), ms);
    }
};

VARNO_TEST_CLASS(TestToolRunner)
#include "tst_toolrunner.moc"
