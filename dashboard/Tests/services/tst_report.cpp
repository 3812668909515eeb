/*
 * Tests the support report and the helpers it is built from. TestRunShell pins down the text the
 * shell runner returns for each exit form, along with the JSON status summary, the character
 * prefix and the date format. TestSupportReport gives each test a fresh temporary home, fake
 * launchctl and python3 scripts and a set of report inputs in init(). Each test then runs
 * DiagnosticsReport::gather on those inputs and compares either the whole report or one section,
 * cut out between its header and the next. TestAppMetadata checks where version, build and install
 * date come from, and what they fall back to.
 */
#include "TestRegistry.h"
#include "TestScopes.h"
#include "TestSupport.h"

#include "ModelFixture.h"

#include "model/AppModel.h"
#include "platform/ToolRunner.h"
#include "records/AppRecord.h"
#include "services/AppMetadata.h"
#include "services/DiagnosticsReport.h"

#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;

// QTest columns and QFETCH need a registered metatype, and std::optional<VersionStatusCounts> is
// not one until this line declares it.
Q_DECLARE_METATYPE(std::optional<VersionStatusCounts>)

namespace {

// Runs the real sqlite3 on a database (the test's own way to make one);
// returns its error output, empty on success.
QByteArray sqlite(const QString &database, const QString &sql)
{
    ToolRequest request;
    // An absolute path, not a PATH lookup, so these tests need the sqlite3 binary in /usr/bin.
    request.program = QStringLiteral("/usr/bin/sqlite3");
    request.arguments = QStringList{database, sql};
    const ToolResult result = ToolRunner::runBlocking(request);
    // On failure the error output and launch error are joined and a space is added. A failure can
    // then never equal the empty array, even with no text, and QCOMPARE against QByteArray()
    // prints the error when it fails.
    return result.succeeded() ? QByteArray() : result.standardError + result.errorString.toUtf8() + " ";
}

// Finds a real python3 that the fake wrapper in init() hands every non-version call to. An empty
// result fails init().
QString realPython()
{
    // /usr/bin is tried first; the PATH search is used only when it has no python3.
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"), {QStringLiteral("/usr/bin")});
    return python.isEmpty() ? QStandardPaths::findExecutable(QStringLiteral("python3")) : python;
}

} // namespace

// Each test here runs a throwaway script written by FakeTools, or a system binary, and compares
// the exact text returned. No temporary home is involved.
class TestRunShell : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each row gives a script body, the exact text expected back, and the deadline passed to the
    // runner.
    void forms_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("expected");
        // Children that answer get a deadline no loaded machine reaches;
        // only the one that never answers meets its short one.
        QTest::addColumn<int>("deadlineMs");
        // Thirty seconds. A child that does answer must never hit this deadline, or its row would
        // show the timeout form instead.
        constexpr int answers = 30000;

        // Exit 0 with output: only stdout comes back, and the stderr line is dropped.
        QTest::newRow("status 0: output") << QByteArray("echo out\necho err >&2\n") << QStringLiteral("out\n") << answers;
        // Exit 0 with empty stdout: stderr is returned in its place.
        QTest::newRow("status 0, no output: error output")
            << QByteArray("echo err >&2\n") << QStringLiteral("err\n") << answers;
        // Exit 0 with nothing on either stream gives an empty string.
        QTest::newRow("status 0, nothing") << QByteArray("exit 0\n") << QString() << answers;
        // A nonzero exit gives the "[exit N]" form with both streams labelled, even when stdout is
        // empty.
        QTest::newRow("status 2, error output only")
            << QByteArray("echo boom >&2\nexit 2\n") << QStringLiteral("[exit 2]\nstdout: \nstderr: boom\n") << answers;
        // stdout keeps its own trailing newline, so "a\n" is followed by the form's newline and
        // leaves a blank line before "stderr:".
        QTest::newRow("status 1, both") << QByteArray("echo a\necho b >&2\nexit 1\n")
                                        << QStringLiteral("[exit 1]\nstdout: a\n\nstderr: b\n") << answers;
        // The \377 byte makes stdout invalid UTF-8, so it counts as empty and the runner falls
        // back to stderr, just as in the exit-0-no-output row.
        QTest::newRow("output not UTF-8 counts as empty")
            << QByteArray("printf 'bad \\377'\necho fallback >&2\n") << QStringLiteral("fallback\n") << answers;
        // A child that fills its error pipe before it writes its output.
        QTest::newRow("error flood first")
            << QByteArray("head -c 2000000 /dev/zero >&2\necho listing\n") << QStringLiteral("listing\n") << answers;
        // The 300 ms deadline shows up as "0.3 s". exec makes sleep the child itself, so the child
        // is still running when the deadline passes. Output written before the deadline
        // ("partial\n") still appears, and stderr is empty.
        QTest::newRow("never answers") << QByteArray("echo partial\nexec /bin/sleep 30\n")
                                       << QStringLiteral("[timed out after 0.3 s]\nstdout: partial\n\nstderr: ") << 300;
    }

    // Both the blocking runner and its async form must give the same text for each row. In the
    // error-flood row, 2,000,000 bytes exceed what a pipe buffers, so the child can only reach its
    // echo if the runner reads stderr while it waits.
    void forms()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, expected);
        QFETCH(int, deadlineMs);
        const std::chrono::milliseconds deadline(deadlineMs);
        VarnoTest::FakeTools tools;
        // The fake tool is a script file in a folder that FakeTools owns for this test. The path
        // it returns is what gets run.
        const QString tool = tools.write(QStringLiteral("tool"), body);
        QCOMPARE(DiagnosticsReport::runShell(tool, {}, std::nullopt, deadline), expected);
        // await waits for the async result; its output is compared the same way as the blocking
        // call's.
        QCOMPARE(VarnoTest::await(DiagnosticsReport::runShellAsync(tool, {}, std::nullopt, deadline)), expected);
    }

    // The list argument goes to the child as given, and the third argument sets its working
    // folder.
    void argumentsAndWorkingDirectory()
    {
        VarnoTest::FakeTools tools;
        // printf writes each argument followed by a space, and pwd then prints the working folder.
        // "list --json /" shows both the arguments and the folder "/".
        const QString tool = tools.write(QStringLiteral("tool"), "printf '%s ' \"$@\"\npwd\n");
        QCOMPARE(DiagnosticsReport::runShell(tool, {QStringLiteral("list"), QStringLiteral("--json")},
                                             QStringLiteral("/")),
                 QStringLiteral("list --json /\n"));
    }

    // A launch that fails gives "ERROR launching <program>: " followed by a reason, not the "[exit
    // N]" form.
    void launchFailures()
    {
        const QString absent = DiagnosticsReport::runShell(QStringLiteral("/nonexistent/tool"), {});
        QVERIFY2(absent.startsWith(QStringLiteral("ERROR launching /nonexistent/tool: ")), qPrintable(absent));
        // The text must be longer than the prefix, so a reason really follows the colon.
        QVERIFY(absent.size() > QStringLiteral("ERROR launching /nonexistent/tool: ").size());
        // /bin/true exists, but a working folder that does not exist also fails at launch and
        // gives the same ERROR form.
        const QString badFolder = DiagnosticsReport::runShell(QStringLiteral("/bin/true"), {},
                                                              QStringLiteral("/nonexistent/folder"));
        QVERIFY2(badFolder.startsWith(QStringLiteral("ERROR launching /bin/true: ")), qPrintable(badFolder));
    }

    // Rows give listing JSON and the counts expected from it, or none when the text is not an
    // array of objects.
    void summarize_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<std::optional<VersionStatusCounts>>("counts");

        // An empty array gives zero counts rather than no result.
        QTest::newRow("empty array") << QStringLiteral("[]") << std::optional(VersionStatusCounts{});
        // Ten elements. current, Outdated, unmeasured, catalog_stale and EXCLUDED each count once,
        // so case is ignored. The literal "unknown", the unrecognised "weird", the number 7, the
        // missing key and null all land in the unknown count, which makes 5.
        QTest::newRow("every status") << QStringLiteral(
            "[{\"version_check_status\":\"current\"},{\"version_check_status\":\"Outdated\"},"
            "{\"version_check_status\":\"unmeasured\"},{\"version_check_status\":\"catalog_stale\"},"
            "{\"version_check_status\":\"EXCLUDED\"},{\"version_check_status\":\"unknown\"},"
            "{\"version_check_status\":\"weird\"},{\"version_check_status\":7},{\"bundle_id\":\"x\"},"
            "{\"version_check_status\":null}]")
                                      << std::optional(VersionStatusCounts{1, 1, 1, 5, 1, 1});
        // Text that is not JSON at all, such as an error trace, gives no counts.
        QTest::newRow("not JSON") << QStringLiteral("Traceback (most recent call last):")
                                  << std::optional<VersionStatusCounts>();
        // A JSON object, even one holding an array, gives no counts: only a top-level array is
        // read.
        QTest::newRow("an object") << QStringLiteral("{\"apps\":[]}") << std::optional<VersionStatusCounts>();
        QTest::newRow("an array of numbers") << QStringLiteral("[1,2]") << std::optional<VersionStatusCounts>();
        // A single element that is not an object is enough to give no counts for the whole array.
        QTest::newRow("one element not an object") << QStringLiteral("[{},3]") << std::optional<VersionStatusCounts>();
    }

    void summarize()
    {
        QFETCH(QString, json);
        QFETCH(std::optional<VersionStatusCounts>, counts);
        QCOMPARE(DiagnosticsReport::summarizeVersionCheckStatuses(json), counts);
    }

    // Rows give text, a count of characters as the user sees them, and the prefix expected.
    void characters_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("prefix");
        // A count beyond the text's length returns the whole text.
        QTest::newRow("shorter") << QStringLiteral("abc") << 400 << QStringLiteral("abc");
        QTest::newRow("plain") << QStringLiteral("abcdef") << 3 << QStringLiteral("abc");
        // e followed by U+0301 is two code units but one character, so a count of 1 keeps both.
        QTest::newRow("combining mark stays with its letter")
            << QStringLiteral("e\u0301tude") << 1 << QStringLiteral("e\u0301");
        // The emoji takes two UTF-16 code units, a surrogate pair; with a count of 1 the result
        // keeps both and drops the x.
        QTest::newRow("pair of surrogates is one") << QStringLiteral("\U0001F600x") << 1 << QStringLiteral("\U0001F600");
        // A count of zero gives an empty string.
        QTest::newRow("zero") << QStringLiteral("abc") << 0 << QString();
    }

    void characters()
    {
        QFETCH(QString, text);
        QFETCH(int, count);
        QFETCH(QString, prefix);
        QCOMPARE(DiagnosticsReport::prefixCharacters(text, count), prefix);
    }

    // The report writes every date in UTC with a fixed "+0000" suffix, whatever zone the date came
    // in.
    void dateDescription()
    {
        QCOMPARE(DiagnosticsReport::dateDescription(QDateTime(QDate(2025, 1, 31), QTime(12, 0), Qt::UTC)),
                 QStringLiteral("2025-01-31 12:00:00 +0000"));
        // 12:00 at an offset of +3600 s (one hour) becomes 11:00 in UTC.
        QCOMPARE(DiagnosticsReport::dateDescription(QDateTime(QDate(2025, 1, 31), QTime(12, 0), Qt::OffsetFromUTC, 3600)),
                 QStringLiteral("2025-01-31 11:00:00 +0000"));
    }
};

