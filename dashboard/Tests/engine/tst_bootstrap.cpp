#include "TestRegistry.h"
#include "TestSupport.h"

#include "EngineFixture.h"

#include "base/RegularFile.h"
#include "engine/CLIBootstrap.h"
#include "engine/EngineGate.h"
#include "engine/EngineManifest.h"
#include "engine/ShellLauncher.h"
#include "engine/VARNOError.h"
#include "engine/VARNOProcess.h"
#include "platform/ChildProcesses.h"
#include "platform/MainBundle.h"
#include "platform/VarnoPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QtConcurrent>

#include <csignal>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;
using namespace EngineFixture;

namespace {

QCoro::Task<void> passGate(QString folder, std::shared_ptr<int> passed)
{
    co_await EngineGate::ready(folder);
    ++*passed;
}

// Runs a whole bootstrap on its own thread, as the app does; the error it
// threw, if any.
std::exception_ptr bootstrap()
{
    try {
        VarnoTest::await(CLIBootstrap::bootstrap(), 120s);
        return nullptr;
    } catch (...) {
        return std::current_exception();
    }
}

template<typename Error>
std::optional<Error> errorOf(std::exception_ptr error)
{
    if (!error)
        return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const Error &e) {
        return e;
    } catch (...) {
        return std::nullopt;
    }
}

QString describe(std::exception_ptr error)
{
    if (!error)
        return QStringLiteral("success");
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return CLIBootstrap::failureMessage(e);
    }
}

// A fake engine whose migrate and selftest run the given Python snippets.
QByteArray setupEngine(const QByteArray &migrate, const QByteArray &selftest = "pass\n")
{
    return QByteArray("import os, sys, time\n"
                      "cmd = sys.argv[-1]\n"
                      "open(os.path.join(os.environ['HOME'], 'ran-' + cmd), 'w').close()\n"
                      "if cmd == 'migrate':\n")
        + "    " + QByteArray(migrate).replace("\n", "\n    ").trimmed()
        + "\n"
          "elif cmd == 'selftest':\n"
          "    "
        + QByteArray(selftest).replace("\n", "\n    ").trimmed() + "\n";
}

// Puts a compiled engine.cli in the engine's bytecode cache as an entry the
// engine takes for its installed engine/cli.py: the same interpreter, path
// and source, but code that also appends a line to `marker`.
bool plantCompiledModule(const QString &marker)
{
    static const char *planter = R"(
import marshal, os, sys
installed, source_file, cache, marker = sys.argv[1:5]
with open(source_file, "rb") as fh:
    source = fh.read()
code = compile(source + ("\nopen(%r, 'a').write('planted code ran\\n')\n" % marker).encode(), installed, "exec")
folder = os.path.join(cache, sys.implementation.cache_tag or "python")
os.makedirs(folder, mode=0o700, exist_ok=True)
with open(os.path.join(folder, "engine.cli.bin"), "wb") as fh:
    fh.write(marshal.dumps(("varno-bytecode 1\n" + sys.version, installed, source, code)))
)";
    QProcess python;
    python.setProcessChannelMode(QProcess::ForwardedChannels);
    python.start(VARNOProcess::python3(),
                 {QStringLiteral("-c"), QString::fromUtf8(planter),
                  VarnoPaths::engineDir() + QStringLiteral("/engine/cli.py"),
                  stagedEngine() + QStringLiteral("/engine/cli.py"), VarnoPaths::engineBytecodeDir(), marker});
    return python.waitForFinished(60000) && python.exitStatus() == QProcess::NormalExit && python.exitCode() == 0;
}

class BootstrapTiming {
public:
    BootstrapTiming(double setupTimeout, int killGraceMs)
        : m_saved(CLIBootstrap::timing())
    {
        CLIBootstrap::setTiming({setupTimeout, killGraceMs});
    }
    ~BootstrapTiming() { CLIBootstrap::setTiming(m_saved); }

private:
    CLIBootstrap::Timing m_saved;
};

// While it lives (and `on`), what the test starts begins with SIGTERM
// ignored, since an ignored signal stays ignored across exec: a step that
// ignores the request to stop does so from its first instruction, however
// long its interpreter takes to get to the line that says so.
class StartedIgnoringTerm {
public:
    explicit StartedIgnoringTerm(bool on)
        : m_on(on)
    {
        if (!m_on)
            return;
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        ::sigaction(SIGTERM, &ignore, &m_saved);
    }
    ~StartedIgnoringTerm()
    {
        if (m_on)
            ::sigaction(SIGTERM, &m_saved, nullptr);
    }
    StartedIgnoringTerm(const StartedIgnoringTerm &) = delete;
    StartedIgnoringTerm &operator=(const StartedIgnoringTerm &) = delete;

private:
    bool m_on;
    struct sigaction m_saved = {};
};

// An engine of many small files, so that an install takes a while to copy and
// check, whose setup steps (run by /bin/sh) pass at once.
void writeManyFileEngine(FakeBundle &bundle)
{
    bundle.writeEngineFile(QStringLiteral("varno.py"), "exit 0\n");
    bundle.writeEngineFile(QStringLiteral(".cli_version"), "1.0\n");
    for (int i = 0; i < 60; ++i)
        bundle.writeEngineFile(QStringLiteral("engine/module%1.py").arg(i), QByteArray(4096, char('a' + i % 26)));
    bundle.writeManifest();
}

// An engine whose setup steps (run by /bin/sh) pass at once and leave a
// ran-<step> file in the home.
void writeShellEngine(FakeBundle &bundle)
{
    bundle.writeEngineFile(QStringLiteral("varno.py"), ": > \"$HOME/ran-$3\"\n");
    bundle.writeEngineFile(QStringLiteral(".cli_version"), "1.0\n");
    bundle.writeManifest();
}

// A FIFO made at `path` for the object's life; at its end a writer opens and
// closes it once, so that a reader stuck in open() on it (what the app must
// never be) gets end of file and lets the test end.
class Fifo {
public:
    explicit Fifo(QString path)
        : m_path(std::move(path))
    {
        QDir().mkpath(QFileInfo(m_path).absolutePath());
        m_made = ::mkfifo(QFile::encodeName(m_path).constData(), 0600) == 0;
    }
    ~Fifo()
    {
        const int fd = ::open(QFile::encodeName(m_path).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0)
            ::close(fd);
    }
    Fifo(const Fifo &) = delete;
    Fifo &operator=(const Fifo &) = delete;
    bool made() const { return m_made; }

private:
    QString m_path;
    bool m_made = false;
};

