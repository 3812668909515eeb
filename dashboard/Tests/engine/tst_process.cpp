/*
 * Tests the runner that starts the engine script as a child process, together with the error
 * sentences, cancellation token, option check and UTF-8 helpers it relies on. Each process test
 * class makes a fresh temporary home and shell interpreter in init and drops them in cleanup,
 * interpreter first. A typical test installs a small shell script as the engine, runs it through
 * VARNOProcess::run, and awaits the result. It then checks the returned stdout, the thrown error's
 * kind, code and sentence, or log lines captured during the run. Lifecycle tests also read the
 * pids a script wrote to its home to prove that no engine or helper outlives its run. The seven
 * classes are registered with VARNO_TEST_CLASS at the end.
 */
#include "EngineTestSupport.h"
#include "TestRegistry.h"
#include "TestSupport.h"

#include "base/Utf8Text.h"
#include "engine/CLIBootstrapError.h"
#include "engine/VARNOProcess.h"
#include "platform/ChildProcesses.h"
#include "platform/VarnoPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>
#include <QTextLayout>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// Runs and returns the error the run failed with; fails the test when it succeeded.
template<typename Error>
std::optional<Error> runExpectingError(const QStringList &arguments, double timeout,
                                       std::shared_ptr<VARNOCancellationToken> token = {},
                                       std::optional<QByteArray> stdinData = std::nullopt)
{
    // Only errors of type Error are caught; any other exception escapes to the harness. A run that
    // succeeds falls through to nullopt, so callers must QVERIFY the optional before using it.
    try {
        VarnoTest::await(VARNOProcess::run(arguments, timeout, std::move(token), std::move(stdinData)));
    } catch (const Error &error) {
        // The caught error is returned by value, so the caller can read its kind, code and text
        // after the handler ends.
        return error;
    }
    return std::nullopt;
}

// Shortens the runner's kill grace for the object's lifetime.
class KillGrace {
public:
    // Saves the whole current tuning and changes only killGraceMs, so every other setting the
    // runner uses stays as it was.
    explicit KillGrace(int ms)
        : m_saved(VARNOProcess::tuning())
    {
        VARNOProcess::Tuning tuning = m_saved;
        tuning.killGraceMs = ms;
        VARNOProcess::setTuning(tuning);
    }
    // Restores the saved tuning on every exit path. QVERIFY and QCOMPARE return early on failure,
    // and the destructor still runs then, so later tests get the normal grace.
    ~KillGrace() { VARNOProcess::setTuning(m_saved); }

private:
    // The tuning in force before this object existed, put back by the destructor.
    VARNOProcess::Tuning m_saved;
};

// A fake engine that ignores SIGTERM (its children inherit that), leaves a
// grandchild behind, writes "<its pid> <the grandchild's pid>" to ~/pids,
// optionally says it is ready through ~/ready, and then hangs.
QByteArray stubbornEngine(bool saysReady)
{
    // `trap '' TERM` makes the shell ignore SIGTERM, and the backgrounded sleep inherits that.
    // `$$` is the shell's own pid and `$!` the pid of that sleep, so ~/pids holds the two pids
    // tests later check.
    QByteArray script = "trap '' TERM\nsleep 300 &\necho \"$$ $!\" > \"$HOME/pids\"\n";
    // Only the cancellation path writes ~/ready. The test then cancels once it knows the trap is
    // set. Without this, a cancel could land before `trap` ran and the shell would die of SIGTERM
    // instead of ignoring it.
    if (saysReady)
        script += "echo ready > \"$HOME/ready\"\n";
    // "echo never" would run only if the 300-second sleep ended on its own; no test waits that
    // long.
    return script + "sleep 300\necho never\n";
}

// Whether anything of the stubborn engine is alive: itself or its grandchild.
// A process just killed may take a moment to be gone.
bool stubbornEngineIsGone(const QList<qint64> &pids)
{
    // Polls for up to five seconds and returns true as soon as no listed pid is alive. An empty
    // list passes at once, so callers first check that two pids were read.
    return VarnoTest::waitUntil(
        [&pids] {
            for (const qint64 pid : pids) {
                if (VarnoTest::processIsAlive(pid))
                    return false;
            }
            return true;
        },
        5s);
}

// Awaits a run that must succeed and returns its stdout. Any error propagates and fails the
// calling test. The default timeout is 120 seconds, long enough that only scripts meant to hang
// reach it.
QByteArray runOk(const QStringList &arguments, double timeout = 120, std::shared_ptr<VARNOCancellationToken> token = {},
                 std::optional<QByteArray> stdinData = std::nullopt)
{
    return VarnoTest::await(VARNOProcess::run(arguments, timeout, std::move(token), std::move(stdinData)));
}

} // namespace