// Every report test runs against the home, tools and inputs that init() sets up. Tests change only
// the fields or files they care about, and cleanup() releases them.
class TestSupportReport : public QObject {
    Q_OBJECT

    std::unique_ptr<VarnoTest::TempHome> m_home;
    // Fake tool scripts for this test; the launchctl override and the python3 wrapper both point
    // into its folder.
    std::unique_ptr<VarnoTest::FakeTools> m_tools;
    // Holds the launchctl path override for one test; tests that need a different launchctl
    // replace it.
    std::unique_ptr<ToolPaths::Scoped> m_launchctl;
    // Left empty by init(); only the tests that need a systemctl override set it.
    std::unique_ptr<ToolPaths::Scoped> m_systemctl;
    // The report's inputs. init() reassigns each field it sets, so a test that clears
    // bundleIdentifier or path does not affect the next test.
    DiagnosticsReport::Inputs m_inputs;

    // The database path the report looks for under the temporary home.
    QString database() const { return m_home->filePath(QStringLiteral("Library/Application Support/VARNO/varno.db")); }

    // The engine stand-in installed in ~/.varno, as the app's start-up does.
    void installEngine()
    {
        // The engine files come from the staged app bundle's cli folder and are copied into
        // ~/.varno under the temporary home.
        QVERIFY(VarnoTest::copyTree(VarnoTest::stagedBundlePath() + QStringLiteral("/Contents/Resources/cli"),
                                    m_home->filePath(QStringLiteral(".varno"))));
    }

    // Everything in the report that comes from elsewhere in the report's lines.
    QString expandGolden(QString golden) const
    {
        // The expected text is expanded before gather() runs in wholeReport, so the size and time
        // read here match only if gathering leaves the database file untouched.
        const QFileInfo db(database());
        golden.replace(QStringLiteral("<HOME>"), m_home->path());
        golden.replace(QStringLiteral("<BUNDLE>"), m_inputs.bundlePath);
        golden.replace(QStringLiteral("<PYTHON>"), m_inputs.python3);
        golden.replace(QStringLiteral("<SIZE>"), QString::number(db.size()));
        // Run through the same dateDescription that the report uses, so the Modified line matches
        // to the second.
        golden.replace(QStringLiteral("<MODIFIED>"), DiagnosticsReport::dateDescription(db.lastModified()));
        // Both CLI version lines take the source tree's .cli_version, because the installed copy
        // and the bundled one are expected to hold that text.
        golden.replace(QStringLiteral("<CLI_VERSION>"),
                       QString::fromUtf8(VarnoTest::readFile(
                           VarnoTest::sourcePath(QStringLiteral("dashboard/Resources/cli/.cli_version")))));
        return golden;
    }

private Q_SLOTS:
    // Runs before each test; every test gets a new empty home and a new set of fakes.
    void init()
    {
        m_home = std::make_unique<VarnoTest::TempHome>();
        m_tools = std::make_unique<VarnoTest::FakeTools>();
        // The fake exits with status 9 for anything but "list". Its listing has a header, two
        // agent rows (one in capitals) and one other row. The golden LAUNCHCTL section keeps only
        // the two agent rows, so rows are matched without regard to case and the header is
        // dropped.
        m_launchctl = std::make_unique<ToolPaths::Scoped>(
            QStringLiteral("/bin/launchctl"),
            m_tools->write(
                QStringLiteral("launchctl"),
                "[ \"$1\" = list ] || exit 9\n"
                "printf 'PID\\tStatus\\tLabel\\n-\\t0\\torg.varno.scan\\n312\\t0\\tcom.apple.Finder\\n-\\t78\\tORG.VARNO.helper\\n'\n"));
        // A real interpreter is needed because the engine and the test engines are real Python
        // scripts.
        const QString python = realPython();
        QVERIFY(!python.isEmpty());
        // The interpreter as the report sees it: real, with a fixed version line.
        m_inputs.python3 = m_tools->write(QStringLiteral("python3"),
                                          QStringLiteral("if [ \"$1\" = --version ]; then echo 'Python 3.11.2'; exit 0; fi\n"
                                                         "exec '%1' \"$@\"\n")
                                              .arg(python)
                                              .toUtf8());
        // The report's home is the temporary one, so every ~ path in the report points inside it.
        m_inputs.home = m_home->path();
        m_inputs.bundlePath = VarnoTest::stagedBundlePath();
        m_inputs.bundleIdentifier = QStringLiteral("org.varno.workshop");
        m_inputs.version = QStringLiteral("0.9.14");
        m_inputs.build = QStringLiteral("30");
        // A fixed PATH, so the ENVIRONMENT section does not depend on the machine.
        m_inputs.path = QStringLiteral("/usr/local/bin:/usr/bin:/bin");
    }