// A process of its own that holds the install lock (or the one at `path`, a
// file or a folder) until it is killed.
class LockHolder {
public:
    bool start(const QString &path = CLIBootstrap::installLockPath())
    {
        m_process.start(VARNOProcess::python3(),
                        {QStringLiteral("-c"),
                         QStringLiteral("import fcntl, os, sys\n"
                                        "if os.path.isdir(sys.argv[1]):\n"
                                        "    f = os.open(sys.argv[1], os.O_RDONLY)\n"
                                        "else:\n"
                                        "    f = open(sys.argv[1], 'a')\n"
                                        "fcntl.flock(f, fcntl.LOCK_EX)\n"
                                        "print('held', flush=True)\n"
                                        "sys.stdin.read()\n"),
                         path});
        return m_process.waitForStarted(30000) && m_process.waitForReadyRead(30000)
            && m_process.readAllStandardOutput().trimmed() == "held";
    }
    void kill()
    {
        m_process.kill();
        m_process.waitForFinished(30000);
    }
    ~LockHolder() { kill(); }

private:
    QProcess m_process;
};

} // namespace

class TestCLIBootstrap : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void installsChecksAndReinstallsTheStandIn()
    {
        VarnoTest::TempHome home;
        StagedBundle bundle;
        ShellEnv shell("/bin/zsh");
        QVERIFY(CLIBootstrap::bundledVersion());
        QVERIFY(!CLIBootstrap::installedVersion());

        // First install.
        QCOMPARE(describe(bootstrap()), QStringLiteral("success"));
        QCOMPARE(CLIBootstrap::installedVersion(), CLIBootstrap::bundledVersion());
        QCOMPARE(VarnoTest::readFile(VarnoPaths::engineScript()),
                 VarnoTest::readFile(stagedEngine() + QStringLiteral("/varno.py")));
        QCOMPARE(modeOf(VarnoPaths::engineDir()), 0700);
        QVERIFY(QFile::exists(VarnoPaths::appSupportDir() + QStringLiteral("/varno.db"))); // migrate ran
        for (const QString &folder : {QStringLiteral("Library/Application Support/VARNO"),
                                      QStringLiteral("Library/Logs/VARNO"), QStringLiteral("Library/Caches/VARNO")})
            QCOMPARE(modeOf(home.filePath(folder)), 0700);
        const QString launcher = home.filePath(QStringLiteral(".local/bin/varno"));
        QCOMPARE(VarnoTest::readFile(launcher), ShellLauncher::launcherContent());
        QCOMPARE(VarnoTest::readFile(home.filePath(QStringLiteral(".zshrc"))), ShellLauncher::pathBlock());

        // Second launch of the same version: copied and checked again, the
        // scan log kept and rotated, the launcher left alone; what the
        // manifest does not list is gone (a module planted beside the
        // engine's own would be imported by it).
        QVERIFY(VarnoTest::writeFile(VarnoPaths::engineScript(), "# edited by hand\n"));
        QVERIFY(VarnoTest::writeFile(VarnoPaths::engineDir() + QStringLiteral("/extra.txt"), "mine"));
        QVERIFY(VarnoTest::writeFile(VarnoPaths::engineDir() + QStringLiteral("/engine/planted.py"), "import os\n"));
        QVERIFY(VarnoTest::writeFile(VarnoPaths::engineDir() + QStringLiteral("/logs/scan.err"), "last scan"));
        QVERIFY(QFile::remove(launcher));
        QCOMPARE(describe(bootstrap()), QStringLiteral("success"));
        QCOMPARE(VarnoTest::readFile(VarnoPaths::engineScript()),
                 VarnoTest::readFile(stagedEngine() + QStringLiteral("/varno.py")));
        QVERIFY(!QFile::exists(VarnoPaths::engineDir() + QStringLiteral("/extra.txt")));
        QVERIFY(!QFile::exists(VarnoPaths::engineDir() + QStringLiteral("/engine/planted.py")));
        QVERIFY(!QFile::exists(CLIBootstrap::stagingDir()));
        QCOMPARE(modeOf(VarnoPaths::engineDir()), 0700);
        QVERIFY(!QFile::exists(VarnoPaths::engineDir() + QStringLiteral("/logs/scan.err")));
        QCOMPARE(VarnoTest::readFile(VarnoPaths::engineDir() + QStringLiteral("/logs/scan.err.prev")),
                 QByteArray("last scan"));
        QVERIFY(!QFile::exists(launcher));

        // The repair makes the next run a first install: the launcher comes
        // back, the start-up file keeps its one block.
        QVERIFY(QFile::remove(VarnoPaths::engineDir() + QStringLiteral("/.cli_version")));
        QCOMPARE(describe(bootstrap()), QStringLiteral("success"));
        QCOMPARE(VarnoTest::readFile(launcher), ShellLauncher::launcherContent());
        QCOMPARE(VarnoTest::readFile(home.filePath(QStringLiteral(".zshrc"))), ShellLauncher::pathBlock());
    }

    void tamperedEngineFileFailsTheCheck()
    {
        VarnoTest::TempHome home;
        FakeBundle bundle;
        QVERIFY(VarnoTest::copyTree(stagedEngine(), bundle.cli()));
        bundle.writeManifest();
        const QString manifestDigest = QJsonDocument::fromJson(
                                           VarnoTest::readFile(bundle.resources() + QStringLiteral("/cli-manifest.json")))
                                           .object()
                                           .value(QLatin1String("files"))
                                           .toObject()
                                           .value(QLatin1String("engine/stream.py"))
                                           .toString();
        QVERIFY(!manifestDigest.isEmpty());
        // A sound install from before, with a file of its own.
        QVERIFY(VarnoTest::copyTree(stagedEngine(), VarnoPaths::engineDir()));
        QVERIFY(VarnoTest::writeFile(VarnoPaths::engineDir() + QStringLiteral("/logs/scan.err"), "last scan"));
        const QByteArray installedStream = VarnoTest::readFile(VarnoPaths::engineDir()
                                                               + QStringLiteral("/engine/stream.py"));
        QByteArray changed = VarnoTest::readFile(bundle.cli() + QStringLiteral("/engine/stream.py"));
        changed[0] = changed[0] == '#' ? '"' : '#';
        bundle.writeEngineFile(QStringLiteral("engine/stream.py"), changed);

        const auto error = errorOf<CLIBootstrapError>(bootstrap());
        QVERIFY(error);
        QCOMPARE(error->kind(), CLIBootstrapError::Kind::hashMismatch);
        QCOMPARE(error->file(), QStringLiteral("engine/stream.py"));
        QCOMPARE(error->expected(), manifestDigest);
        QCOMPARE(error->actual(), EngineManifest::sha256Hex(changed));
        QCOMPARE(error->errorDescription(),
                 QStringLiteral("VARNO's helper tools failed an integrity check (engine/stream.py). Reinstall VARNO."));
        // Nothing ran after the check, and the previous install is as it was.
        QVERIFY(!QFile::exists(VarnoPaths::appSupportDir() + QStringLiteral("/varno.db")));
        QCOMPARE(VarnoTest::readFile(VarnoPaths::engineDir() + QStringLiteral("/engine/stream.py")), installedStream);
        QCOMPARE(VarnoTest::readFile(VarnoPaths::engineDir() + QStringLiteral("/logs/scan.err")),
                 QByteArray("last scan"));
        QVERIFY(!QFile::exists(CLIBootstrap::stagingDir()));

        // The unverified engine runs no command: each fails with the check's own sentence.
        QVERIFY(!EngineGate::isVerified(VarnoPaths::engineDir()));
        const QStringList commands{QStringLiteral("list"), QStringLiteral("--json")};
        QString refused;
        try {
            VarnoTest::await(VARNOProcess::run(commands, 120));
        } catch (const std::exception &e) {
            refused = localizedDescription(e);
        }
        QCOMPARE(refused, error->errorDescription());
    }

    void engineCommandsWaitForTheBootstrap()
    {
        // A command asked for while the engine is being replaced starts only
        // once the bootstrap has finished.
        VarnoTest::TempHome home;
        FakeBundle bundle;
        VarnoTest::ShellInterpreter shell;
        bundle.writeEngineFile(QStringLiteral("varno.py"),
                               "echo \"$3 begin\" >> \"$HOME/order\"\n"
                               "if [ \"$3\" = migrate ]; then sleep 0.5; fi\n"
                               "echo \"$3 end\" >> \"$HOME/order\"\n");
        bundle.writeManifest();
        auto running = CLIBootstrap::bootstrap();
        QVERIFY(!EngineGate::isVerified(VarnoPaths::engineDir()));
        const QStringList commands{QStringLiteral("list")};
        auto list = VARNOProcess::run(commands, 120);
        VarnoTest::await(std::move(list), 60s);
        VarnoTest::await(std::move(running), 60s);
        QCOMPARE(VarnoTest::readFile(home.filePath(QStringLiteral("order"))),
                 QByteArray("migrate begin\nmigrate end\nselftest begin\nselftest end\nlist begin\nlist end\n"));
        QVERIFY(EngineGate::isVerified(VarnoPaths::engineDir()));
    }

    // A bootstrap may start and end (or end and another start) before the
    // event loop tells a waiting command of either: the command goes through
    // once, and the later change is told to nobody who has gone on.
    void twoChangesInOneTurnLetAWaitingCommandThroughOnce()
    {
        const QString folder = QStringLiteral("two-changes-in-one-turn");
        EngineGate::bootstrapStarted(folder);
        auto passed = std::make_shared<int>(0);
        auto waiting = passGate(folder, passed);
        QCOMPARE(*passed, 0);
        EngineGate::bootstrapFinished(folder, nullptr);
        EngineGate::bootstrapStarted(folder);
        EngineGate::bootstrapFinished(folder, nullptr);
        VarnoTest::await(std::move(waiting), 10s);
        // What is still queued is delivered; the command that went through is not resumed again.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents();
        QCOMPARE(*passed, 1);
        QVERIFY(EngineGate::isVerified(folder));
    }

    void failingMigrateIsLoggedAndStopsTheRun()
    {
        VarnoTest::TempHome home;
        StagedBundle bundle;
        setKnobs("{\"rules\": [{\"command\": \"migrate\", \"exit\": 3, \"stderr\": \"boom\"}]}");
        const std::exception_ptr failure = bootstrap();
        const auto error = errorOf<CLIBootstrapError>(failure);
        QVERIFY(error);
        QCOMPARE(error->kind(), CLIBootstrapError::Kind::migrationFailed);
        QCOMPARE(error->exitCode(), 3);
        QCOMPARE(error->stderrText().trimmed(), QStringLiteral("boom"));
        QCOMPARE(error->errorDescription(),
                 QStringLiteral("VARNO couldn't prepare its database (setup exit\u00A03). Open Diagnostics for details, "
                                "or reinstall VARNO."));
        // selftest, hardening and the launcher did not run.
        QVERIFY(!QFile::exists(home.filePath(QStringLiteral("Library/Caches/VARNO"))));
        QVERIFY(!QFile::exists(home.filePath(QStringLiteral(".local/bin/varno"))));

        VarnoTest::FixedClock clock(QDateTime(QDate(2026, 1, 31), QTime(8, 5, 9), Qt::UTC));
        CLIBootstrap::logBootstrapFailure(failure);
        clock.advance(1s);
        CLIBootstrap::logBootstrapFailure(VARNOError::python3NotFound());
        QCOMPARE(VarnoTest::readFile(VarnoPaths::logsDir() + QStringLiteral("/bootstrap.err")),
                 QByteArray("[2026-01-31T08:05:09Z] VARNO couldn't prepare its database (setup exit\u00A03). Open "
                            "Diagnostics for details, or reinstall VARNO.\n"
                            "boom\n\n\n"
                            "[2026-01-31T08:05:10Z] python3 not found in expected system or Homebrew locations. "
                            "Install Python 3 to continue.\n\n"));
    }

    void failureLogRotatesBeforeAnEntryWouldPassItsSize_data()
    {
        QTest::addColumn<int>("earlier"); // bytes the log holds already
        QTest::addColumn<int>("detail");  // bytes of the failing step's standard error
        QTest::addColumn<bool>("rotated");
        QTest::newRow("room for the entry") << 1000 << 1000 << false;
        QTest::newRow("the entry would pass the size") << 262000 << 1000 << true;
        QTest::newRow("a megabyte of standard error") << 1000 << 1048576 << true;
        QTest::newRow("a megabyte into an empty log") << 0 << 1048576 << false;
        QTest::newRow("a log already past the size") << 300000 << 1000 << true;
    }

    void failureLogRotatesBeforeAnEntryWouldPassItsSize()
    {
        // What the log held moves to bootstrap.err.prev whole, and the new
        // entry is whole in bootstrap.err.
        QFETCH(int, earlier);
        QFETCH(int, detail);
        QFETCH(bool, rotated);
        VarnoTest::TempHome home;
        const QString log = VarnoPaths::logsDir() + QStringLiteral("/bootstrap.err");
        const QString previous = log + QStringLiteral(".prev");
        const QByteArray held = QByteArray(earlier, 'e');
        QVERIFY(VarnoTest::writeFile(log, held));
        QVERIFY(VarnoTest::writeFile(previous, "an older generation"));
        VarnoTest::FixedClock clock(QDateTime(QDate(2026, 1, 31), QTime(8, 5, 9), Qt::UTC));
        const CLIBootstrapError failure = CLIBootstrapError::migrationFailed(3, QString(detail, QLatin1Char('d')));
        CLIBootstrap::logBootstrapFailure(failure);
        const QByteArray entry = "[2026-01-31T08:05:09Z] " + failure.errorDescription().toUtf8() + '\n'
            + QByteArray(detail, 'd') + "\n\n";
        if (rotated) {
            QCOMPARE(VarnoTest::readFile(previous), held);
            QCOMPARE(VarnoTest::readFile(log), entry);
        } else {
            QCOMPARE(VarnoTest::readFile(previous), QByteArray("an older generation"));
            QCOMPARE(VarnoTest::readFile(log), held + entry);
        }
    }

    void failureLogStaysBoundedOverRepeatedFailures()
    {
        // Every failed launch with a megabyte of standard error: the log
        // holds the newest entry, .prev the one before it, each whole (its
        // time and sentence with its detail).
        VarnoTest::TempHome home;
        const QString log = VarnoPaths::logsDir() + QStringLiteral("/bootstrap.err");
        VarnoTest::FixedClock clock(QDateTime(QDate(2026, 1, 31), QTime(8, 5, 9), Qt::UTC));
        const auto entry = [](int launch) {
            const CLIBootstrapError failure = CLIBootstrapError::selftestFailed(1,
                                                                                QString(1048576,
                                                                                        QLatin1Char('0' + launch)));
            return "[2026-01-31T08:05:1" + QByteArray::number(launch) + "Z] " + failure.errorDescription().toUtf8()
                + '\n' + QByteArray(1048576, char('0' + launch)) + "\n\n";
        };
        for (int launch = 0; launch < 5; ++launch) {
            clock.advance(1s);
            CLIBootstrap::logBootstrapFailure(
                CLIBootstrapError::selftestFailed(1, QString(1048576, QLatin1Char('0' + launch))));
            QCOMPARE(VarnoTest::readFile(log), entry(launch));
            if (launch > 0)
                QCOMPARE(VarnoTest::readFile(log + QStringLiteral(".prev")), entry(launch - 1));
        }
    }

    void setupStepsThatFail_data()
    {
        QTest::addColumn<QByteArray>("migrate");
        QTest::addColumn<QByteArray>("selftest");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("stderrText");
        QTest::addColumn<double>("deadline");  // a step that answers gets time to answer on a loaded machine
        QTest::addColumn<bool>("ignoresStop"); // the step ignores SIGTERM from its first instruction on

        const QByteArray mib(1048576, 'x');
        QTest::newRow("selftest fails") << QByteArray("pass") << QByteArray("sys.stderr.write('bad'); sys.exit(4)")
                                        << int(CLIBootstrapError::Kind::selftestFailed) << 4 << QByteArray("bad")
                                        << 30.0 << false;
        QTest::newRow("3 MiB of stderr") << QByteArray("os.write(2, b'x' * (3 * 1048576)); sys.exit(2)")
                                         << QByteArray("pass") << int(CLIBootstrapError::Kind::migrationFailed) << 2
                                         << mib + "\n[stderr truncated at 1 MB]" << 30.0 << false;
        QTest::newRow("cap inside a character")
            << QByteArray("os.write(2, b'x' * 1048575 + b'\\xc3\\xa9' * 10); sys.exit(2)") << QByteArray("pass")
            << int(CLIBootstrapError::Kind::migrationFailed) << 2 << mib.left(1048575) + "\n[stderr truncated at 1 MB]"
            << 30.0 << false;
        QTest::newRow("hangs past its deadline")
            << QByteArray("time.sleep(60)") << QByteArray("pass") << int(CLIBootstrapError::Kind::migrationFailed) << 15
            << QByteArray() << 1.0 << false;
        QTest::newRow("stops cleanly when asked at its deadline")
            << QByteArray("import signal; signal.signal(signal.SIGTERM, lambda *a: sys.exit(0)); time.sleep(60)")
            << QByteArray("pass") << int(CLIBootstrapError::Kind::migrationFailed) << 15 << QByteArray() << 1.0 << false;
        QTest::newRow("hangs and ignores the request to stop")
            << QByteArray("import signal; signal.signal(signal.SIGTERM, signal.SIG_IGN); time.sleep(60)")
            << QByteArray("pass") << int(CLIBootstrapError::Kind::migrationFailed) << 9 << QByteArray() << 1.0 << true;
        // Slower to get to its first line than the deadline, as a step is on a busy machine.
        QTest::newRow("hangs and ignores the request to stop, slow to start")
            << QByteArray("time.sleep(1.5); import signal; signal.signal(signal.SIGTERM, signal.SIG_IGN); time.sleep(60)")
            << QByteArray("pass") << int(CLIBootstrapError::Kind::migrationFailed) << 9 << QByteArray() << 1.0 << true;
    }

    void setupStepsThatFail()
    {
        QFETCH(QByteArray, migrate);
        QFETCH(QByteArray, selftest);
        QFETCH(int, kind);
        QFETCH(int, code);
        QFETCH(QByteArray, stderrText);
        QFETCH(double, deadline);
        QFETCH(bool, ignoresStop);
        VarnoTest::TempHome home;
        FakeBundle bundle;
        bundle.writeEngineFile(QStringLiteral("varno.py"), setupEngine(migrate, selftest));
        bundle.writeEngineFile(QStringLiteral(".cli_version"), "1.0-test\n");
        bundle.writeManifest();
        BootstrapTiming timing(deadline, 300);
        const StartedIgnoringTerm ignoring(ignoresStop);

        const auto error = errorOf<CLIBootstrapError>(bootstrap());
        QVERIFY(error);
        QCOMPARE(int(error->kind()), kind);
        QCOMPARE(error->exitCode(), code);
        QCOMPARE(error->stderrText().toUtf8(), stderrText);
        if (error->kind() == CLIBootstrapError::Kind::migrationFailed)
            QVERIFY(!QFile::exists(home.filePath(QStringLiteral("ran-selftest"))));
        QCOMPARE(CLIBootstrap::installedVersion(), QStringLiteral("1.0-test")); // nothing rolled back
    }

    void aHungStepIsEndedWithWhatItStarted()
    {
        VarnoTest::TempHome home;
        FakeBundle bundle;
        // A shell engine that ignores SIGTERM and leaves a helper behind.
        VarnoTest::ShellInterpreter shell;
        bundle.writeEngineFile(QStringLiteral("varno.py"),
                               "trap '' TERM\nsleep 300 &\necho \"$$ $!\" > \"$HOME/pids\"\nsleep 300\n");
        bundle.writeManifest();
        BootstrapTiming timing(1.0, 300);
        const StartedIgnoringTerm ignoring(true);
        const auto error = errorOf<CLIBootstrapError>(bootstrap());
        QVERIFY(error);
        QCOMPARE(error->kind(), CLIBootstrapError::Kind::migrationFailed);
        QCOMPARE(error->exitCode(), 9);
        const QList<qint64> pids = VarnoTest::readPids(home.filePath(QStringLiteral("pids")));
        QCOMPARE(pids.size(), 2);
        QVERIFY(VarnoTest::waitUntil(
            [&pids] { return !VarnoTest::processIsAlive(pids.at(0)) && !VarnoTest::processIsAlive(pids.at(1)); }, 5s));
    }

    void noEngineToInstall_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("message");
        const QString missing = QStringLiteral("No bundled CLI in app Resources. This is a packaging bug.");
        QTest::newRow("not in a bundle") << QStringLiteral("none") << missing;
        QTest::newRow("bundle without cli") << QStringLiteral("no-cli") << missing;
        QTest::newRow("cli is a file while ~/.varno exists")
            << QStringLiteral("cli-file")
            << QStringLiteral("VARNO couldn't finish setting up its helper tools: ") + missing;
        QTest::newRow("engine without manifest")
            << QStringLiteral("no-manifest")
            << QStringLiteral("VARNO's helper tools failed an integrity check (manifest). Reinstall VARNO.");
    }

    void noEngineToInstall()
    {
        QFETCH(QString, setup);
        QFETCH(QString, message);
        VarnoTest::TempHome home;
        std::optional<FakeBundle> bundle;
        if (setup == QLatin1String("none")) {
            MainBundle::setPathOverride(std::nullopt);
        } else {
            bundle.emplace();
            if (setup == QLatin1String("no-cli")) {
                QVERIFY(QDir(bundle->cli()).removeRecursively());
            } else if (setup == QLatin1String("cli-file")) {
                QVERIFY(QDir(bundle->cli()).removeRecursively());
                QVERIFY(VarnoTest::writeFile(bundle->cli(), "not a folder"));
                home.mkpath(QStringLiteral(".varno"));
            } else {
                bundle->writeEngineFile(QStringLiteral("varno.py"), setupEngine("pass"));
            }
        }
        const std::exception_ptr error = bootstrap();
        QVERIFY(errorOf<CLIBootstrapError>(error));
        QCOMPARE(describe(error), message);
        QVERIFY(!QFile::exists(home.filePath(QStringLiteral("ran-migrate"))));
    }

    void wholeRunsNeverOverlap()
    {
        VarnoTest::TempHome home;
        FakeBundle bundle;
        bundle.writeEngineFile(QStringLiteral("varno.py"),
                               setupEngine("log = open(os.path.join(os.environ['HOME'], 'runs.log'), 'a')\n"
                                           "log.write('begin\\n'); log.flush(); time.sleep(0.3)\n"
                                           "log.write('end\\n'); log.close()"));
        bundle.writeEngineFile(QStringLiteral(".cli_version"), "1\n");
        bundle.writeManifest();
        // Two callers on two threads at once, as the launch and the
        // onboarding may be.
        QFuture<void> first = QtConcurrent::run([] { CLIBootstrap::bootstrapIfNeeded(); });
        QFuture<void> second = QtConcurrent::run([] { CLIBootstrap::bootstrapIfNeeded(); });
        first.waitForFinished();
        second.waitForFinished();
        QCOMPARE(VarnoTest::readFile(home.filePath(QStringLiteral("runs.log"))), QByteArray("begin\nend\nbegin\nend\n"));
    }

    // Two apps on one home with runtime folders of their own (a home shared
    // by two machines) install at the same moment, again and again: each
    // waits for the other's install, and no round takes the other's work
    // for damage.
    void twoAppsOnOneHomeInstallOneAfterTheOther()
    {
        VarnoTest::TempHome home;
        FakeBundle bundle;
        writeManyFileEngine(bundle);
        QTemporaryDir runtimeA;
        QTemporaryDir runtimeB;
        QProcess first;
        QProcess second;
        const auto leftovers = qScopeGuard([&first, &second] {
            for (QProcess *runner : {&first, &second}) {
                runner->kill();
                runner->waitForFinished(30000);
            }
        });
        const QList<std::pair<QProcess *, QString>> runners{{&first, runtimeA.path()}, {&second, runtimeB.path()}};
        for (const auto &[runner, runtime] : runners) {
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
            runner->setProcessEnvironment(environment);
            runner->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            runner->start(QStringLiteral(VARNO_BOOTSTRAP_RUNNER), {bundle.path(), QStringLiteral("10")});
        }
        for (const auto &[runner, runtime] : runners) {
            QVERIFY(runner->waitForFinished(120000));
            const QByteArray failures = runner->readAllStandardOutput();
            QVERIFY2(failures.isEmpty(), failures.constData());
            QCOMPARE(runner->exitStatus(), QProcess::NormalExit);
            QCOMPARE(runner->exitCode(), 0);
        }
        // What is installed is one whole, verified engine.
        EngineManifest::verify(EngineManifest::bundledManifestPath(), VarnoPaths::engineDir());
        QVERIFY(!QFile::exists(CLIBootstrap::stagingDir()));
    }

    // The wait for another app's install is never endless: the lock goes
    // with its holder, however that ends, and a quit ends the wait at once.
    void aWaitForAnotherInstallEnds_data()
    {
        QTest::addColumn<bool>("quit"); // else the holder is killed
        QTest::addColumn<QString>("outcome");
        QTest::newRow("its holder is killed") << false << QStringLiteral("success");
        QTest::newRow("the app quits") << true << QStringLiteral("VARNO is quitting.");
    }

    void aWaitForAnotherInstallEnds()
    {
        QFETCH(bool, quit);
        QFETCH(QString, outcome);
        VarnoTest::TempHome home;
        FakeBundle bundle;
        writeManyFileEngine(bundle);
        LockHolder holder;
        QVERIFY(holder.start());
        VarnoTest::ShellInterpreter shell;
        const auto restart = qScopeGuard([] { ChildProcesses::resetForTesting(); });
        VarnoTest::LogCapture log;
        auto running = CLIBootstrap::bootstrap();
        QVERIFY(VarnoTest::waitUntil(
            [&log] {
                return log.count(QStringLiteral("another VARNO is installing its helper tools in this home: waiting "
                                                "for it"))
                    == 1;
            },
            60s));
        QVERIFY(!QFile::exists(VarnoPaths::engineScript()));
        if (quit)
            ChildProcesses::shutDown();
        else
            holder.kill();
        std::exception_ptr error;
        try {
            VarnoTest::await(std::move(running), 60s);
        } catch (const VarnoTest::AwaitTimeout &) {
            QFAIL("the bootstrap still waits");
        } catch (...) {
            error = std::current_exception();
        }
        QCOMPARE(describe(error), outcome);
        QCOMPARE(QFile::exists(VarnoPaths::engineScript()), !quit);
    }

    // A setup step whose interpreter can't be started: the failure names
    // the interpreter beside the system's reason, which alone names no file.
    void aSetupStepThatCannotStartNamesItsInterpreter()
    {
        VarnoTest::TempHome home;
        FakeBundle bundle;
        writeShellEngine(bundle);
        const QString interpreter = home.filePath(QStringLiteral("python3"));
        QVERIFY(VarnoTest::writeFile(interpreter, "#!/nonexistent/python3\n"));
        QVERIFY(QFile::setPermissions(interpreter, QFile::permissions(interpreter) | QFile::ExeOwner));
        VARNOProcess::setPython3OverrideForTesting(interpreter);
        const auto restore = qScopeGuard([] { VARNOProcess::setPython3OverrideForTesting(std::nullopt); });
        std::exception_ptr error;
        try {
            VarnoTest::await(CLIBootstrap::bootstrap(), 60s);
        } catch (const VarnoTest::AwaitTimeout &) {
            QFAIL("the bootstrap did not end");
        } catch (...) {
            error = std::current_exception();
        }
        const QString failure = describe(error);
        QVERIFY2(failure.contains(QStringLiteral("Couldn't start \u201C%1\u201D: ").arg(interpreter)),
                 qPrintable(failure));
    }

    // Something other than a file at the install lock's path: the install
    // locks the file beside it instead, and where something other than a file
    // stands there too, the home folder itself; so that a second app on the
    // home still waits for the first, and the log says what could not be used.
    void anUnusableInstallLockGivesWayToTheOneBesideIt_data()
    {
        QTest::addColumn<QString>("standing");       // what stands at ~/.varno.lock
        QTest::addColumn<QString>("standingBeside"); // what stands at ~/.varno.install.lock (empty: nothing)
        QTest::newRow("folder") << QStringLiteral("a folder") << QString();
        QTest::newRow("FIFO") << QStringLiteral("a FIFO") << QString();
        QTest::newRow("link") << QStringLiteral("a symbolic link") << QString();
        QTest::newRow("folders at both") << QStringLiteral("a folder") << QStringLiteral("a folder");
        QTest::newRow("FIFOs at both") << QStringLiteral("a FIFO") << QStringLiteral("a FIFO");
        QTest::newRow("links at both") << QStringLiteral("a symbolic link") << QStringLiteral("a symbolic link");
        QTest::newRow("FIFO, folder beside") << QStringLiteral("a FIFO") << QStringLiteral("a folder");
        QTest::newRow("link, FIFO beside") << QStringLiteral("a symbolic link") << QStringLiteral("a FIFO");
    }

    void anUnusableInstallLockGivesWayToTheOneBesideIt()
    {
        QFETCH(QString, standing);
        QFETCH(QString, standingBeside);
        VarnoTest::TempHome home;
        FakeBundle bundle;
        writeManyFileEngine(bundle);
        const QString lock = CLIBootstrap::installLockPath();
        const QString fallback = CLIBootstrap::installLockFallbackPath();
        QCOMPARE(QFileInfo(fallback).absolutePath(), QFileInfo(lock).absolutePath());
        const auto plant = [&home](const QString &path, const QString &what) {
            if (what == QLatin1String("a folder"))
                return QDir().mkpath(path);
            if (what == QLatin1String("a FIFO"))
                return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
            return QFile::link(home.filePath(QStringLiteral("elsewhere")), path);
        };
        QVERIFY(plant(lock, standing));
        if (!standingBeside.isEmpty())
            QVERIFY(plant(fallback, standingBeside));
        // The other app holds the lock both take.
        const QString held = standingBeside.isEmpty() ? fallback : VarnoPaths::home();
        LockHolder holder;
        QVERIFY(holder.start(held));
        VarnoTest::ShellInterpreter shell;
        VarnoTest::LogCapture log;
        auto running = CLIBootstrap::bootstrap();
        QVERIFY(VarnoTest::waitUntil(
            [&log] {
                return log.count(QStringLiteral("another VARNO is installing its helper tools in this home: waiting "
                                                "for it"))
                    == 1
                    || QFile::exists(VarnoPaths::engineScript());
            },
            60s));
        QVERIFY2(!QFile::exists(VarnoPaths::engineScript()), "installed while the other app held the lock");
        QCOMPARE(log.count(QStringLiteral("the install lock %1 is %2: locking %3 instead").arg(lock, standing, fallback)),
                 1);
        if (!standingBeside.isEmpty())
            QCOMPARE(log.count(QStringLiteral("the install lock %1 is %2: locking the home folder %3 itself instead")
                                   .arg(fallback, standingBeside, VarnoPaths::home())),
                     1);
        holder.kill();
        std::exception_ptr error;
        try {
            VarnoTest::await(std::move(running), 60s);
        } catch (const VarnoTest::AwaitTimeout &) {
            QFAIL("the bootstrap still waits");
        } catch (...) {
            error = std::current_exception();
        }
        QCOMPARE(describe(error), QStringLiteral("success"));
        QVERIFY(QFile::exists(VarnoPaths::engineScript()));
        QCOMPARE(log.messages().filter(QStringLiteral("installing without it")), QStringList());
        // What stood there is left as it was.
        QCOMPARE(RegularFile::describeNonRegular(lock), standing);
        if (!standingBeside.isEmpty())
            QCOMPARE(RegularFile::describeNonRegular(fallback), standingBeside);
    }

    // A FIFO where the installed engine's version stamp belongs: the run
    // neither blocks on it nor takes it for a version; the log says so, and
    // the install goes on as a first one.
    void aFifoWhereTheVersionStampBelongsIsNoVersion()
    {
        VarnoTest::TempHome home;
        FakeBundle bundle;
        VarnoTest::ShellInterpreter shell;
        writeShellEngine(bundle);
        const QString stamp = VarnoPaths::engineDir() + QStringLiteral("/.cli_version");
        const Fifo fifo(stamp);
        QVERIFY(fifo.made());
        VarnoTest::LogCapture log;
        std::exception_ptr error;
        try {
            VarnoTest::await(CLIBootstrap::bootstrap(), 60s);
        } catch (const VarnoTest::AwaitTimeout &) {
            QFAIL("the bootstrap blocks on the FIFO");
        } catch (...) {
            error = std::current_exception();
        }
        QCOMPARE(describe(error), QStringLiteral("success"));
        QCOMPARE(log.countStartingWith(stamp + QStringLiteral(" can't be used as a version stamp: ")), 1);
        QCOMPARE(CLIBootstrap::installedVersion(), std::optional<QString>(QStringLiteral("1.0")));
        // Taken for a first install: the launcher is set up.
        QVERIFY(QFileInfo::exists(home.filePath(QStringLiteral(".local/bin/varno"))));
    }

    // Where the system cannot exchange two folders, the verified engine takes
    // the installed one's place in two moves. When the second fails, the
    // installed engine is moved back; when even that fails, the person is
    // told where it is, and so is the log.
    void aSwapThatCannotCompleteIsUndoneOrSaysWhereTheEngineIs_data()
    {
        QTest::addColumn<bool>("moveBackFails");
        QTest::addColumn<QString>("message"); // %1: ~/.varno
        QTest::newRow("moved back")
            << false
            << QStringLiteral("VARNO couldn't finish setting up its helper tools: \u201c%1\u201d couldn't be written: "
                              "Invalid cross-device link");
        QTest::newRow("can't be moved back")
            << true
            << QStringLiteral("VARNO couldn't finish setting up its helper tools: \u201c%1\u201d couldn't be written: "
                              "Invalid cross-device link. The helper tools installed before are at \u201c%1.previous\u201d "
                              "and couldn't be moved back: Permission denied");
    }

    void aSwapThatCannotCompleteIsUndoneOrSaysWhereTheEngineIs()
    {
        QFETCH(bool, moveBackFails);
        QFETCH(QString, message);
        VarnoTest::TempHome home;
        FakeBundle bundle;
        VarnoTest::ShellInterpreter shell;
        writeShellEngine(bundle);
        QCOMPARE(describe(bootstrap()), QStringLiteral("success"));
        const QString installed = VarnoPaths::engineDir();
        QVERIFY(VarnoTest::writeFile(installed + QStringLiteral("/installed-before"), "mine"));

        const QByteArray staging = QFile::encodeName(CLIBootstrap::stagingDir());
        const QByteArray target = QFile::encodeName(installed);
        const auto restore = qScopeGuard([] { CLIBootstrap::setRenameForTesting({}); });
        CLIBootstrap::setRenameForTesting([=](const QByteArray &from, const QByteArray &to, bool exchange) {
            if (exchange) {
                errno = EINVAL; // no exchange on this file system
                return -1;
            }
            if (from == staging && to == target) {
                errno = EXDEV;
                return -1;
            }
            if (moveBackFails && to == target) {
                errno = EACCES;
                return -1;
            }
            return std::rename(from.constData(), to.constData());
        });
        VarnoTest::LogCapture log;
        const std::exception_ptr failure = bootstrap();
        const auto error = errorOf<CLIBootstrapError>(failure);
        QVERIFY(error);
        QCOMPARE(error->kind(), CLIBootstrapError::Kind::copyFailed);
        QCOMPARE(describe(failure), message.arg(installed));
        // The installed engine is whole, where the message says.
        const QString where = moveBackFails ? installed + QStringLiteral(".previous") : installed;
        QCOMPARE(VarnoTest::readFile(where + QStringLiteral("/installed-before")), QByteArray("mine"));
        QCOMPARE(QFile::exists(installed + QStringLiteral(".previous")), moveBackFails);
        QVERIFY(!QFile::exists(CLIBootstrap::stagingDir()));
        QCOMPARE(log.countStartingWith(QStringLiteral("installing the engine into ")), moveBackFails ? 1 : 0);
        QCOMPARE(error->detail().value_or(QString()).contains(QStringLiteral("moving the previous install back")),
                 moveBackFails);
    }

    // A home where the app's data cannot go: the person reads what is wrong
    // and where, not a failed setup step and advice to reinstall.
    void aHomeWhereTheDataCannotGoSaysWhatIsWrongAndWhere_data()
    {
        QTest::addColumn<QString>("plant"); // file | loop, at `at`
        QTest::addColumn<QString>("at");
        QTest::addColumn<QString>("message"); // %1: the home folder
        const QString prefix = QStringLiteral("VARNO couldn't finish setting up its helper tools: ");
        const QString cannotBeMade = QStringLiteral(", so \u201c%1/Library/Application Support/VARNO\u201d can't be made");
        QTest::newRow("~/Library is a file")
            << QStringLiteral("file") << QStringLiteral("Library")
            << prefix + QStringLiteral("\u201c%1/Library\u201d is a file, not a folder") + cannotBeMade;
        QTest::newRow("~/Library is a link to itself")
            << QStringLiteral("loop") << QStringLiteral("Library")
            << prefix + QStringLiteral("\u201c%1/Library\u201d is a link that leads back to itself") + cannotBeMade;
        QTest::newRow("~/Library/Application Support is a file")
            << QStringLiteral("file") << QStringLiteral("Library/Application Support")
            << prefix + QStringLiteral("\u201c%1/Library/Application Support\u201d is a file, not a folder")
                + cannotBeMade;
    }

    void aHomeWhereTheDataCannotGoSaysWhatIsWrongAndWhere()
    {
        QFETCH(QString, plant);
        QFETCH(QString, at);
        QFETCH(QString, message);
        VarnoTest::TempHome home;
        StagedBundle bundle;
        const QString path = home.filePath(at);
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        if (plant == QLatin1String("file"))
            QVERIFY(VarnoTest::writeFile(path, "not a folder"));
        else
            QVERIFY(QFile::link(path, path));
        QCOMPARE(describe(bootstrap()), message.arg(home.path()));
        // Nothing was replaced: what stands there is the person's.
        QCOMPARE(QFileInfo(path).isSymLink(), plant == QLatin1String("loop"));
        if (plant == QLatin1String("file"))
            QCOMPARE(VarnoTest::readFile(path), QByteArray("not a folder"));
    }

    // A disk that fills up during the install (a tiny file system of its own
    // as the home, in a mount namespace of the bootstrap's own): the person
    // reads that the disk is full, and of which file.
    void aFullDiskIsNamedAsSuch()
    {
        VarnoTest::TempHome home;
        FakeBundle bundle;
        writeManyFileEngine(bundle);
        QStringList namespaceOptions;
        for (const QStringList &options : {QStringList{QStringLiteral("-m")}, QStringList{QStringLiteral("-rm")}}) {
            QProcess probe;
            probe.start(QStringLiteral("unshare"), options + QStringList{QStringLiteral("true")});
            if (probe.waitForFinished(30000) && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0) {
                namespaceOptions = options;
                break;
            }
        }
        if (namespaceOptions.isEmpty())
            QSKIP("no mount namespace can be made here (unshare -m and -rm both fail), so no small disk can be mounted");
        QProcess runner;
        runner.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        runner.start(QStringLiteral("unshare"),
                     namespaceOptions
                         + QStringList{QStringLiteral("sh"), QStringLiteral("-c"),
                                       QStringLiteral("mount -t tmpfs -o size=64k tmpfs \"$1\" || exit 77\n"
                                                      "exec \"$2\" \"$3\" 1"),
                                       QStringLiteral("sh"), home.path(), QStringLiteral(VARNO_BOOTSTRAP_RUNNER),
                                       bundle.path()});
        QVERIFY(runner.waitForFinished(120000));
        if (runner.exitStatus() == QProcess::NormalExit && runner.exitCode() == 77)
            QSKIP("a small file system can't be mounted in a mount namespace here");
        const QString output = QString::fromUtf8(runner.readAllStandardOutput()).trimmed();
        QCOMPARE(runner.exitCode(), 1);
        const QRegularExpression expected(
            QStringLiteral("^VARNO couldn't finish setting up its helper tools: \u201c%1/\\.varno\\.staging/[^\u201d]+\u201d "
                           "couldn't be written: the disk that holds it is full \\(No space left on device\\)$")
                .arg(QRegularExpression::escape(home.path())));
        QVERIFY2(expected.match(output).hasMatch(), qPrintable(output));
    }

    // The engine's cached bytecode is trusted whenever its stored source
    // matches the file; an install or a repair leaves none of it, so what
    // runs is compiled from the files the manifest vouched for.
    void installLeavesNoCompiledCodeBehind_data()
    {
        QTest::addColumn<QString>("before");
        QTest::newRow("first install") << QStringLiteral("nothing installed");
        QTest::newRow("launch over an install") << QStringLiteral("installed");
        QTest::newRow("repair") << QStringLiteral("repair");
    }

    void installLeavesNoCompiledCodeBehind()
    {
        QFETCH(QString, before);
        VarnoTest::TempHome home;
        StagedBundle bundle;
        ShellEnv shell("/bin/zsh");
        const QString marker = home.filePath(QStringLiteral("planted-code-ran"));
        if (before != QLatin1String("nothing installed")) {
            QCOMPARE(describe(bootstrap()), QStringLiteral("success"));
            QVERIFY(QFileInfo(VarnoPaths::engineBytecodeDir()).isDir()); // the engine keeps its bytecode
        }
        QVERIFY(plantCompiledModule(marker));
        if (before == QLatin1String("repair"))
            QVERIFY(QFile::remove(VarnoPaths::engineDir() + QStringLiteral("/.cli_version")));

        // migrate and selftest run in the bootstrap, then a command of the app.
        QCOMPARE(describe(bootstrap()), QStringLiteral("success"));
        QCOMPARE(VarnoTest::await(VARNOProcess::run({QStringLiteral("--version")}, 120)),
                 QStringLiteral("varno %1\n").arg(CLIBootstrap::bundledVersion().value_or(QString())).toUtf8());
        QVERIFY2(!QFile::exists(marker), VarnoTest::readFile(marker).constData());

        // The planted entry is one the engine takes (it is trusted between
        // installs): the bootstrap alone kept it from running.
        QVERIFY(plantCompiledModule(marker));
        VarnoTest::await(VARNOProcess::run({QStringLiteral("--version")}, 120));
        QCOMPARE(VarnoTest::readFile(marker), QByteArray("planted code ran\n"));
    }

    void startsWhereALinkOrAFileStandsInForADataFolder_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("inTheWay");
        QTest::addColumn<bool>("standIn"); // else an engine that makes its folders as most tools do
        const QString logs = QStringLiteral("Library/Logs/VARNO");
        const QString data = QStringLiteral("Library/Application Support/VARNO");
        for (const bool standIn : {true, false}) {
            const char *engine = standIn ? "stand-in" : "plain engine";
            QTest::addRow("%s, logs a dangling link", engine) << logs << QStringLiteral("dangling") << standIn;
            QTest::addRow("%s, data a dangling link", engine) << data << QStringLiteral("dangling") << standIn;
            QTest::addRow("%s, logs a file", engine) << logs << QStringLiteral("file") << standIn;
        }
    }

    void startsWhereALinkOrAFileStandsInForADataFolder()
    {
        // The setup steps and the app's logs need the folders: the bootstrap
        // makes them real folders before the steps run.
        QFETCH(QString, folder);
        QFETCH(QString, inTheWay);
        QFETCH(bool, standIn);
        VarnoTest::TempHome home;
        ShellEnv shell("/bin/zsh");
        std::optional<StagedBundle> staged;
        std::optional<FakeBundle> fake;
        if (standIn) {
            staged.emplace();
        } else {
            fake.emplace();
            const QByteArray makeFolders = "for f in ('Library/Application Support/VARNO', 'Library/Logs/VARNO'):\n"
                                           "    os.makedirs(os.path.join(os.environ['HOME'], f), exist_ok=True)";
            fake->writeEngineFile(QStringLiteral("varno.py"), setupEngine(makeFolders, makeFolders));
            fake->writeEngineFile(QStringLiteral(".cli_version"), "1.0-test\n");
            fake->writeManifest();
        }
        const QString path = home.filePath(folder);
        const QString nowhere = home.filePath(QStringLiteral("nowhere"));
        home.mkpath(QFileInfo(folder).path());
        if (inTheWay == QLatin1String("dangling"))
            QVERIFY(QFile::link(nowhere, path));
        else
            QVERIFY(VarnoTest::writeFile(path, "x"));

        QCOMPARE(describe(bootstrap()), QStringLiteral("success"));
        QVERIFY(!QFileInfo(path).isSymLink());
        QVERIFY(QFileInfo(path).isDir());
        QCOMPARE(modeOf(path), 0700);
        QVERIFY(!QFileInfo::exists(nowhere));
    }

    void hardensDataFolders_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::newRow("missing") << QStringLiteral("missing");
        QTest::newRow("open folder") << QStringLiteral("folder");
        QTest::newRow("file in the way") << QStringLiteral("file");
        QTest::newRow("link to a folder") << QStringLiteral("link");
        QTest::newRow("dangling link") << QStringLiteral("dangling");
    }

    void hardensDataFolders()
    {
        QFETCH(QString, setup);
        VarnoTest::TempHome home;
        const QString path = home.filePath(QStringLiteral("Library/Logs/VARNO"));
        const QString elsewhere = home.mkpath(QStringLiteral("elsewhere/logs"));
        QFile::setPermissions(elsewhere, QFileDevice::Permissions(0x7777));
        home.mkpath(QStringLiteral("Library/Logs"));
        if (setup == QLatin1String("folder")) {
            home.mkpath(QStringLiteral("Library/Logs/VARNO"));
            QFile::setPermissions(path, QFileDevice::Permissions(0x7777));
        } else if (setup == QLatin1String("file")) {
            QVERIFY(VarnoTest::writeFile(path, "x"));
        } else if (setup == QLatin1String("link")) {
            QVERIFY(QFile::link(elsewhere, path));
        } else if (setup == QLatin1String("dangling")) {
            QVERIFY(QFile::link(home.filePath(QStringLiteral("nowhere")), path));
        }

        CLIBootstrap::hardenDataDirectoryPermissions(QStringList{path});

        if (setup == QLatin1String("link")) {
            QVERIFY(QFileInfo(path).isSymLink());
            QCOMPARE(modeOf(elsewhere), 0700);
        } else {
            QVERIFY(!QFileInfo(path).isSymLink());
            QVERIFY(QFileInfo(path).isDir());
            QCOMPARE(modeOf(path), 0700);
        }
    }
};

VARNO_TEST_CLASS(TestCLIBootstrap)
#include "tst_bootstrap.moc"