// The frame of every child: interpreter, script, contract flag, working
// directory, environment; and the choice of interpreter.
class TestProcessFrame : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs before each test function, so every test gets its own home folder and interpreter
    // setup.
    void init()
    {
        m_home = std::make_unique<VarnoTest::TempHome>();
        m_shell = std::make_unique<EngineTest::ShellInterpreter>();
    }
    // Drops the interpreter before the home it may live in.
    void cleanup()
    {
        m_shell.reset();
        m_home.reset();
    }

    void childGetsScriptFlagArgumentsAndWorkingDirectory()
    {
        EngineTest::installScript("printf '%s|' \"$0\" \"$@\"\nprintf '\\n%s\\n%s\\n' \"$(pwd)\" \"$HOME\"\n");
        // The trailing empty QString checks that an empty argument is passed as its own argument
        // and not dropped.
        const QByteArray out = runOk({QStringLiteral("adopt"), QStringLiteral("Two Words"), QString()});
        const QList<QByteArray> lines = out.split('\n');
        // `$0` is the script path, because the interpreter receives the script as its first
        // argument. The contract flag and its value "1" come before the caller's arguments. The
        // final "||" is "Two Words|" followed by the empty argument's "|".
        QCOMPARE(QString::fromUtf8(lines.value(0)),
                 VarnoPaths::engineScript() + QStringLiteral("|--engine-contract-version|1|adopt|Two Words||"));
        // Both sides are compared in canonical form, so a symlinked temporary folder still matches
        // the engine folder the child runs in.
        QCOMPARE(QFileInfo(QString::fromUtf8(lines.value(1))).canonicalFilePath(),
                 QFileInfo(VarnoPaths::engineDir()).canonicalFilePath());
        // The child's HOME is the test's temporary home, which is where the scripts below write
        // ~/pids and ~/ready.
        QCOMPARE(QString::fromUtf8(lines.value(2)), m_home->path());
    }

    void childSearchPathHasTheHomebrewFolders()
    {
        EngineTest::installScript("printf '%s' \"$PATH\"\n");
        const QString path = QString::fromUtf8(runOk({QStringLiteral("list")}));
        // The child sees exactly the PATH that processEnvironment reports, so the rule tested
        // below is the one children actually get.
        QCOMPARE(path, VARNOProcess::processEnvironment().value(QStringLiteral("PATH")));
        QVERIFY(path.contains(QStringLiteral("/opt/homebrew/bin")));
        QVERIFY(path.contains(QStringLiteral("/usr/local/bin")));
    }

    void searchPathRule_data()
    {
        // Both columns are optional, so a missing PATH can be told apart from an empty one.
        QTest::addColumn<std::optional<QString>>("path");
        QTest::addColumn<std::optional<QString>>("expected");
        // Without PATH, the three folders are put in front of /usr/bin:/bin:/usr/sbin:/sbin.
        QTest::newRow("no PATH: the default path with all three in front")
            << std::optional<QString>()
            << std::optional<QString>(
                   QStringLiteral("/opt/homebrew/bin:/opt/homebrew/sbin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin"));
        QTest::newRow("plain system path")
            << std::optional<QString>(QStringLiteral("/usr/bin:/bin"))
            << std::optional<QString>(QStringLiteral("/opt/homebrew/bin:/opt/homebrew/sbin:/usr/local/bin:/usr/bin:/bin"));
        // Presence is a substring test. "/usr/local/bin2" contains "/usr/local/bin", so that
        // folder is not added; only the two Homebrew folders are.
        QTest::newRow("a longer folder name counts as present (substring test)")
            << std::optional<QString>(QStringLiteral("/usr/local/bin2:/usr/bin"))
            << std::optional<QString>(QStringLiteral("/opt/homebrew/bin:/opt/homebrew/sbin:/usr/local/bin2:/usr/bin"));
        QTest::newRow("all present: unchanged")
            << std::optional<QString>(QStringLiteral("/usr/local/bin:/opt/homebrew/sbin:/opt/homebrew/bin"))
            << std::optional<QString>(QStringLiteral("/usr/local/bin:/opt/homebrew/sbin:/opt/homebrew/bin"));
        // Only the two missing folders are put in front, in their fixed order, and the old value
        // follows untouched. The present /opt/homebrew/bin is not moved.
        QTest::newRow("only the missing ones, in their order")
            << std::optional<QString>(QStringLiteral("/opt/homebrew/bin:/usr/bin"))
            << std::optional<QString>(QStringLiteral("/opt/homebrew/sbin:/usr/local/bin:/opt/homebrew/bin:/usr/bin"));
        // An empty PATH still gets the three folders, joined to the empty old value by a colon,
        // which leaves a trailing ":".
        QTest::newRow("empty PATH") << std::optional<QString>(
            QString()) << std::optional<QString>(QStringLiteral("/opt/homebrew/bin:/opt/homebrew/sbin:/usr/local/bin:"));
    }

    void searchPathRule()
    {
        QFETCH(std::optional<QString>, path);
        QFETCH(std::optional<QString>, expected);
        // LANG stands in for every other variable, which must pass through unchanged.
        QProcessEnvironment base;
        base.insert(QStringLiteral("LANG"), QStringLiteral("C"));
        if (path)
            base.insert(QStringLiteral("PATH"), *path);
        // environmentFor works on a given base, so the rule is tested without touching this
        // process's own environment.
        const QProcessEnvironment result = VARNOProcess::environmentFor(base);
        QCOMPARE(result.value(QStringLiteral("LANG")), QStringLiteral("C"));
        // Every row expects a PATH, so the result always contains one, even when the base had
        // none.
        QCOMPARE(result.contains(QStringLiteral("PATH")), expected.has_value());
        QCOMPARE(result.value(QStringLiteral("PATH")), expected.value_or(QString()));
    }

    void extraEnvironmentReplacesVariables()
    {
        EngineTest::installScript("");
        // makeProcess only builds the QProcess; the NotRunning check below shows it is not
        // started. The extra environment entries win over the base, and the supplied PATH "/x" is
        // kept as it is, with no folders added.
        const auto process = VARNOProcess::makeProcess(VarnoPaths::engineScript(), QStringLiteral("/tmp"),
                                                       {QStringLiteral("update")},
                                                       {{QStringLiteral("VARNO_EVENTS"), QStringLiteral("1")},
                                                        {QStringLiteral("PATH"), QStringLiteral("/x")}},
                                                       1);
        // With the shell interpreter in place the program is /bin/sh, and the script path leads
        // the argument list ahead of the contract flag and its value.
        QCOMPARE(process->program(), QStringLiteral("/bin/sh"));
        QCOMPARE(process->arguments(),
                 QStringList({VarnoPaths::engineScript(), QStringLiteral("--engine-contract-version"),
                              QStringLiteral("1"), QStringLiteral("update")}));
        QCOMPARE(process->workingDirectory(), QStringLiteral("/tmp"));
        QCOMPARE(process->processEnvironment().value(QStringLiteral("VARNO_EVENTS")), QStringLiteral("1"));
        QCOMPARE(process->processEnvironment().value(QStringLiteral("PATH")), QStringLiteral("/x"));
        QCOMPARE(process->state(), QProcess::NotRunning);
    }

    void missingInterpreterIsReportedBeforeMissingScript()
    {
        // No script is installed in this test, so both files are missing; the interpreter's
        // absence is the one reported.
        VARNOProcess::setPython3OverrideForTesting(m_home->filePath(QStringLiteral("no-such-python3")));
        const auto both = runExpectingError<VARNOError>({QStringLiteral("list")}, 120);
        QVERIFY(both);
        QCOMPARE(both->kind(), VARNOError::Kind::python3NotFound);

        // /bin/sh exists, so the interpreter check now passes and the missing script surfaces,
        // with its path and an install hint.
        VARNOProcess::setPython3OverrideForTesting(QStringLiteral("/bin/sh"));
        const auto script = runExpectingError<VARNOError>({QStringLiteral("list")}, 120);
        QVERIFY(script);
        QCOMPARE(script->kind(), VARNOError::Kind::scriptNotFound);
        QCOMPARE(script->path(), VarnoPaths::engineScript());
        QCOMPARE(script->errorDescription(),
                 QStringLiteral("varno.py not found at ") + VarnoPaths::engineScript()
                     + QStringLiteral(". Run install.sh to set up VARNO."));
    }

    // The error names the interpreter that could not be started beside the
    // system's reason, which alone names no file.
    void interpreterThatCannotStartIsALaunchError_data()
    {
        QTest::addColumn<QByteArray>("interpreter");
        QTest::addColumn<bool>("executable");
        QTest::addColumn<int>("reason"); // errno
        // A plain text file without the execute bit fails to start with EACCES. An executable file
        // whose `#!` line names a missing program fails with ENOENT.
        QTest::newRow("not a program") << QByteArray("not a program") << false << EACCES;
        QTest::newRow("its own interpreter is missing") << QByteArray("#!/nonexistent/python3\n") << true << ENOENT;
    }

    void interpreterThatCannotStartIsALaunchError()
    {
        QFETCH(QByteArray, interpreter);
        QFETCH(bool, executable);
        QFETCH(int, reason);
        // A script is installed, so the only thing that can fail is starting the interpreter.
        EngineTest::installScript("exit 0\n");
        const QString path = m_home->filePath(QStringLiteral("python3"));
        QVERIFY(VarnoTest::writeFile(path, interpreter));
        // Only the second row sets the owner's execute bit, keeping the other permissions it
        // already has.
        if (executable)
            QVERIFY(QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner));
        VARNOProcess::setPython3OverrideForTesting(path);
        const auto error = runExpectingError<ProcessLaunchError>({QStringLiteral("list")}, 120);
        QVERIFY(error);
        const QString description = error->errorDescription();
        // The path sits in curly quotes before the colon, so the sentence names the file that the
        // system reason leaves out.
        QVERIFY2(description.startsWith(QStringLiteral("Couldn't start \u201C%1\u201D: ").arg(path)),
                 qPrintable(description));
        // The ending is the C library's text for the errno, decoded from the local 8-bit encoding
        // as the runner is expected to do.
        QVERIFY2(description.endsWith(QString::fromLocal8Bit(std::strerror(reason))), qPrintable(description));
    }

    void interpreterIsTheFirstCandidateThatExists()
    {
        // Clearing the override and the cached values makes python3() search the candidates
        // afresh, instead of returning a path set by an earlier test.
        VARNOProcess::setPython3OverrideForTesting(std::nullopt);
        VARNOProcess::resetCachedValuesForTesting();
        // If no candidate exists, python3() is expected to return /usr/bin/python3, the last
        // candidate.
        QString expected = QStringLiteral("/usr/bin/python3");
        // The first existing candidate in list order wins, so a Homebrew install hides the system
        // python3.
        for (const QString &candidate : VARNOProcess::python3Candidates()) {
            if (QFileInfo::exists(candidate)) {
                expected = candidate;
                break;
            }
        }
        // The candidate order is fixed: Apple-silicon Homebrew, then /usr/local, then the system
        // folder.
        QCOMPARE(VARNOProcess::python3Candidates(),
                 QStringList({QStringLiteral("/opt/homebrew/bin/python3"), QStringLiteral("/usr/local/bin/python3"),
                              QStringLiteral("/usr/bin/python3")}));
        QCOMPARE(VARNOProcess::python3(), expected);
    }

    void realInterpreterRunsAPythonEngine()
    {
        VARNOProcess::setPython3OverrideForTesting(std::nullopt);
        // Without a real python3 there is nothing to run, so the test is skipped, not failed.
        if (!QFileInfo::exists(VARNOProcess::python3()))
            QSKIP("no python3 on this machine");
        // The Python engine prints its arguments after the script name as JSON, proving that the
        // contract flag reaches a real interpreter first.
        EngineTest::installScript("import json, sys\nprint(json.dumps(sys.argv[1:]))\n");
        QCOMPARE(runOk({QStringLiteral("list"), QStringLiteral("--json")}),
                 QByteArray("[\"--engine-contract-version\", \"1\", \"list\", \"--json\"]\n"));
    }