    // The tool overrides go first, before the fake tools they point at; the home goes last.
    void cleanup()
    {
        m_launchctl.reset();
        m_systemctl.reset();
        m_tools.reset();
        m_home.reset();
    }

    // Builds a full home (engine, database, logs, legacy plist) and compares the whole report with
    // a golden text.
    void wholeReport()
    {
        installEngine();
        // The engine makes its database, then a few rows go in with sqlite3.
        QCOMPARE(DiagnosticsReport::runShell(m_inputs.python3,
                                             {m_home->filePath(QStringLiteral(".varno/varno.py")),
                                              QStringLiteral("migrate")},
                                             m_home->filePath(QStringLiteral(".varno")))
                     .contains(QStringLiteral("[exit")),
                 false);
        // Alpha is behind (1.0 to 1.1), Beta is current with the status in capitals, and Gamma has
        // no latest version. That gives 3 apps, 2 with latest_version, 1 version mismatch, and the
        // status line current=1 outdated=1 unknown=1.
        QCOMPARE(sqlite(database(),
                        QStringLiteral(
                            "INSERT INTO apps(bundle_id, app_name, current_version, latest_version, version_check_status, "
                            "update_mechanism) VALUES ('org.example.alpha','Alpha','1.0','1.1','outdated','cask'),"
                            "('org.example.beta','Beta','2.0','2.0','Current','mas'),('org.example.gamma','Gamma','3.0',NULL,NULL,NULL);"
                            "INSERT INTO scan_metadata(key, value) VALUES('last_scan','2026-03-04T10:00:00Z');"
                            "INSERT INTO provenance_events(bundle_id, timestamp) VALUES('org.example.alpha','2026-03-01T09:00:00Z'),"
                            "('org.example.beta','2026-03-02T09:00:00Z');")),
                 QByteArray());
        // 100 numbered lines in the agent's scan log, so the report must show only its end.
        QByteArray log;
        for (int i = 1; i <= 100; ++i)
            log += "scan line " + QByteArray::number(i) + "\n";
        QVERIFY(VarnoTest::writeFile(m_home->filePath(QStringLiteral("Library/Logs/VARNO/scan.err")), log));
        // The engine's own log, shown in the report's second log block.
        QVERIFY(VarnoTest::writeFile(m_home->filePath(QStringLiteral(".varno/logs/scan.err")),
                                     "[2026-03-04 10:00] catalog feed slow\n"));
        // Its presence makes the LEGACY ARTIFACTS section report PRESENT.
        QVERIFY(VarnoTest::writeFile(m_home->filePath(QStringLiteral("Library/LaunchAgents/org.varno.scan.plist")),
                                     "<plist/>"));

        QString scanTail;
        for (int i = 62; i <= 100; ++i)
            scanTail += QStringLiteral("scan line %1\n").arg(i);

        // The listing the engine is expected to print for these rows. Only its first 400
        // characters go into the golden text.
        const QString listing = QStringLiteral(
            "[\n"
            "{\"bundle_id\": \"org.example.alpha\", \"app_name\": \"Alpha\", \"current_version\": \"1.0\", \"latest_version\": \"1.1\", "
            "\"version_check_status\": \"outdated\", \"update_mechanism\": \"cask\", \"update_mode\": \"auto\"},\n"
            "{\"bundle_id\": \"org.example.beta\", \"app_name\": \"Beta\", \"current_version\": \"2.0\", \"latest_version\": \"2.0\", "
            "\"version_check_status\": \"Current\", \"update_mechanism\": \"mas\", \"update_mode\": \"auto\"},\n"
            "{\"bundle_id\": \"org.example.gamma\", \"app_name\": \"Gamma\", \"current_version\": \"3.0\", \"update_mode\": \"auto\"}\n"
            "]");

        // Placeholders in angle brackets stand for values that depend on the run; expandGolden
        // fills them in.
        const QString golden =
            QStringLiteral(
                "=== APP ===\n"
                "Version: 0.9.14 (build 30)\n"
                "Bundle path: <BUNDLE>\n"
                "Bundle identifier: org.varno.workshop\n"
                "\n"
                "=== CLI VERSIONS ===\n"
                "~/.varno/.cli_version: <CLI_VERSION>\n"
                "Bundled .cli_version: <CLI_VERSION>\n"
                "~/.varno/varno.py exists: true\n"
                "Bundled varno.py exists: true\n"
                "\n"
                "=== DATABASE ===\n"
                "Path: <HOME>/Library/Application Support/VARNO/varno.db\n"
                "Exists: true\n"
                "Size: <SIZE> bytes\n"
                "Modified: <MODIFIED>\n"
                "  apps total: 3\n"
                "  apps with latest_version: 2\n"
                "  apps version string mismatch (raw SQL): 1\n"
                "  scan_metadata last_scan: 2026-03-04T10:00:00Z\n"
                "  migrations applied: 001_apps, 002_scan_metadata, 003_provenance_events, 004_settings, 005_experiment_events, "
                "006_contributions, 007_adoptions\n"
                "  provenance events: 2\n"
                "  tables: adoptions          contributions      provenance_events  schema_version   \n"
                "apps               experiment_events  scan_metadata      settings\n"
                "\n"
                "=== varno list --json --all (canonical UI source) ===\n"
                "Returned: 3 record(s)\n"
                "  apps outdated (UI semantics): 1\n"
                "  version_check_status: current=1 outdated=1 unmeasured=0 unknown=1 catalog_stale=0 excluded=0\n"
                "First 400 chars: ")
            + listing.left(400)
            + QStringLiteral("\u2026\n"
                             "\n"
                             "=== SCAN LOG (last 40 lines of ~/Library/Logs/VARNO/scan.err) ===\n")
            + scanTail
            + QStringLiteral(
                "\n"
                "--- engine scan diagnostics (last 40 lines of ~/.varno/logs/scan.err) ---\n"
                "[2026-03-04 10:00] catalog feed slow\n"
                "\n"
                "\n"
                "=== LAUNCHCTL ===\n"
                "-\t0\torg.varno.scan\n"
                "-\t78\tORG.VARNO.helper\n"
                "\n"
                "=== ENVIRONMENT ===\n"
                "HOME: <HOME>\n"
                "PATH: /usr/local/bin:/usr/bin:/bin\n"
                "CLI root: <HOME>/.varno\n"
                "Data root: <HOME>/Library/Application Support/VARNO\n"
                "Logs root: <HOME>/Library/Logs/VARNO\n"
                "python3 resolved: <PYTHON>\n"
                "python3 version: Python 3.11.2\n"
                "\n"
                "=== LEGACY ARTIFACTS ===\n"
                "Legacy plist (<HOME>/Library/LaunchAgents/org.varno.scan.plist): PRESENT (should be removed by v0.8 migration)\n"
                "Legacy top-level db.py (<HOME>/.varno/db.py): absent \u2713");

        // Expanded before gather(); see expandGolden about the database's size and time.
        const QString expected = expandGolden(golden);
        const QString report = DiagnosticsReport::gather(m_inputs);
        // Lines are compared one by one first, so a failure names the first line that differs
        // rather than two whole reports. The line count and the final QCOMPARE catch whatever
        // differs after that.
        if (report != expected) {
            const QStringList got = report.split(QLatin1Char('\n'));
            const QStringList want = expected.split(QLatin1Char('\n'));
            for (qsizetype i = 0; i < std::min(got.size(), want.size()); ++i)
                QCOMPARE(got[i], want[i]);
            QCOMPARE(got.size(), want.size());
        }
        QCOMPARE(report, expected);
    }

    // A development run in an empty home: no engine, no database, no logs, and no launchctl or
    // systemctl to run.
    void freshHomeInADevelopmentRun()
    {
        // A folder that is not an .app bundle gives the "Bundle kind" line and the "not present"
        // bundled lines.
        m_inputs.bundlePath = QStringLiteral("/opt/build/bin");
        // No identifier reads as "(development executable)"; no path reads as "(unset)" further
        // on.
        m_inputs.bundleIdentifier = std::nullopt;
        m_inputs.path = std::nullopt;
        // Both agent tools point to paths that do not exist, so the LAUNCHCTL section shows the
        // launch error text.
        m_launchctl = std::make_unique<ToolPaths::Scoped>(QStringLiteral("/bin/launchctl"),
                                                          QStringLiteral("/nonexistent/launchctl"));
        m_systemctl = std::make_unique<ToolPaths::Scoped>(QStringLiteral("/usr/bin/systemctl"),
                                                          QStringLiteral("/nonexistent/systemctl"));

        const QString report = DiagnosticsReport::gather(m_inputs);
        const QString home = m_home->path();
        // With no ~/.varno the listing run fails at launch, as in launchFailures, and shows as
        // UNEXPECTED OUTPUT. With no database only its Path and Exists lines appear.
        const QString expectedStart = QStringLiteral("=== APP ===\n"
                                                     "Version: 0.9.14 (build 30)\n"
                                                     "Bundle path: /opt/build/bin\n"
                                                     "Bundle identifier: (development executable)\n"
                                                     "Bundle kind: not an .app bundle (expected when running via SwiftPM)\n"
                                                     "\n"
                                                     "=== CLI VERSIONS ===\n"
                                                     "~/.varno/.cli_version: (missing)\n"
                                                     "Bundled .cli_version: (not present in SwiftPM dev run)\n"
                                                     "~/.varno/varno.py exists: false\n"
                                                     "Bundled varno.py exists: (not present in SwiftPM dev run)\n"
                                                     "\n"
                                                     "=== DATABASE ===\n"
                                                     "Path: %1/Library/Application Support/VARNO/varno.db\n"
                                                     "Exists: false\n"
                                                     "\n"
                                                     "=== varno list --json --all (canonical UI source) ===\n"
                                                     "UNEXPECTED OUTPUT (first 800 chars):\n"
                                                     "ERROR launching ")
                                          .arg(home);
        QVERIFY2(report.startsWith(expectedStart), qPrintable(report));
        // A missing log reads "(file does not exist)". Both agent tools failing gives one line
        // that ends in systemctl's launch error.
        QVERIFY(report.contains(QStringLiteral("\n\n=== SCAN LOG (last 40 lines of ~/Library/Logs/VARNO/scan.err) ===\n"
                                               "(file does not exist)\n"
                                               "--- engine scan diagnostics (last 40 lines of ~/.varno/logs/scan.err) ---\n"
                                               "(file does not exist)\n"
                                               "\n"
                                               "=== LAUNCHCTL ===\n"
                                               "no varno agent registered with launchctl; the systemd user manager did "
                                               "not answer: ERROR launching /usr/bin/systemctl: ")));
        QVERIFY(report.contains(QStringLiteral("\nPATH: (unset)\n")));
        QVERIFY(report.endsWith(QStringLiteral("absent \u2713")));
        // The report ends with the legacy line itself, with no newline after it.
        QVERIFY(!report.endsWith(QLatin1Char('\n')));
    }

    // Rows give an engine script and the exact text expected between the listing header and "===
    // SCAN LOG".
    void engineListings_data()
    {
        QTest::addColumn<QByteArray>("engine");
        QTest::addColumn<QString>("section");

        // An empty array gives zero counts, a First 400 chars line and a blank line.
        QTest::newRow("empty library") << QByteArray("print('[]')\n")
                                       << QStringLiteral(
                                              "Returned: 0 record(s)\n"
                                              "  apps outdated (UI semantics): 0\n"
                                              "  version_check_status: current=0 outdated=0 unmeasured=0 unknown=0 "
                                              "catalog_stale=0 excluded=0\n\n");
        // The first 20 bytes are "[", the 18-byte first record and ",". The record with no status
        // counts as unknown, and without app_name the window cannot read it. Returned still counts
        // the unfinished second record, making 2.
        QTest::newRow("array cut short")
            << QByteArray("print('[{\"bundle_id\": \"a\"}, {\"bundle_id\"')\n")
            << QStringLiteral("Returned: 2 record(s)\n"
                              "  apps outdated (UI semantics): 0 (1 record(s) could not be read)\n"
                              "  version_check_status: current=0 outdated=0 unmeasured=0 unknown=1 catalog_stale=0 "
                              "excluded=0\n"
                              "  could not read: the text after its first 20 bytes (cut short)\n"
                              "First 400 chars: [{\"bundle_id\": \"a\"}, {\"bundle_id\"\u2026\n\n");
        // The error form is "[exit 2]\n", "stdout: \n", "stderr: " and "Traceback: ", which is 9 +
        // 9 + 8 + 11 = 37 characters. So 763 x's bring the shown text to exactly 800.
        QTest::newRow("error trace cut at 800")
            << QByteArray("import sys\nsys.stderr.write('Traceback: ' + 'x' * 2000)\nsys.exit(2)\n")
            << QStringLiteral("UNEXPECTED OUTPUT (first 800 chars):\n[exit 2]\nstdout: \nstderr: Traceback: ")
                + QString(800 - 37, QLatin1Char('x')) + QStringLiteral("\n\n");
        // (A record without a name is none the window could show: no window count.)
        QTest::newRow("run without the contract flag, in the engine folder")
            << QByteArray(
                   "import os, sys, json\nprint(json.dumps([{'bundle_id': ' '.join(sys.argv[1:]) + ' @ ' + os.path.basename(os.getcwd())}]))\n")
            << QStringLiteral(
                   "Returned: 1 record(s)\n"
                   "  apps outdated (UI semantics): 0 (1 record(s) could not be read)\n"
                   "  version_check_status: current=0 outdated=0 unmeasured=0 unknown=1 catalog_stale=0 excluded=0\n"
                   "First 400 chars: [{\"bundle_id\": \"list --json --all @ .varno\"}]\u2026\n\n");
    }

    // The engine script replaces ~/.varno/varno.py in the temporary home; no other engine file is
    // needed for this section.
    void engineListings()
    {
        QFETCH(QByteArray, engine);
        QFETCH(QString, section);
        QVERIFY(VarnoTest::writeFile(m_home->filePath(QStringLiteral(".varno/varno.py")), engine));
        const QString report = DiagnosticsReport::gather(m_inputs);
        const QString header = QStringLiteral("=== varno list --json --all (canonical UI source) ===\n");
        const qsizetype start = report.indexOf(header);
        const qsizetype end = report.indexOf(QStringLiteral("=== SCAN LOG"));
        // The header must be found, and it must come before the scan log header, for the cut to be
        // meaningful.
        QVERIFY(start > 0 && end > start);
        QCOMPARE(report.mid(start + header.size(), end - start - header.size()), section);
    }