private:
    std::unique_ptr<VarnoTest::TempHome> m_home;
    std::unique_ptr<EngineTest::ShellInterpreter> m_shell;
};

// Exit statuses and their sentences.
class TestProcessFailures : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        m_home = std::make_unique<VarnoTest::TempHome>();
        m_shell = std::make_unique<EngineTest::ShellInterpreter>();
    }
    void cleanup()
    {
        m_shell.reset();
        m_home.reset();
    }

    void describeProcessFailure_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("stderrText");
        QTest::addColumn<QString>("expected");
        // Between "exit" and the status there is a no-break space (U+00A0), which
        // anExitStatusStaysOnOneLine relies on. %1 is the status.
        const QString generic = QStringLiteral("Something went wrong running VARNO (exit\u00A0%1). Open Workshop and run "
                                               "Diagnostics for details.");
        // Status 9 has its own sentence, and any stderr text is dropped.
        QTest::newRow("9 ignores stderr") << 9 << QStringLiteral("killed")
                                          << QStringLiteral("The VARNO helper was force-stopped. Try again; if this "
                                                            "repeats, open Workshop \u2192 Diagnostics.");
        // Stderr made of blanks only counts as empty, so status 15 gives its long sentence.
        QTest::newRow("15 without stderr") << 15 << QStringLiteral(" \n\t")
                                           << QStringLiteral("A VARNO helper timed out or was cancelled (library "
                                                             "load, scan, or update). Try again; if the Workshop "
                                                             "stays empty, open Diagnostics.");
        // Non-empty stderr is trimmed and follows the short status-15 sentence, replacing its
        // advice.
        QTest::newRow("15 with stderr") << 15 << QStringLiteral("\n  gave up\n")
                                        << QStringLiteral("A VARNO helper timed out or was cancelled. gave up");
        QTest::newRow("1 empty") << 1 << QString() << generic.arg(1);
        // Status 75 has no sentence of its own. As with any other status, non-empty stderr goes
        // between "running VARNO." and "(exit 75)".
        QTest::newRow("75 is generic here") << 75 << QStringLiteral("Another update is running.\n")
                                            << QStringLiteral("Something went wrong running VARNO. Another update "
                                                              "is running. (exit\u00A075)");
        // The status is formatted with its sign, so -1 reads as "exit -1".
        QTest::newRow("negative status keeps its sign") << -1 << QString() << generic.arg(QStringLiteral("-1"));
        QTest::newRow("negative with text")
            << -1 << QStringLiteral("no output")
            << QStringLiteral("Something went wrong running VARNO. no output (exit\u00A0-1)");
    }

    void describeProcessFailure()
    {
        QFETCH(int, code);
        QFETCH(QString, stderrText);
        QFETCH(QString, expected);
        // Four paths give one text: the static describer, the error's description,
        // localizedDescription, and what() decoded as UTF-8.
        QCOMPARE(VARNOError::describeProcessFailure(code, stderrText), expected);
        const VARNOError error = VARNOError::processFailure(code, stderrText);
        QCOMPARE(error.errorDescription(), expected);
        QCOMPARE(localizedDescription(error), expected);
        QCOMPARE(QString::fromUtf8(error.what()), expected);
    }

    // However a sentence with an exit status wraps, the word and the status
    // stay on one line: no line ends in "(exit" with "2)" starting the next.
    void anExitStatusStaysOnOneLine()
    {
        // CLIBootstrapError sentences are checked beside the process failures, since they also end
        // in an exit status.
        const QStringList texts{
            VARNOError::describeProcessFailure(2,
                                               QStringLiteral("The feed URL must be a web address starting with "
                                                              "https://.")),
            VARNOError::describeProcessFailure(1, QString()),
            VARNOError::describeProcessFailure(-1, QStringLiteral("no output")),
            CLIBootstrapError::migrationFailed(3, QString()).errorDescription(),
            CLIBootstrapError::selftestFailed(75, QString()).errorDescription(),
        };
        // Matches "exit", a normal or no-break space, an optional minus and digits. Only the first
        // match in each text is checked.
        const QRegularExpression status(QStringLiteral("exit[ \\x{00A0}]-?[0-9]+"));
        QFont font;
        // A fixed 13-pixel font makes the line breaks the same on every machine.
        font.setPixelSize(13);
        QTextOption wrapping;
        wrapping.setWrapMode(QTextOption::WordWrap);
        for (const QString &text : texts) {
            const QRegularExpressionMatch found = status.match(text);
            QVERIFY2(found.hasMatch(), qPrintable(text));
            // Each text is laid out at every width from 20 to 700 pixels, in 1-pixel steps: 681
            // layouts per text.
            for (int width = 20; width <= 700; ++width) {
                QTextLayout layout(text, font);
                layout.setTextOption(wrapping);
                layout.beginLayout();
                // createLine returns an invalid line once the text is used up, so every line of
                // the text gets the same width.
                for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine())
                    line.setLineWidth(width);
                layout.endLayout();
                // Starts at 1 because the first line always starts at 0. A line starting strictly
                // inside the match would mean a break between "exit" and its number.
                for (int i = 1; i < layout.lineCount(); ++i) {
                    const int start = layout.lineAt(i).textStart();
                    // A break right before "exit" or right after the status is allowed. Only a
                    // start inside the match fails.
                    QVERIFY2(start <= found.capturedStart() || start >= found.capturedEnd(),
                             qPrintable(QStringLiteral("\"%1\" breaks inside \"%2\" at %3 px")
                                            .arg(text, found.captured(), QString::number(width))));
                }
            }
        }
    }

    void otherDescriptions()
    {
        // The unexpected output follows a fixed prefix as it is, with nothing trimmed.
        QCOMPARE(VARNOError::invalidJSON(QStringLiteral("Scanning\u2026")).errorDescription(),
                 QStringLiteral("Unexpected output from varno.py: Scanning\u2026"));
        QCOMPARE(VARNOError::python3NotFound().errorDescription(),
                 QStringLiteral("python3 not found in expected system or Homebrew locations. Install Python 3 to "
                                "continue."));
    }

    void exitStatusBecomesProcessFailure_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("description");
        // On failure the "[]" on stdout is discarded. The two leading blanks on stderr are trimmed
        // away in the sentence.
        QTest::newRow("exit 2 with stderr, stdout discarded")
            << QByteArray("echo '[]'\nprintf '  cask not found\\n' >&2\nexit 2\n") << 2
            << QStringLiteral("Something went wrong running VARNO. cask not found (exit\u00A02)");
        QTest::newRow("exit 1, empty stderr")
            << QByteArray("exit 1\n") << 1
            << QStringLiteral("Something went wrong running VARNO (exit\u00A01). Open Workshop and run Diagnostics for "
                              "details.");
        // Stderr with an invalid UTF-8 byte is dropped whole, so the sentence is the generic one
        // for an empty stderr.
        QTest::newRow("invalid UTF-8 stderr counts as empty")
            << QByteArray("printf 'bad \\377 byte' >&2\nexit 3\n") << 3
            << QStringLiteral("Something went wrong running VARNO (exit\u00A03). Open Workshop and run Diagnostics for "
                              "details.");
        // The shell kills itself with SIGKILL, so the runner reports the signal number 9 as the
        // code and ignores "doomed".
        QTest::newRow("killed by SIGKILL")
            << QByteArray("echo doomed >&2\nkill -9 $$\n") << 9
            << QStringLiteral("The VARNO helper was force-stopped. Try again; if this repeats, open Workshop "
                              "\u2192 Diagnostics.");
        // Death by SIGTERM gives code 15 and, with no stderr, the long status-15 sentence.
        QTest::newRow("killed by SIGTERM")
            << QByteArray("kill -15 $$\n") << 15
            << QStringLiteral("A VARNO helper timed out or was cancelled (library load, scan, or update). Try "
                              "again; if the Workshop stays empty, open Diagnostics.");
        QTest::newRow("75: another update runs")
            << QByteArray("echo 'An update is already running.' >&2\nexit 75\n") << 75
            << QStringLiteral("Something went wrong running VARNO. An update is already running. (exit\u00A075)");
    }

    void exitStatusBecomesProcessFailure()
    {
        QFETCH(QByteArray, script);
        QFETCH(int, code);
        QFETCH(QString, description);
        EngineTest::installScript(script);
        // The error is checked for kind processFailure, not just a matching sentence.
        const auto error = runExpectingError<VARNOError>({QStringLiteral("scan")}, 120);
        QVERIFY(error);
        QCOMPARE(error->kind(), VARNOError::Kind::processFailure);
        QCOMPARE(error->code(), code);
        QCOMPARE(error->errorDescription(), description);
    }

    void successReturnsStdoutOnly()
    {
        // On success only stdout is returned; stderr text is dropped.
        EngineTest::installScript("printf 'out'\nprintf 'noise' >&2\nexit 0\n");
        QCOMPARE(runOk({QStringLiteral("scan")}), QByteArray("out"));
    }