    // A listing that does not read whole as a JSON array of objects: the
    // report counts every element it could read, and says what it could not.
    void listingsThatDoNotReadWhole_data()
    {
        // Each row's listing reaches the report byte for byte; see listingsThatDoNotReadWhole.
        QTest::addColumn<QByteArray>("listing");
        QTest::addColumn<QString>("section");
        // A record with no version_check_status but with a name and versions, 1.0 behind 1.1, so
        // the window counts it as outdated while the status line counts it as unknown.
        const QByteArray outdatedA = R"({"bundle_id":"a","app_name":"A","current_version":"1.0","latest_version":"1.1"})";
        const QByteArray currentB = R"({"bundle_id":"b","app_name":"B","current_version":"2.0","latest_version":"2.0",)"
                                    R"("version_check_status":"current"})";
        // The three counting lines, in the order the report writes them.
        const auto counted = [](const QString &outdated, const QString &statuses, const QString &unread) {
            return QStringLiteral("  apps outdated (UI semantics): %1\n  version_check_status: %2\n  could not read: %3\n")
                .arg(outdated, statuses, unread);
        };
        // The preview always ends with the ellipsis, even when the listing is shorter than 400
        // bytes.
        const auto first400 = [](const QByteArray &listing) {
            return QStringLiteral("First 400 chars: ") + QString::fromUtf8(listing.left(400))
                + QStringLiteral("\u2026\n\n");
        };

        // 7 and null are not objects: Returned counts the 2 records, and the outdated line notes
        // the 2 elements it could not read.
        QByteArray listing = '[' + outdatedA + ",7," + currentB + ",null]";
        QTest::newRow("elements that are not objects") << listing
                                                       << QStringLiteral("Returned: 2 record(s)\n")
                + counted(QStringLiteral("1 (2 record(s) could not be read)"),
                          QStringLiteral("current=1 outdated=0 unmeasured=0 unknown=1 catalog_stale=0 excluded=0"),
                          QStringLiteral("2 element(s) that are not objects"))
                + first400(listing);

        // The only element is an array, so nothing is judged or given a status.
        listing = "[[" + outdatedA + "]]";
        QTest::newRow("an array of arrays") << listing
                                            << QStringLiteral("Returned: 1 record(s)\n")
                + counted(QStringLiteral("0 (1 record(s) could not be read)"),
                          QStringLiteral("current=0 outdated=0 unmeasured=0 unknown=0 catalog_stale=0 excluded=0"),
                          QStringLiteral("1 element(s) that are not objects"))
                + first400(listing);

        // The bytes counted stop at the third record's start: "[", record A, ",", record B and
        // ",". Returned still counts the unfinished third record as 3.
        listing = '[' + outdatedA + ',' + currentB + ',' + currentB.left(30);
        QTest::newRow("cut short inside a record") << listing
                                                   << QStringLiteral("Returned: 3 record(s)\n")
                + counted(QStringLiteral("1"),
                          QStringLiteral("current=1 outdated=0 unmeasured=0 unknown=1 catalog_stale=0 excluded=0"),
                          QStringLiteral("the text after its first %1 bytes (cut short)")
                              .arg(1 + outdatedA.size() + 1 + currentB.size() + 1))
                + first400(listing);

        // No closing bracket. The 3 counts as an element that is not an object, and the end is
        // reported cut short after the whole listing's length.
        listing = '[' + outdatedA + ",3," + currentB;
        QTest::newRow("cut short after a whole record") << listing
                                                        << QStringLiteral("Returned: 2 record(s)\n")
                + counted(QStringLiteral("1 (1 record(s) could not be read)"),
                          QStringLiteral("current=1 outdated=0 unmeasured=0 unknown=1 catalog_stale=0 excluded=0"),
                          QStringLiteral("1 element(s) that are not objects; the end of the listing (cut short after "
                                         "%1 bytes)")
                              .arg(listing.size()))
                + first400(listing);

        // The first record.size() + 2 bytes are "[", the record and "]"; the text after them is
        // not JSON.
        listing = '[' + outdatedA + "] and then some";
        QTest::newRow("text after the closing bracket") << listing
                                                        << QStringLiteral("Returned: 1 record(s)\n")
                + counted(QStringLiteral("1"),
                          QStringLiteral("current=0 outdated=0 unmeasured=0 unknown=1 catalog_stale=0 excluded=0"),
                          QStringLiteral("the text after its first %1 bytes (not JSON)").arg(outdatedA.size() + 2))
                + first400(listing);

        // The bytes read stop at "[" + record A + ","; "nope" is not JSON, so B adds no status.
        listing = '[' + outdatedA + ", nope, " + currentB + ']';
        QTest::newRow("an element that is no JSON") << listing
                                                    << QStringLiteral("Returned: 2 record(s)\n")
                + counted(QStringLiteral("1"),
                          QStringLiteral("current=0 outdated=0 unmeasured=0 unknown=1 catalog_stale=0 excluded=0"),
                          QStringLiteral("the text after its first %1 bytes (not JSON)").arg(outdatedA.size() + 2))
                + first400(listing);

        // A lone "[" counts nothing and is cut short after 1 byte. No preview line follows, only
        // the blank line.
        QTest::newRow("only the opening bracket") << QByteArray("[")
                                                  << QStringLiteral("Returned: 0 record(s)\n")
                + counted(QStringLiteral("0"),
                          QStringLiteral("current=0 outdated=0 unmeasured=0 unknown=0 catalog_stale=0 excluded=0"),
                          QStringLiteral("the end of the listing (cut short after 1 bytes)"))
                + QStringLiteral("\n");

        // A top-level object is not read as a listing at all and shows as UNEXPECTED OUTPUT.
        QTest::newRow("an object, not an array") << QByteArray(R"({"apps": [)" + outdatedA + "]}")
                                                 << QStringLiteral("UNEXPECTED OUTPUT (first 800 chars):\n{\"apps\": [")
                + QString::fromUtf8(outdatedA) + QStringLiteral("]}\n\n");

        QTest::newRow("nothing at all") << QByteArray()
                                        << QStringLiteral("UNEXPECTED OUTPUT (first 800 chars):\n(empty)\n\n");
        // Whitespace alone shows as "(empty)", the same as no output.
        QTest::newRow("blanks only") << QByteArray(" \n\t\n")
                                     << QStringLiteral("UNEXPECTED OUTPUT (first 800 chars):\n(empty)\n\n");
    }

    void listingsThatDoNotReadWhole()
    {
        QFETCH(QByteArray, listing);
        QFETCH(QString, section);
        const QString listingFile = m_home->filePath(QStringLiteral("listing.json"));
        QVERIFY(VarnoTest::writeFile(listingFile, listing));
        // The engine copies the listing file to stdout. The bytes arrive unchanged, with no
        // newline added as print would add, and no quoting is needed inside the script.
        QVERIFY(VarnoTest::writeFile(m_home->filePath(QStringLiteral(".varno/varno.py")),
                                     QStringLiteral("import sys\nsys.stdout.write(open(%1).read())\n")
                                         .arg(QLatin1Char('\'') + listingFile + QLatin1Char('\''))
                                         .toUtf8()));
        const QString report = DiagnosticsReport::gather(m_inputs);
        const QString header = QStringLiteral("=== varno list --json --all (canonical UI source) ===\n");
        const qsizetype start = report.indexOf(header);
        const qsizetype end = report.indexOf(QStringLiteral("=== SCAN LOG"));
        QVERIFY(start > 0 && end > start);
        QCOMPARE(report.mid(start + header.size(), end - start - header.size()), section);
    }

    // The line that claims the window's semantics gives the window's number:
    // a record without a status is judged by its versions, one set to be
    // ignored is not outdated, whatever the listing's statuses count.
    void outdatedLineIsTheWindowsCount_data()
    {
        QTest::addColumn<QByteArray>("listing");
        QTest::addColumn<qsizetype>("window");
        QTest::addColumn<QString>("statuses");
        // B has no status, and its current 1.2 is behind its latest 1.10 when compared as version
        // numbers, so the window counts 2 while the status line counts 1.
        QTest::newRow("a record without a status, behind its latest")
            << QByteArray(R"([{"bundle_id": "a", "app_name": "A", "current_version": "1.0", "latest_version": "1.1", )"
                          R"("version_check_status": "outdated"}, {"bundle_id": "b", "app_name": "B", )"
                          R"("current_version": "1.2", "latest_version": "1.10"}])")
            << qsizetype(2) << QStringLiteral("current=0 outdated=1 unmeasured=0 unknown=1 catalog_stale=0 excluded=0");
        // C's status is outdated, but its update_mode is ignore, so the window counts 1 where the
        // statuses count 2.
        QTest::newRow("an outdated record set to be ignored")
            << QByteArray(R"([{"bundle_id": "a", "app_name": "A", "current_version": "1.0", "latest_version": "1.1", )"
                          R"("version_check_status": "outdated"}, {"bundle_id": "c", "app_name": "C", )"
                          R"("current_version": "2.0", "latest_version": "3.0", "version_check_status": "outdated", )"
                          R"("update_mode": "ignore"}])")
            << qsizetype(1) << QStringLiteral("current=0 outdated=2 unmeasured=0 unknown=0 catalog_stale=0 excluded=0");
        // A's OUTDATED in capitals still counts as outdated although its versions are equal. B's
        // 1.10 is ahead of 1.2, so the window counts 1.
        QTest::newRow("statuses in capitals, one current by its versions")
            << QByteArray(R"([{"bundle_id": "a", "app_name": "A", "current_version": "1.1", "latest_version": "1.1", )"
                          R"("version_check_status": "OUTDATED"}, {"bundle_id": "b", "app_name": "B", )"
                          R"("current_version": "1.10", "latest_version": "1.2"}])")
            << qsizetype(1) << QStringLiteral("current=0 outdated=1 unmeasured=0 unknown=1 catalog_stale=0 excluded=0");
    }

    void outdatedLineIsTheWindowsCount()
    {
        QFETCH(QByteArray, listing);
        QFETCH(qsizetype, window);
        QFETCH(QString, statuses);
        // What the window counts: the model's library counts, which the
        // status strip's "Outdated" cell shows.
        const auto records = AppRecord::decodeList(listing);
        // Each of these listings decodes whole; the rows with unreadable records are in
        // windowCountSaysWhatItCouldNotRead.
        QVERIFY(records);
        FakeModelServices fakes;
        AppModel model(fakes.services());
        model.setApps(*records);
        // The model's outdated count is the number the report must give, so the report is tied to
        // the window rather than to a copy of its rules.
        QCOMPARE(model.libraryCounts().outdated, window);
        // The report's own count must match the model's, with a zero beside it for these fully
        // readable listings.
        QCOMPARE(DiagnosticsReport::outdatedAsTheWindowCounts(QString::fromUtf8(listing)),
                 std::optional(WindowOutdatedCount{window, 0}));

        // (The listings hold no quote the engine's one line would need escaped.)
        QVERIFY(VarnoTest::writeFile(m_home->filePath(QStringLiteral(".varno/varno.py")), "print('" + listing + "')\n"));
        // The engine prints the listing, so the full report's outdated line and status line come
        // from this same text.
        const QString report = DiagnosticsReport::gather(m_inputs);
        QVERIFY2(report.contains(QStringLiteral("\n  apps outdated (UI semantics): %1\n  version_check_status: %2\n")
                                     .arg(window)
                                     .arg(statuses)),
                 qPrintable(report));
    }

    // A listing with records the window cannot read: the line counts the
    // records it can judge and says how many it could not read, beside the
    // statuses' line.
    void windowCountSaysWhatItCouldNotRead_data()
    {
        QTest::addColumn<QByteArray>("listing");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("statuses");
        // Without app_name or versions the record cannot be judged, so the window count is 0. Its
        // status still counts as outdated.
        QTest::newRow("its only record") << QByteArray(R"([{"bundle_id": "a", "version_check_status": "outdated"}])")
                                         << QStringLiteral("0 (1 record(s) could not be read)")
                                         << QStringLiteral(
                                                "current=0 outdated=1 unmeasured=0 unknown=0 catalog_stale=0 excluded=0");
        // B cannot be read. A is behind and C is current, so the count is 1, while the status line
        // counts both A and B as outdated.
        QTest::newRow("one of three") << QByteArray(
            R"([{"bundle_id": "a", "app_name": "A", "current_version": "1.0", "latest_version": "1.1", )"
            R"("version_check_status": "outdated"}, {"bundle_id": "b", "version_check_status": "outdated"}, )"
            R"({"bundle_id": "c", "app_name": "C", "current_version": "2.0", "latest_version": "2.0", )"
            R"("version_check_status": "current"}])")
                                      << QStringLiteral("1 (1 record(s) could not be read)")
                                      << QStringLiteral(
                                             "current=1 outdated=2 unmeasured=0 unknown=0 catalog_stale=0 excluded=0");
        // A's bundle_id is a number and C has none, so only B is judged; it is behind, giving 1.
        // None of the three has a status, hence unknown=3.
        QTest::newRow("two of three") << QByteArray(
            R"([{"bundle_id": 7, "app_name": "A"}, {"bundle_id": "b", "app_name": "B", )"
            R"("current_version": "1.0", "latest_version": "1.1"}, {"app_name": "C"}])")
                                      << QStringLiteral("1 (2 record(s) could not be read)")
                                      << QStringLiteral(
                                             "current=0 outdated=0 unmeasured=0 unknown=3 catalog_stale=0 excluded=0");
    }

    void windowCountSaysWhatItCouldNotRead()
    {
        QFETCH(QByteArray, listing);
        QFETCH(QString, line);
        QFETCH(QString, statuses);
        // The whole list must fail to decode, so these rows exercise the count of records that can
        // be judged.
        QVERIFY(!AppRecord::decodeList(listing));
        QVERIFY(VarnoTest::writeFile(m_home->filePath(QStringLiteral(".varno/varno.py")), "print('" + listing + "')\n"));
        const QString report = DiagnosticsReport::gather(m_inputs);
        QVERIFY2(report.contains(
                     QStringLiteral("record(s)\n  apps outdated (UI semantics): %1\n  version_check_status: %2\n")
                         .arg(line, statuses)),
                 qPrintable(report));
    }

    // The engine fails with its arguments and working folder in stderr, so the report shows how it
    // called the engine.
    void engineSeesItsArgumentsAndFolder()
    {
        QVERIFY(VarnoTest::writeFile(
            m_home->filePath(QStringLiteral(".varno/varno.py")),
            "import os, sys\nsys.stderr.write(' '.join(sys.argv[1:]) + ' @ ' + os.getcwd())\nsys.exit(3)\n"));
        const QString report = DiagnosticsReport::gather(m_inputs);
        // getcwd reports the folder with symlinks resolved, so the expected path is canonical too.
        QVERIFY2(report.contains(QStringLiteral("stderr: list --json --all @ ")
                                 + QFileInfo(m_home->filePath(QStringLiteral(".varno"))).canonicalFilePath()),
                 qPrintable(report));
    }

    // Rows give the bytes of the agent's scan log and what the report shows for it.
    void scanLogs_data()
    {
        QTest::addColumn<QByteArray>("log");
        QTest::addColumn<QString>("shown");
        QTest::newRow("empty") << QByteArray() << QStringLiteral("(empty)");
        QTest::newRow("one line, no newline") << QByteArray("only") << QStringLiteral("only");
        // A carriage return splits lines too, so "\r\n" becomes two breaks and an empty line
        // between a and b.
        QTest::newRow("carriage returns split too") << QByteArray("a\r\nb") << QStringLiteral("a\n\nb");
        // A log that is not valid UTF-8 is shown as if the file were missing.
        QTest::newRow("not UTF-8") << QByteArray("bad \xff") << QStringLiteral("(file does not exist)");
    }

    void scanLogs()
    {
        QFETCH(QByteArray, log);
        QFETCH(QString, shown);
        QVERIFY(VarnoTest::writeFile(m_home->filePath(QStringLiteral("Library/Logs/VARNO/scan.err")), log));
        const QString report = DiagnosticsReport::gather(m_inputs);
        // The engine's own log is absent here, so its block always reads "(file does not exist)".
        QVERIFY2(report.contains(QStringLiteral("scan.err) ===\n") + shown
                                 + QStringLiteral("\n--- engine scan diagnostics (last 40 lines of ~/.varno/logs/scan.err) ---\n"
                                                  "(file does not exist)\n\n=== LAUNCHCTL ===")),
                 qPrintable(report));
    }