private:
    std::unique_ptr<VarnoTest::TempHome> m_home;
    std::unique_ptr<EngineTest::ShellInterpreter> m_shell;
};

// The caps on both streams.
class TestProcessOutputCap : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        m_home = std::make_unique<VarnoTest::TempHome>();
        m_shell = std::make_unique<EngineTest::ShellInterpreter>();
    }
    void cleanup()
    {
        m_shell.reset();
        m_home.reset();
    }

    void stdoutIsCutAtTenMebibytesAndDrained()
    {
        // 12 MiB: the child must be read to its end or it would block on a full pipe.
        EngineTest::installScript("head -c 12582912 /dev/zero | tr '\\0' 'a'\nexit 0\n");
        // The capture collects log lines only while it exists, so the counts below cover this run
        // alone.
        EngineTest::LogCapture log;
        const QByteArray out = runOk({QStringLiteral("list"), QStringLiteral("--json")});
        // outputCap is 10485760 bytes (10 MiB), the figure named in the log line; the child wrote
        // 12 MiB.
        QCOMPARE(out.size(), VARNOProcess::outputCap);
        QCOMPARE(out.count('a'), VARNOProcess::outputCap);
        // Exactly one truncation line is logged per stream, not one per read, and the arguments
        // are logged as a quoted list.
        QCOMPARE(log.count(QStringLiteral("subprocess stdout truncated at 10485760 bytes (args=[\"list\", \"--json\"])")),
                 1);
        // Stderr was empty here, so its cap must not be reported.
        QCOMPARE(log.countStartingWith(QStringLiteral("subprocess stderr truncated")), 0);
    }

    void stdoutOfExactlyTheCapIsNotTruncated()
    {
        // Output of exactly the cap's size is not cut: truncation starts only past outputCap
        // bytes.
        EngineTest::installScript("head -c 10485760 /dev/zero\n");
        EngineTest::LogCapture log;
        QCOMPARE(runOk({QStringLiteral("list")}).size(), VARNOProcess::outputCap);
        QCOMPARE(log.countStartingWith(QStringLiteral("subprocess stdout truncated")), 0);
    }

    void stderrIsCutWithANote()
    {
        // The script writes two blanks and then 11534336 'e' bytes (11 MiB) to stderr, so the cap
        // falls among the e's.
        EngineTest::installScript("printf '  ' >&2\nhead -c 11534336 /dev/zero | tr '\\0' 'e' >&2\nexit 2\n");
        EngineTest::LogCapture log;
        const auto error = runExpectingError<VARNOError>({QStringLiteral("scan")}, 120);
        QVERIFY(error);
        QCOMPARE(error->code(), 2);
        // The note is appended after the kept text. It says "10 MB" although the cap is 10 MiB.
        const QString note = QStringLiteral(" (stderr truncated at 10 MB)");
        QVERIFY(error->stderrText().endsWith(note));
        // The kept stderr is exactly outputCap characters, here all ASCII, followed by the note.
        QCOMPARE(error->stderrText().size(), VARNOProcess::outputCap + note.size());
        // stderrText keeps the leading blanks; only the description trims them, as the next check
        // shows.
        QVERIFY(error->stderrText().startsWith(QStringLiteral("  eee")));
        const QString description = error->errorDescription();
        QVERIFY(description.startsWith(QStringLiteral("Something went wrong running VARNO. eee")));
        // The note stays inside the stderr part of the sentence, ahead of the exit status.
        QVERIFY(description.endsWith(QStringLiteral("e (stderr truncated at 10 MB) (exit\u00A02)")));
        QCOMPARE(log.count(QStringLiteral("subprocess stderr truncated at 10485760 bytes (args=[\"scan\"])")), 1);
    }

    void stderrCutInsideACharacterKeepsTheTextBeforeIt()
    {
        // 10485759 ASCII bytes, then "é" (two bytes) across the cap.
        EngineTest::installScript("head -c 10485759 /dev/zero | tr '\\0' 'x' >&2\nprintf '\\303\\251 tail' >&2\n"
                                  "exit 4\n");
        // Status 4 has no special case, so the error carries the stderr text.
        const auto error = runExpectingError<VARNOError>({QStringLiteral("scan")}, 120);
        QVERIFY(error);
        const QString text = error->stderrText();
        // The cap keeps 10485759 'x' bytes plus the first byte of the two-byte character. That
        // partial byte is dropped, as Utf8Text::prefix does below, and the 28-character note
        // follows. " tail" lay past the cap and is gone.
        QCOMPARE(text.size(), VARNOProcess::outputCap - 1 + 28);
        QVERIFY(text.startsWith(QStringLiteral("xxx")));
        QVERIFY(text.endsWith(QStringLiteral("xx (stderr truncated at 10 MB)")));
    }