    // A log that nothing trimmed is read from its end only: the last 40
    // lines show, whatever its size; the engine's own scan log shows too.
    void longScanLogsShowTheirEnd()
    {
        QByteArray log;
        // 60000 lines of ASCII plus a two-byte é, so the end is found by bytes in a file well over
        // a megabyte, and each line must still decode whole.
        for (int i = 1; i <= 60000; ++i)
            log += "agent line " + QByteArray::number(i) + " \xc3\xa9\n"; // UTF-8 throughout, 17+ bytes a line
        QVERIFY(VarnoTest::writeFile(m_home->filePath(QStringLiteral("Library/Logs/VARNO/scan.err")), log));
        QVERIFY(VarnoTest::writeFile(m_home->filePath(QStringLiteral(".varno/logs/scan.err")),
                                     "[10:00] engine line 1\n[10:01] engine line 2"));
        QString agentTail;
        for (int i = 59962; i <= 60000; ++i)
            agentTail += QStringLiteral("agent line %1 \u00e9\n").arg(i);
        const QString report = DiagnosticsReport::gather(m_inputs);
        // The engine's log has no final newline, so both of its lines show and the block ends with
        // one break fewer than the agent's.
        QVERIFY2(report.contains(QStringLiteral("scan.err) ===\n") + agentTail
                                 + QStringLiteral("\n--- engine scan diagnostics (last 40 lines of ~/.varno/logs/scan.err) ---\n"
                                                  "[10:00] engine line 1\n[10:01] engine line 2\n\n=== LAUNCHCTL ===")),
                 qPrintable(report.right(3000)));
    }

    // Without launchctl the agent section is the systemd user timer as the
    // user's manager reports it.
    void agentSectionOnLinux_data()
    {
        // Rows give a systemctl script and the text of the agent section expected from it.
        QTest::addColumn<QByteArray>("systemctl");
        QTest::addColumn<QString>("section");

        // The script answers by the fourth argument, the unit name, so the timer and the service
        // get different properties. Each unit's properties show on one line, separated by spaces.
        QTest::newRow("timer active")
            << QByteArray(
                   "case \"$4\" in\n"
                   "*.timer) printf 'LoadState=loaded\\nUnitFileState=enabled\\nActiveState=active\\nSubState=waiting\\n"
                   "LastTriggerUSec=n/a\\nNextElapseUSecRealtime=Thu 2026-03-05 11:00:00 UTC\\n' ;;\n"
                   "*) printf 'LoadState=loaded\\nActiveState=inactive\\nResult=success\\nExecMainStatus=0\\n' ;;\n"
                   "esac\n")
            << QStringLiteral("systemd user unit org.varno.scan.timer: LoadState=loaded UnitFileState=enabled "
                              "ActiveState=active SubState=waiting LastTriggerUSec=n/a "
                              "NextElapseUSecRealtime=Thu 2026-03-05 11:00:00 UTC\n"
                              "systemd user unit org.varno.scan.service: LoadState=loaded ActiveState=inactive "
                              "Result=success ExecMainStatus=0");
        // Any unit query gets not-found, and both units are still listed.
        QTest::newRow("never registered")
            << QByteArray("printf 'LoadState=not-found\\nActiveState=inactive\\n'\n")
            << QStringLiteral("systemd user unit org.varno.scan.timer: LoadState=not-found ActiveState=inactive\n"
                              "systemd user unit org.varno.scan.service: LoadState=not-found ActiveState=inactive");
        // A systemctl failure is joined onto one line: the "[exit 1]" form with its breaks turned
        // to spaces and no trailing newline.
        QTest::newRow("no user manager")
            << QByteArray("echo 'Failed to connect to bus: No medium found' >&2\nexit 1\n")
            << QStringLiteral("no varno agent registered with launchctl; the systemd user manager did not answer: "
                              "[exit 1] stdout: stderr: Failed to connect to bus: No medium found");
    }

    void agentSectionOnLinux()
    {
        QFETCH(QByteArray, systemctl);
        QFETCH(QString, section);
        // launchctl is made to fail at launch, so the section comes from systemctl alone.
        m_launchctl = std::make_unique<ToolPaths::Scoped>(QStringLiteral("/bin/launchctl"),
                                                          QStringLiteral("/nonexistent/launchctl"));
        m_systemctl = std::make_unique<ToolPaths::Scoped>(QStringLiteral("/usr/bin/systemctl"),
                                                          m_tools->write(QStringLiteral("systemctl"), systemctl));
        const QString report = DiagnosticsReport::gather(m_inputs);
        QVERIFY2(report.contains(QStringLiteral("=== LAUNCHCTL ===\n") + section
                                 + QStringLiteral("\n\n=== ENVIRONMENT ===")),
                 qPrintable(report));
    }

    // A database holding only two bare tables: the queries that need other tables fail, and the
    // others return nothing.
    void emptyQueryResultsAndFailingDatabase()
    {
        // A database with few of the engine's tables: those queries fail and say so.
        m_home->mkpath(QStringLiteral("Library/Application Support/VARNO"));
        QCOMPARE(sqlite(database(),
                        QStringLiteral("CREATE TABLE apps(bundle_id TEXT, latest_version TEXT, current_version TEXT);"
                                       "CREATE TABLE scan_metadata(key TEXT, value TEXT);")),
                 QByteArray());
        const QString report = DiagnosticsReport::gather(m_inputs);
        // An empty apps table counts 0 and does not fail.
        QVERIFY2(report.contains(QStringLiteral("  apps total: 0\n")), qPrintable(report));
        QVERIFY(report.contains(QStringLiteral("  scan_metadata last_scan: (empty)\n")));
        // No migrations table exists, so that query's sqlite3 error shows in the "[exit 1]" form.
        QVERIFY(report.contains(QStringLiteral("  migrations applied: [exit 1]\nstdout: \nstderr: ")));
        // The tables line shows sqlite3's own column layout, spaces included.
        QVERIFY(report.contains(QStringLiteral("  tables: apps           scan_metadata\n")));
    }

    // A FIFO where a file the report reads belongs: the report neither
    // blocks on it nor shows it as a file, and the log says so.
    void specialFilesWhereFilesBelong_data()
    {
        // Rows give where the FIFO goes under the home and the text that must show in its place.
        QTest::addColumn<QString>("at");
        QTest::addColumn<QString>("shown");
        QTest::newRow("scan log") << QStringLiteral("Library/Logs/VARNO/scan.err")
                                  << QStringLiteral("scan.err) ===\n(file does not exist)\n--- engine scan");
        QTest::newRow("engine's scan log")
            << QStringLiteral(".varno/logs/scan.err")
            << QStringLiteral("~/.varno/logs/scan.err) ---\n(file does not exist)\n\n=== LAUNCHCTL ===");
        QTest::newRow("installed version")
            << QStringLiteral(".varno/.cli_version") << QStringLiteral("~/.varno/.cli_version: (missing)\n");
    }

    void specialFilesWhereFilesBelong()
    {
        QFETCH(QString, at);
        QFETCH(QString, shown);
        const QString path = m_home->filePath(at);
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        // A FIFO, so opening it for reading would wait for a writer if the report did not check
        // the file's kind first.
        QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
        // Lets a report stuck in open() on the FIFO (what it must never be) go on, so the test ends.
        const auto unblock = qScopeGuard([&path] {
            // A nonblocking open for writing releases a reader stuck in open(). It fails when no
            // reader is waiting, so the descriptor is closed only when it is valid.
            const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0)
                ::close(fd);
        });
        VarnoTest::LogCapture log;
        QString report;
        try {
            // The async report is given 60 s, and a report still stuck then fails the test rather
            // than hanging it.
            report = VarnoTest::await(DiagnosticsReport::gatherAsync(m_inputs), 60s);
        } catch (const VarnoTest::AwaitTimeout &) {
            QFAIL("the report blocks on the FIFO");
        }
        QVERIFY2(report.contains(shown), qPrintable(report));
        // Exactly one log message names the FIFO's path; a second read or a missing warning both
        // fail.
        QCOMPARE(log.countStartingWith(QStringLiteral("support report: %1 can't be used: ").arg(path)), 1);
    }

    // The engine sleeps 0.5 s. The report runs off this thread only if a 20 ms timer here keeps
    // ticking meanwhile.
    void gatherAsyncDoesNotBlock()
    {
        // The whole report off the calling thread: timers here keep firing.
        QVERIFY(VarnoTest::writeFile(m_home->filePath(QStringLiteral(".varno/varno.py")),
                                     "import time\ntime.sleep(0.5)\nprint('[]')\n"));
        int ticks = 0;
        QTimer timer;
        connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
        timer.start(20);
        const QString report = VarnoTest::await(DiagnosticsReport::gatherAsync(m_inputs));
        QVERIFY(report.contains(QStringLiteral("Returned: 0 record(s)")));
        // 0.5 s leaves room for about 25 ticks, and more than 5 is enough to show the thread kept
        // serving its timers.
        QVERIFY(ticks > 5);
    }
};