private:
    std::unique_ptr<VarnoTest::TempHome> m_home;
    std::unique_ptr<EngineTest::ShellInterpreter> m_shell;
};

// Time-outs, cancellation, standard input, and children that leave helpers behind.
class TestProcessLifecycle : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        m_home = std::make_unique<VarnoTest::TempHome>();
        m_shell = std::make_unique<EngineTest::ShellInterpreter>();
    }
    void cleanup()
    {
        m_shell.reset();
        m_home.reset();
    }

    void childStillRunningAtItsTimeoutIsTerminated()
    {
        // `exec` replaces the shell with sleep, so the SIGTERM sent at the 1-second timeout ends
        // the child directly.
        EngineTest::installScript("echo partial\nexec sleep 30\n");
        EngineTest::LogCapture log;
        const auto error = runExpectingError<VARNOError>({QStringLiteral("scan")}, 1);
        QVERIFY(error);
        // The code is the SIGTERM signal number, not an exit status.
        QCOMPARE(error->code(), 15);
        QCOMPARE(error->errorDescription(),
                 QStringLiteral("A VARNO helper timed out or was cancelled (library load, scan, or update). Try "
                                "again; if the Workshop stays empty, open Diagnostics."));
        // The timeout is logged once, with its seconds as given.
        QCOMPARE(log.count(QStringLiteral("subprocess exceeded 1s timeout, terminating")), 1);
    }

    void childThatExitsZeroAfterItsTimeoutStillFails()
    {
        // The request reaches the whole group, the engine's sleep too; the
        // shell's note about that sleep goes nowhere.
        EngineTest::installScript(
            "trap 'echo stopped >&2; exit 0' TERM\nsleep 30 &\nwait $! 2>/dev/null\nsleep 30 &\nwait $! 2>/dev/null\n");
        // Two seconds leave the shell time to set its trap on a busy machine.
        const auto error = runExpectingError<VARNOError>({QStringLiteral("scan")}, 2);
        // The trap makes the child exit 0, but a child stopped for its timeout still fails with
        // 15.
        QVERIFY(error);
        QCOMPARE(error->code(), 15);
        // The trap's "stopped" on stderr makes the short status-15 sentence.
        QCOMPARE(error->errorDescription(), QStringLiteral("A VARNO helper timed out or was cancelled. stopped"));
    }

    void childThatFinishesInTimeLogsNothing()
    {
        EngineTest::installScript("echo ok\n");
        EngineTest::LogCapture log;
        // The child exits well within its 1-second timeout.
        QCOMPARE(runOk({QStringLiteral("scan")}, 1), QByteArray("ok\n"));
        // Time passes beyond the time-out: a timer left armed would log now,
        // and nothing marks one that is not.
        QTest::qWait(1500);
        // A timer that fired after the run would log "subprocess exceeded"; none may appear.
        QCOMPARE(log.countStartingWith(QStringLiteral("subprocess exceeded")), 0);
    }

    void timeoutThatIsNotPositiveTerminatesAtOnce_data()
    {
        QTest::addColumn<double>("timeout");
        QTest::addColumn<QString>("logged");
        // Zero and negative timeouts end the child at once, and are logged in the same format with
        // the seconds as given.
        QTest::newRow("zero") << 0.0 << QStringLiteral("subprocess exceeded 0s timeout, terminating");
        QTest::newRow("negative") << -5.0 << QStringLiteral("subprocess exceeded -5s timeout, terminating");
        // NaN and infinity are treated like the values above: the child is ended at once, and they
        // print as "nan" and "inf".
        QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN()
                                      << QStringLiteral("subprocess exceeded nans timeout, terminating");
        QTest::newRow("infinite") << std::numeric_limits<double>::infinity()
                                  << QStringLiteral("subprocess exceeded infs timeout, terminating");
    }

    void timeoutThatIsNotPositiveTerminatesAtOnce()
    {
        QFETCH(double, timeout);
        QFETCH(QString, logged);
        // `exec sleep 30` means only the timeout rule can end the child early.
        EngineTest::installScript("exec sleep 30\n");
        EngineTest::LogCapture log;
        const auto error = runExpectingError<VARNOError>({QStringLiteral("scan")}, timeout);
        QVERIFY(error);
        // Even an immediate end is reported as a SIGTERM death, code 15.
        QCOMPARE(error->code(), 15);
        QCOMPARE(log.count(logged), 1);
    }

    void tokenCancelledBeforeTheRunTerminatesTheChild()
    {
        EngineTest::installScript("exec sleep 30\n");
        auto token = VARNOCancellationToken::create();
        // The token is cancelled before the run exists, so its handler runs as soon as the run
        // registers it.
        token->cancel();
        EngineTest::LogCapture log;
        const auto error = runExpectingError<VARNOError>({QStringLiteral("update"), QStringLiteral("--only"),
                                                          QStringLiteral("a.b")},
                                                         300, token);
        QVERIFY(error);
        QCOMPARE(error->code(), 15);
        QCOMPARE(log.count(QStringLiteral("subprocess cancelled, terminating")), 1);
        // A handler added to an already cancelled token runs at once and is not kept, as
        // TestCancellationToken shows, so none remains.
        QCOMPARE(token->handlerCount(), 0);
    }

    void cancelFromAnotherThreadReachesTheChild_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("output");
        // The engine says "ready" through a FIFO once it is set up; the other
        // thread cancels when it hears it.
        QTest::newRow("dies of SIGTERM") << QByteArray("echo started\necho ready > \"$HOME/ready\"\nexec sleep 30\n")
                                         << 15 << QByteArray();
        // A cancelled run ends by the exit status: one that stops cleanly succeeds.
        QTest::newRow("handles SIGTERM and exits 0")
            << QByteArray("trap 'echo bye; exit 0' TERM\necho started\nsleep 30 &\necho ready > \"$HOME/ready\"\n"
                          "wait $!\n")
            << 0 << QByteArray("started\nbye\n");
    }

    void cancelFromAnotherThreadReachesTheChild()
    {
        QFETCH(QByteArray, script);
        QFETCH(int, code);
        QFETCH(QByteArray, output);
        EngineTest::installScript(script);
        // The script's `echo ready > "$HOME/ready"` blocks on this FIFO until a reader opens it.
        // That gives an exact moment at which the engine is set up.
        const QByteArray fifo = QFile::encodeName(m_home->filePath(QStringLiteral("ready")));
        // mkfifo must succeed; a plain file left there would never block the script.
        QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);
        auto token = VARNOCancellationToken::create();
        // The lambda copies the token pointer and the FIFO path, so the thread does not depend on
        // this function's locals.
        QThread *canceller = QThread::create([token, fifo] {
            QFile ready(QFile::decodeName(fifo));
            // If the open fails, the thread still cancels, and the run ends as a cancel without
            // waiting for "ready".
            if (ready.open(QIODevice::ReadOnly)) // blocks until the engine opens it
                ready.readLine();
            token->cancel();
        });
        canceller->start();
        EngineTest::LogCapture log;
        // status stays 0 when the run succeeds, which is what the exit-0 row expects.
        int status = 0;
        QByteArray out;
        try {
            out = runOk({QStringLiteral("update")}, 300, token);
        } catch (const VARNOError &error) {
            status = error.code();
        }
        if (!canceller->wait(0)) {
            // The engine never said "ready": release the waiting thread.
            const int fd = ::open(fifo.constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
        }
        // The thread has no parent, so it is waited for and then deleted here.
        canceller->wait();
        delete canceller;
        QCOMPARE(status, code);
        QCOMPARE(out, output);
        // The cancel is logged exactly once, whether the child died of it or handled it.
        QCOMPARE(log.count(QStringLiteral("subprocess cancelled, terminating")), 1);
        QVERIFY(token->isCancelled());
    }

    void cancellingAfterTheRunHasEndedDoesNothing()
    {
        EngineTest::installScript("echo done\n");
        auto token = VARNOCancellationToken::create();
        QCOMPARE(runOk({QStringLiteral("update")}, 300, token), QByteArray("done\n"));
        // The run's handler stays registered on the token after the run has ended.
        QCOMPARE(token->handlerCount(), 1);
        EngineTest::LogCapture log;
        token->cancel();
        // Two late cancels run that handler, which must find the run over and do nothing.
        token->cancel();
        // Events are processed so that anything the handler queued would run, and log, before the
        // count is read.
        QCoreApplication::processEvents();
        QCOMPARE(log.countStartingWith(QStringLiteral("subprocess cancelled")), 0);
    }

    void standardInputData_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::newRow("state JSON") << QByteArray("{\"workbenchEnabled\":true}");
        // Empty data is still data: the child gets a stdin that is at end of file at once, unlike
        // passing no data.
        QTest::newRow("present but empty: end of file at once") << QByteArray();
        // 300000 bytes is more than a pipe holds at once, so the input must be written while the
        // child reads it.
        QTest::newRow("larger than a pipe") << QByteArray(300000, 'z');
    }

    void standardInputData()
    {
        QFETCH(QByteArray, data);
        EngineTest::installScript("cat\n");
        // `cat` copies stdin to stdout, so the output must equal the input byte for byte.
        QCOMPARE(runOk({QStringLiteral("dev"), QStringLiteral("set")}, 120, {}, data), data);
    }

    void withoutDataTheChildSharesTheAppsStandardInput()
    {
        // Reads, through Linux /proc, what the shell's descriptor 0 points to.
        EngineTest::installScript("readlink /proc/$$/fd/0\n");
        // The test process's own stdin target; without stdin data the child must share it.
        const QString expected = QFileInfo(QStringLiteral("/proc/self/fd/0")).symLinkTarget();
        QCOMPARE(QString::fromUtf8(runOk({QStringLiteral("list")})).trimmed(), expected);
    }

    void childThatIgnoresItsInputDoesNotHurtTheApp()
    {
        // The child closes its stdin before reading anything. The 4 MiB (4 << 20 bytes) of input
        // then have no reader, and the run must still return the child's output.
        EngineTest::installScript("exec 0<&-\necho closed\n");
        QCOMPARE(runOk({QStringLiteral("dev"), QStringLiteral("set")}, 120, {}, QByteArray(4 << 20, 'q')),
                 QByteArray("closed\n"));
    }

    void childThatIgnoresTheRequestToStopIsKilledWithItsGroup_data()
    {
        QTest::addColumn<bool>("cancel");
        QTest::newRow("time-out") << false;
        QTest::newRow("cancellation") << true;
    }

    void childThatIgnoresTheRequestToStopIsKilledWithItsGroup()
    {
        QFETCH(bool, cancel);
        // A 200 ms grace between the termination request and the kill keeps the test short.
        KillGrace grace(200);
        EngineTest::installScript(stubbornEngine(cancel));
        EngineTest::LogCapture log;
        std::optional<VarnoTest::ReadySignal> ready;
        auto token = VARNOCancellationToken::create();
        // Only the cancellation row waits for ~/ready, because only then does the engine write it.
        if (cancel)
            ready.emplace(m_home->filePath(QStringLiteral("ready")));
        // Two seconds leave the shell time to set its trap on a busy machine.
        auto run = VARNOProcess::run({QStringLiteral("scan")}, cancel ? 300 : 2, token);
        if (cancel) {
            // Cancelling only after "ready" ensures the trap is set, so SIGTERM is ignored and the
            // kill path is what gets tested.
            QVERIFY(ready->wait());
            token->cancel();
        }
        std::optional<VARNOError> error;
        try {
            // The 30-second limit bounds the test if the kill never comes.
            VarnoTest::await(std::move(run), 30s);
        } catch (const VARNOError &e) {
            error = e;
        }
        QVERIFY(error);
        // Though the group ends by a kill after the grace, the error keeps code 15 and the
        // time-out sentence.
        QCOMPARE(error->code(), 15);
        QCOMPARE(error->errorDescription(),
                 QStringLiteral("A VARNO helper timed out or was cancelled (library load, scan, or update). Try "
                                "again; if the Workshop stays empty, open Diagnostics."));
        // The escalation to a kill is logged exactly once.
        QCOMPARE(log.count(QStringLiteral("subprocess ignored the termination request, killing")), 1);
        // The engine wrote its own pid and its helper's, and both must be gone. The helper ignores
        // SIGTERM too, so only the group kill ends it.
        const QList<qint64> pids = VarnoTest::readPids(m_home->filePath(QStringLiteral("pids")));
        QCOMPARE(pids.size(), 2);
        QVERIFY(stubbornEngineIsGone(pids));
        // No child is left in the runner's registry of running children.
        QCOMPARE(ChildProcesses::runningCount(), 0);
    }

    void grandchildOfAChildEndedForItsTimeoutGoesToo()
    {
        // The engine dies of SIGTERM at once; the helper it started goes with it.
        EngineTest::installScript("sleep 300 &\necho \"$$ $!\" > \"$HOME/pids\"\nsleep 300\n");
        // The script does not trap TERM, so it dies at the 1-second timeout. The helper dies too
        // because the signal reaches the whole group.
        const auto error = runExpectingError<VARNOError>({QStringLiteral("scan")}, 1);
        QVERIFY(error);
        QCOMPARE(error->code(), 15);
        const QList<qint64> pids = VarnoTest::readPids(m_home->filePath(QStringLiteral("pids")));
        QCOMPARE(pids.size(), 2);
        QVERIFY(stubbornEngineIsGone(pids));
    }

    void quittingEndsEveryRunningChildAndItsGroup()
    {
        EngineTest::installScript(stubbornEngine(true));
        VarnoTest::ReadySignal ready(m_home->filePath(QStringLiteral("ready")));
        auto run = VARNOProcess::run({QStringLiteral("scan")}, 300);
        QVERIFY(ready.wait());
        // The registry counts the started engine as one running child.
        QCOMPARE(ChildProcesses::runningCount(), 1);
        const QList<qint64> pids = VarnoTest::readPids(m_home->filePath(QStringLiteral("pids")));
        QCOMPARE(pids.size(), 2);

        // The quit path returns after its grace, with nothing of the engine left.
        ChildProcesses::shutDown(300);
        // Each pid must be dead already or gone within five seconds.
        for (const qint64 pid : pids)
            QVERIFY(!VarnoTest::processIsAlive(pid) || stubbornEngineIsGone({pid}));

        // Nothing starts once the app is quitting.
        bool refused = false;
        try {
            // After shutDown a new run is refused with ProcessLaunchError, not started.
            VarnoTest::await(VARNOProcess::run({QStringLiteral("list")}, 120));
        } catch (const ProcessLaunchError &) {
            refused = true;
        }
        // The reset comes before QVERIFY, so a failed check does not leave the registry refusing
        // runs in later tests.
        ChildProcesses::resetForTesting();
        QVERIFY(refused);

        // (In the app the run is never resumed; here the loop runs on.)
        std::optional<VARNOError> error;
        try {
            // The engine ignored SIGTERM, so shutDown's kill ended it, and the run that was
            // waiting fails with 9.
            VarnoTest::await(std::move(run), 30s);
        } catch (const VARNOError &e) {
            error = e;
        }
        QVERIFY(error);
        QCOMPARE(error->code(), 9);
    }

    void quittingBeforeTheStartIsDeliveredEndsTheChildAndItsGroup()
    {
        EngineTest::installScript(stubbornEngine(true));
        VarnoTest::ReadySignal ready(m_home->filePath(QStringLiteral("ready")));
        // The run forks the engine and waits for the event loop to deliver
        // the start. The loop is held back meanwhile: the engine starts its
        // helper and says it is ready, and the app quits before the run has
        // heard that its engine started.
        auto run = VARNOProcess::run({QStringLiteral("scan")}, 300);
        // Waits for ~/ready without processing events, so the run has not yet handled the start
        // when shutDown runs.
        QVERIFY(ready.waitHoldingEvents());
        const QList<qint64> pids = VarnoTest::readPids(m_home->filePath(QStringLiteral("pids")));
        QCOMPARE(pids.size(), 2);
        // Whatever happens below, the guard kills the engine and its helper on leaving the test,
        // so a failing check leaves no strays.
        const auto leftovers = qScopeGuard([&pids] { VarnoTest::killProcesses(pids); });
        ChildProcesses::shutDown(300);
        // The reset allows later tests to start runs again.
        ChildProcesses::resetForTesting();
        // shutDown must reach the group even though the run had not yet heard of its start.
        QVERIFY(stubbornEngineIsGone(pids));

        // (In the app the run is never resumed; here the loop runs on.)
        std::optional<VARNOError> error;
        try {
            VarnoTest::await(std::move(run), 30s);
        } catch (const VARNOError &e) {
            error = e;
        }
        QVERIFY(error);
        QCOMPARE(error->code(), 9);
        // Once the held-back run ends, nothing is left in the registry.
        QCOMPARE(ChildProcesses::runningCount(), 0);
    }

    void grandchildHoldingThePipesDoesNotHoldTheRun()
    {
        // The background subshell inherits stdout and stderr and keeps them open for 20 seconds
        // after the engine exits.
        EngineTest::installScript("(sleep 20; echo late) &\necho done\nexit 0\n");
        // The run must end when the engine exits, within 10 seconds, without waiting for the pipes
        // to close; "late" is never read.
        QCOMPARE(VarnoTest::await(VARNOProcess::run({QStringLiteral("scan")}, 120), 10s), QByteArray("done\n"));
    }

    void whatAFinishedRunLeftInItsGroupGoesWithoutReadingTheProcessTable()
    {
        // The engine exits at once, leaving a helper in its group. Its end is
        // handled on the GUI thread, which must not read all of /proc for it
        // (thousands of processes on a busy machine).
        EngineTest::installScript("sleep 300 &\necho \"$$ $!\" > \"$HOME/pids\"\necho done\nexit 0\n");
        // processTableReads counts scans of the process table, so an equal count after the run
        // shows none happened.
        const int reads = ChildProcesses::processTableReads();
        QCOMPARE(VarnoTest::await(VARNOProcess::run({QStringLiteral("scan")}, 120), 10s), QByteArray("done\n"));
        QCOMPARE(ChildProcesses::processTableReads(), reads);
        const QList<qint64> pids = VarnoTest::readPids(m_home->filePath(QStringLiteral("pids")));
        QCOMPARE(pids.size(), 2);
        // The helper left in the group is still ended, without that scan.
        QVERIFY(stubbornEngineIsGone(pids));
    }

    void runsGoOnSideBySide()
    {
        // `$4` is the caller's second argument: `$1` and `$2` are the contract flag and its value,
        // and `$3` is "seal".
        EngineTest::installScript("sleep 0.3\necho \"$4\"\n");
        auto first = VARNOProcess::run({QStringLiteral("seal"), QStringLiteral("one")}, 120);
        auto second = VARNOProcess::run({QStringLiteral("seal"), QStringLiteral("two")}, 120);
        // Awaiting the second run first shows that both run at once and each returns its own
        // output.
        QCOMPARE(VarnoTest::await(std::move(second)), QByteArray("two\n"));
        QCOMPARE(VarnoTest::await(std::move(first)), QByteArray("one\n"));
    }

private:
    std::unique_ptr<VarnoTest::TempHome> m_home;
    std::unique_ptr<EngineTest::ShellInterpreter> m_shell;
};

// Checks the token's handler rules directly, without a child process.
class TestCancellationToken : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void handlersRunOnceAndLateHandlersRunAtOnce()
    {
        auto token = VARNOCancellationToken::create();
        QVERIFY(!token->isCancelled());
        int calls = 0;
        token->onCancel([&calls] { ++calls; });
        token->onCancel([&calls] { calls += 10; });
        QCOMPARE(calls, 0);
        token->cancel();
        QVERIFY(token->isCancelled());
        // Both handlers added before the cancel ran once each: 1 + 10 = 11.
        QCOMPARE(calls, 11);
        token->cancel();
        // A second cancel runs no handler again.
        QCOMPARE(calls, 11);
        token->onCancel([&calls] { calls += 100; });
        // A handler added after the cancel runs at once: 11 + 100 = 111.
        QCOMPARE(calls, 111);
        // The count stays 2, so a handler added late is run and not kept.
        QCOMPARE(token->handlerCount(), 2);
    }
};

class TestOptionLikeValues : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void refusesValuesThatLookLikeOptions_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("refused");
        // Only a "-" in the first position is refused. Empty values, inner dashes and a blank
        // before the dash all pass.
        QTest::newRow("bundle id") << QStringLiteral("org.sim.inkwell") << false;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("dash inside") << QStringLiteral("Two-Words") << false;
        QTest::newRow("leading blank then dash") << QStringLiteral(" -x") << false;
        // A lone "-" is refused too.
        QTest::newRow("single dash") << QStringLiteral("-") << true;
        QTest::newRow("long option") << QStringLiteral("--yes") << true;
        QTest::newRow("short option") << QStringLiteral("-rf") << true;
    }

    void refusesValuesThatLookLikeOptions()
    {
        QFETCH(QString, value);
        QFETCH(bool, refused);
        bool thrown = false;
        try {
            // The second argument names the kind of value; it appears in the refusal sentence.
            VARNOProcess::ensureNotOptionLike(value, QStringLiteral("bundle id"));
        } catch (const EngineArgumentError &error) {
            thrown = true;
            // The error keeps the refused value as it was given.
            QCOMPARE(error.value(), value);
            QCOMPARE(localizedDescription(error),
                     QStringLiteral("The bundle id \u201C") + value
                         + QStringLiteral("\u201D begins with \u201C-\u201D, so VARNO won\u2019t pass it to the engine."));
        }
        QCOMPARE(thrown, refused);
    }
};