// Each test here builds AppMetadata::Sources directly and checks the value chosen and its
// fallbacks.
class TestAppMetadata : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    // Every call writes the same path in the shared temporary folder, so a row that sets no plist
    // must leave developmentInfoPlist unset rather than reuse the file.
    QString devPlist(const QByteArray &body)
    {
        const QString path = m_dir.filePath(QStringLiteral("Sources/VARNO/Info.plist"));
        VarnoTest::writeFile(path, body);
        return path;
    }

private Q_SLOTS:
    // Rows give the bundle's info values, a development Info.plist body (empty for none), and the
    // version and build expected.
    void values_data()
    {
        QTest::addColumn<QVariantMap>("bundle");
        QTest::addColumn<QByteArray>("dev"); // empty: no development Info.plist
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("build");

        const QByteArray devValues = "<plist version=\"1.0\"><dict><key>CFBundleShortVersionString</key><string>1.4.0</string>"
                                     "<key>CFBundleVersion</key><string>77</string></dict></plist>";
        // Bundle values win over the development plist when they are real text.
        QTest::newRow("bundle values") << QVariantMap{{QStringLiteral("CFBundleShortVersionString"),
                                                       QStringLiteral("1.2.3")},
                                                      {QStringLiteral("CFBundleVersion"), QStringLiteral("45")}}
                                       << devValues << QStringLiteral("1.2.3") << QStringLiteral("45");
        // A "?" in the bundle is passed over; here both values come from the development plist.
        QTest::newRow("'?' falls to the development plist")
            << QVariantMap{{QStringLiteral("CFBundleShortVersionString"), QStringLiteral("?")}} << devValues
            << QStringLiteral("1.4.0") << QStringLiteral("77");
        QTest::newRow("empty falls through") << QVariantMap{{QStringLiteral("CFBundleShortVersionString"), QString()}}
                                             << devValues << QStringLiteral("1.4.0") << QStringLiteral("77");
        // The bundle's build is a number, not text, so the plist's 77 is used, and the version,
        // which the bundle lacks, comes from the plist too.
        QTest::newRow("not text falls through") << QVariantMap{{QStringLiteral("CFBundleVersion"), qint64(5)}}
                                                << devValues << QStringLiteral("1.4.0") << QStringLiteral("77");
        // A "?" read from the development plist is kept. The plist has no build, so the build
        // falls back to "30".
        QTest::newRow("'?' in the development plist counts")
            << QVariantMap{}
            << QByteArray(
                   "<plist version=\"1.0\"><dict><key>CFBundleShortVersionString</key><string>?</string></dict></plist>")
            << QStringLiteral("?") << QStringLiteral("30");
        // No usable value anywhere gives the fallback "0.9.14" and "30".
        QTest::newRow("nothing anywhere")
            << QVariantMap{{QStringLiteral("CFBundleShortVersionString"), QStringLiteral("?")}} << QByteArray()
            << QStringLiteral("0.9.14") << QStringLiteral("30");
        QTest::newRow("development plist not a plist")
            << QVariantMap{} << QByteArray("{ not a plist") << QStringLiteral("0.9.14") << QStringLiteral("30");
        // A plist whose top level is an array, not a dictionary, is ignored like a missing one.
        QTest::newRow("development plist not a dictionary")
            << QVariantMap{} << QByteArray("<plist version=\"1.0\"><array><string>1</string></array></plist>")
            << QStringLiteral("0.9.14") << QStringLiteral("30");
    }

    void values()
    {
        QFETCH(QVariantMap, bundle);
        QFETCH(QByteArray, dev);
        QFETCH(QString, version);
        QFETCH(QString, build);

        AppMetadata::Sources sources;
        sources.bundleInfo = bundle;
        // An empty body means no development plist, so the path stays unset.
        if (!dev.isEmpty())
            sources.developmentInfoPlist = devPlist(dev);
        QCOMPARE(AppMetadata::version(sources), version);
        QCOMPARE(AppMetadata::build(sources), build);
    }

    // The development plist's modification time comes first and the executable's second; with
    // neither there is no date.
    void installDate()
    {
        const QDateTime devTime(QDate(2026, 3, 4), QTime(12, 0), Qt::UTC);
        const QDateTime exeTime(QDate(2025, 11, 20), QTime(8, 0), Qt::UTC);
        const QString plist = devPlist("<plist version=\"1.0\"><dict/></plist>");
        const QString exe = m_dir.filePath(QStringLiteral("VARNO"));
        VarnoTest::writeFile(exe, "x");
        for (const auto &[path, time] : {std::pair{plist, devTime}, std::pair{exe, exeTime}}) {
            QFile file(path);
            // setFileTime acts on an open file, so each file is opened before its time is set.
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(time, QFileDevice::FileModificationTime));
        }

        AppMetadata::Sources sources;
        sources.developmentInfoPlist = plist;
        sources.executablePath = exe;
        // Dates come back in local time, so the expected time is converted the same way.
        QCOMPARE(AppMetadata::installDate(sources), std::optional(devTime.toLocalTime()));

        // With the plist gone, the executable's time is used.
        sources.developmentInfoPlist = m_dir.filePath(QStringLiteral("absent/Info.plist"));
        QCOMPARE(AppMetadata::installDate(sources), std::optional(exeTime.toLocalTime()));

        // A relative first argument is taken from the current folder.
        const QString saved = QDir::currentPath();
        QDir::setCurrent(m_dir.path());
        sources.executablePath = QStringLiteral("VARNO");
        const auto relative = AppMetadata::installDate(sources);
        // The folder is restored before QCOMPARE, which returns on failure and would otherwise
        // leave the rest of the run in the temporary folder.
        QDir::setCurrent(saved);
        QCOMPARE(relative, std::optional(exeTime.toLocalTime()));

        sources.executablePath = m_dir.filePath(QStringLiteral("gone"));
        // With no plist and no executable there is no date, and the label falls back to "updated
        // recently".
        QCOMPARE(AppMetadata::installDate(sources), std::nullopt);
        QCOMPARE(AppMetadata::installedDateLabel(sources), QStringLiteral("updated recently"));
    }

    // Rows give a locale name and the label expected for 4 March in that locale.
    void dateLabel_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("label");
        QTest::newRow("month first") << QStringLiteral("en_US") << QStringLiteral("Mar 4");
        QTest::newRow("day first") << QStringLiteral("en_GB") << QStringLiteral("4 Mar");
    }

    void dateLabel()
    {
        QFETCH(QString, locale);
        QFETCH(QString, label);
        // The year is left out of both labels; only the order of month and day changes with the
        // locale.
        const QDateTime date(QDate(2026, 3, 4), QTime(12, 0), Qt::LocalTime);
        QCOMPARE(AppMetadata::formatInstalledDate(date, QLocale(locale)), label);
    }
};

// These classes declare Q_OBJECT in this .cpp file, so the moc output is included at its end.
VARNO_TEST_CLASS(TestRunShell)
VARNO_TEST_CLASS(TestSupportReport)
VARNO_TEST_CLASS(TestAppMetadata)
#include "tst_report.moc"