class TestUtf8Text : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void prefix_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("limit");
        QTest::addColumn<QString>("expected");
        // prefix decodes at most limit bytes. If the cut falls inside a character, the partial
        // character is dropped; any other invalid byte makes the result empty.
        QTest::newRow("shorter than the limit") << QByteArray("[1,2]") << 200 << QStringLiteral("[1,2]");
        QTest::newRow("ascii cut") << QByteArray("abcdef") << 3 << QStringLiteral("abc");
        // A limit of 3 keeps "ab" plus the first byte of a two-byte character; that byte is
        // dropped, leaving "ab".
        QTest::newRow("cut inside a two-byte character") << QByteArray("ab\xC3\xA9") << 3 << QStringLiteral("ab");
        QTest::newRow("cut inside a three-byte character") << QByteArray("a\xE2\x80\xA6z") << 3 << QStringLiteral("a");
        QTest::newRow("cut inside a four-byte character") << QByteArray("a\xF0\x9F\x98\x80z") << 4 << QStringLiteral("a");
        // A limit of 4 ends exactly after the three-byte character, so it is kept and only the "z"
        // is cut.
        QTest::newRow("cut right after a character") << QByteArray("a\xE2\x80\xA6z") << 4 << QStringLiteral("a\u2026");
        // The invalid byte lies before the cut, so the cut does not explain it and the whole
        // result is empty.
        QTest::newRow("invalid before the cut stays empty") << QByteArray("a\xFF"
                                                                          "bcd")
                                                            << 3 << QString();
        // A lone lead byte with no cut, since the limit exceeds the data, is an incomplete
        // character, not a truncation, so the result is empty.
        QTest::newRow("invalid without a cut") << QByteArray("\xC3") << 200 << QString();
        QTest::newRow("a stray continuation byte") << QByteArray("ab\x80"
                                                                 "cd")
                                                   << 200 << QString();
        // An overlong two-byte form is refused like any other invalid sequence.
        QTest::newRow("overlong encoding is invalid") << QByteArray("\xC0\xAF") << 200 << QString();
    }

    void prefix()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, limit);
        QFETCH(QString, expected);
        QCOMPARE(Utf8Text::prefix(bytes, limit), expected);
    }

    void decodeKeepsAByteOrderMark()
    {
        // A leading byte order mark is kept as U+FEFF, not stripped.
        QCOMPARE(Utf8Text::decode(QByteArray("\xEF\xBB\xBFhi")), std::optional<QString>(QStringLiteral("\uFEFFhi")));
        // Invalid input gives nullopt, not an empty string.
        QCOMPARE(Utf8Text::decode(QByteArray("\xFE")), std::optional<QString>());
        // Empty bytes decode to an empty string, which is distinct from the nullopt of invalid
        // input.
        QCOMPARE(Utf8Text::decode(QByteArray()), std::optional<QString>(QString()));
    }
};

// Each class is registered to run as its own test object.
VARNO_TEST_CLASS(TestProcessFrame)
VARNO_TEST_CLASS(TestProcessFailures)
VARNO_TEST_CLASS(TestProcessOutputCap)
VARNO_TEST_CLASS(TestProcessLifecycle)
VARNO_TEST_CLASS(TestCancellationToken)
VARNO_TEST_CLASS(TestOptionLikeValues)
VARNO_TEST_CLASS(TestUtf8Text)

#include "tst_process.moc"
