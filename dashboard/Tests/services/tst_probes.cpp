/*
 * Tests the probes that run system tools, by putting shell scripts in place of the tools. Each
 * test writes fake tool bodies with FakeTools, then points the probe's fixed tool path at them
 * with ToolPaths::Scoped, or points PATH at them with EnvScope. It then compares the probe's
 * synchronous and asynchronous answers with the row's expectation. Rows cover tools that answer,
 * fail, hang, flood a pipe or are absent; deadlineFor keeps the short deadline for the hanging
 * rows only. Parsing tests feed text straight to the parse functions, and the full disk access
 * tests redirect the receipts folder, which cleanup restores after each row.
 */
#include "TestRegistry.h"
#include "TestScopes.h"
#include "TestSupport.h"

#include "platform/Clock.h"
#include "platform/ToolRunner.h"
#include "services/ESEProbe.h"
#include "services/MechanismProbe.h"
#include "services/OpenCoreProbe.h"
#include "services/SoftwareUpdateProbe.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

#include <initializer_list>

using namespace std::chrono_literals;

namespace {

// Fake tool bodies shared by the probe tables.
const QByteArray kHangs = "exec /bin/sleep 30\n";
// Writes more than a pipe holds before the answer comes last.
QByteArray floodThen(const QByteArray &lastLine, const char *stream = "")
{
    // Writes 3,000,000 'x' bytes to the chosen stream (an empty stream means standard output,
    // ">&2" standard error), then a newline, then lastLine on the same stream. A probe that waits
    // for exit without draining its pipes would stall the tool before the answer. lastLine sits
    // inside single quotes, so it must not contain one.
    return QByteArray("head -c 3000000 /dev/zero | tr '\\0' x ") + stream + "\necho\necho '" + lastLine + "' " + stream
        + "\n";
}

// A fake tool that hangs is given half a second, so a table shows the time-out without waiting long; every
// other one is given time to answer on a loaded machine (3 MB through a pipe under the sanitizers), so only
// the hanging rows race the clock.
double deadlineFor(std::initializer_list<QByteArray> bodies)
{
    // Returns 0.5 s if any body contains kHangs, otherwise 20 s. The "registry hangs" body ends
    // with kHangs's text, so that row also gets 0.5 s; an empty body for an absent tool does not
    // match.
    for (const QByteArray &body : bodies) {
        if (body.contains(kHangs))
            return 0.5;
    }
    return 20;
}

// The two fixed places the brew check looks before PATH; the tests map both to files in temporary
// folders.
const QString kBrewOpt = QStringLiteral("/opt/homebrew/bin/brew");
const QString kBrewLocal = QStringLiteral("/usr/local/bin/brew");

} // namespace

class TestMechanismProbe : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void brew_data()
    {
        // "none" writes no fake at all, so every place the probe looks is empty.
        QTest::addColumn<QString>("where"); // "opt", "local", "path", "none"
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("expected");

        QTest::newRow("at the first candidate")
            << QStringLiteral("opt") << QByteArray("echo 'Homebrew 4.2.0'\n") << QString();
        QTest::newRow("at the second candidate") << QStringLiteral("local") << QByteArray("exit 0\n") << QString();
        QTest::newRow("on PATH only") << QStringLiteral("path") << QByteArray("exit 0\n") << QString();
        QTest::newRow("exits 1") << QStringLiteral("opt") << QByteArray("echo broken >&2\nexit 1\n")
                                 << QStringLiteral("brew failed");
        QTest::newRow("never answers") << QStringLiteral("opt") << kHangs << QStringLiteral("brew failed");
        QTest::newRow("floods its output") << QStringLiteral("opt") << floodThen("done", ">&2") << QString();
        QTest::newRow("nowhere") << QStringLiteral("none") << QByteArray() << QStringLiteral("brew not found");
    }

    void brew()
    {
        QFETCH(QString, where);
        QFETCH(QByteArray, body);
        QFETCH(QString, expected);

        // Two folders keep the PATH copy apart from the candidate copies, so the "path" row has
        // brew only on PATH.
        VarnoTest::FakeTools candidates;
        VarnoTest::FakeTools onPath;
        const QString fake = where == QLatin1String("path") ? onPath.write(QStringLiteral("brew"), body)
            : where == QLatin1String("none")                ? QString()
                                                            : candidates.write(QStringLiteral("brew"), body);
        // A candidate the row does not use is mapped to a name in the folder that is never
        // written. The probe then finds nothing there instead of a real brew on the machine.
        ToolPaths::Scoped opt(kBrewOpt,
                              where == QLatin1String("opt") ? fake : candidates.filePath(QStringLiteral("absent-opt")));
        ToolPaths::Scoped local(kBrewLocal,
                                where == QLatin1String("local") ? fake
                                                                : candidates.filePath(QStringLiteral("absent-local")));
        // PATH holds only the onPath folder, which contains brew only in the "path" row.
        TestScopes::EnvScope path("PATH", QFile::encodeName(onPath.path()));

        // The rows show the result depends on exit status and time only. A version line and a bare
        // "exit 0" are both healthy, "exit 1" fails, and 3 MB on standard error still ends
        // healthy.
        const MechanismHealth health = MechanismProbe::checkBrew(0.5);
        const MechanismHealth expectedHealth = expected.isEmpty() ? MechanismHealth::healthy()
                                                                  : MechanismHealth::unavailable(expected);
        QCOMPARE(health, expectedHealth);
        QCOMPARE(VarnoTest::await(MechanismProbe::checkBrewAsync(0.5)), expectedHealth);
    }

    void mas_data()
    {
        // A null QString means PATH is unset: it becomes std::nullopt for EnvScope, unlike an
        // empty PATH.
        QTest::addColumn<QString>("pathValue"); // %1 = the folder with the fake mas
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("expected");

        // The script exits 9 for anything but "version" as first argument, so the healthy row also
        // checks how the probe calls mas. The leading "/nonexistent" piece checks that later PATH
        // pieces are searched.
        QTest::newRow("healthy") << QStringLiteral("/nonexistent:%1")
                                 << QByteArray("[ \"$1\" = version ] || exit 9\necho 1.8.6\n") << QString();
        QTest::newRow("exits 2") << QStringLiteral("%1") << QByteArray("exit 2\n") << QStringLiteral("mas failed");
        QTest::newRow("never answers") << QStringLiteral("%1") << kHangs << QStringLiteral("mas failed");
        QTest::newRow("not on PATH") << QStringLiteral("/nonexistent") << QByteArray("exit 0\n")
                                     << QStringLiteral("mas not found");
        // Empty pieces are not the current folder, which holds a mas here.
        QTest::newRow("empty PATH pieces")
            << QStringLiteral(":/nonexistent::") << QByteArray("exit 0\n") << QStringLiteral("mas not found");
        QTest::newRow("no PATH") << QString() << QByteArray("exit 0\n") << QStringLiteral("mas not found");
    }

    void mas()
    {
        QFETCH(QString, pathValue);
        QFETCH(QByteArray, body);
        QFETCH(QString, expected);

        VarnoTest::FakeTools tools;
        tools.write(QStringLiteral("mas"), body);
        const QString savedCwd = QDir::currentPath();
        // The current folder holds the fake mas, so reading an empty PATH piece as "." would find
        // it, and the "empty PATH pieces" row would fail.
        QDir::setCurrent(tools.path());
        TestScopes::EnvScope path("PATH",
                                  pathValue.isNull() ? std::nullopt
                                                     : std::optional(QFile::encodeName(pathValue.arg(tools.path()))));
        const MechanismHealth expectedHealth = expected.isEmpty() ? MechanismHealth::healthy()
                                                                  : MechanismHealth::unavailable(expected);
        const MechanismHealth health = MechanismProbe::checkMas(0.5);
        const MechanismHealth asyncHealth = VarnoTest::await(MechanismProbe::checkMasAsync(0.5));
        // Restored before the QCOMPAREs, which return early on failure and would otherwise leave
        // the process inside a temporary folder that FakeTools removes.
        QDir::setCurrent(savedCwd);
        QCOMPARE(health, expectedHealth);
        QCOMPARE(asyncHealth, expectedHealth);
    }

    void healthValues()
    {
        // A default-made value is unknown; unavailable values differ by detail, and unknown
        // differs even from unavailable with an empty detail.
        QVERIFY(MechanismHealth().isUnknown());
        QCOMPARE(MechanismHealth(), MechanismHealth::unknown());
        QVERIFY(MechanismHealth::unavailable(QStringLiteral("brew failed"))
                != MechanismHealth::unavailable(QStringLiteral("mas failed")));
        QVERIFY(MechanismHealth::unknown() != MechanismHealth::unavailable(QString()));
        QCOMPARE(MechanismHealth::unavailable(QStringLiteral("mas not found")).detail(), QStringLiteral("mas not found"));
    }
};

class TestSoftwareUpdateProbe : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void parse_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<qint64>("count");
        QTest::addColumn<QString>("headline");
        QTest::addColumn<std::optional<QString>>("detail");

        const QString ready = QStringLiteral("macOS update ready");
        // The sentence is matched in any case, as the next row shows, unlike the Label and Title
        // prefixes, which must match case exactly.
        QTest::newRow("nothing new") << QStringLiteral(
            "Software Update Tool\n\nFinding available software\nNo new software available.\n")
                                     << qint64(0) << QStringLiteral("macOS up to date") << std::optional<QString>();
        QTest::newRow("nothing new, other case") << QStringLiteral("no NEW software AVAILABLE") << qint64(0)
                                                 << QStringLiteral("macOS up to date") << std::optional<QString>();
        // A Label line and the Title line under it make one update, and the detail is the label
        // text.
        QTest::newRow("one update: label and title")
            << QStringLiteral(
                   "Software Update Tool\n\nFinding available software\n"
                   "Software Update found the following new or updated software:\n"
                   "* Label: macOS Sonoma 14.2-23C64\n"
                   "\tTitle: macOS Sonoma 14.2, Version: 14.2, Size: 1234567KiB, Recommended: YES, Action: restart, \n")
            << qint64(1) << ready << std::optional(QStringLiteral("macOS Sonoma 14.2-23C64"));
        // Two entries give a count of 2, and the detail is the first entry's label.
        QTest::newRow("two updates") << QStringLiteral(
            "* Label: Safari17.2-17.2\n\tTitle: Safari, Version: 17.2, Size: 1K,\n"
            "* Label: Command Line Tools-15.1\n\tTitle: Command Line Tools, Version: 15.1,\n")
                                     << qint64(2) << ready << std::optional(QStringLiteral("Safari17.2-17.2"));
        QTest::newRow("labels without titles")
            << QStringLiteral("Label: A\nLabel: B\n") << qint64(2) << ready << std::optional(QStringLiteral("A"));
        // A Title line alone counts as one update; its name is the text before the first comma,
        // with the blank after "Title:" dropped.
        QTest::newRow("title alone") << QStringLiteral("   Title: XProtect, Version: 2180,\n") << qint64(1) << ready
                                     << std::optional(QStringLiteral("XProtect"));
        // The detail is "Safari" with no trailing carriage return, and "\r\n" does not split one
        // line into two.
        QTest::newRow("carriage returns stay on the line")
            << QStringLiteral("* Label: Safari\r\n\tTitle: Safari, Version: 17.2\r\n") << qint64(1) << ready
            << std::optional(QStringLiteral("Safari"));
        // "Title:,," gives no detail at all, while "Title: ,," below gives an empty one.
        QTest::newRow("a kept line without a name")
            << QStringLiteral("Title:,,\n") << qint64(1) << ready << std::optional<QString>();
        QTest::newRow("a kept line with a blank name")
            << QStringLiteral("Title: ,,\n") << qint64(1) << ready << std::optional(QString());
        // A prefix is recognised only at the start of a line, after an optional "*" or blanks, so
        // this line counts as nothing. Output with neither updates nor the sentence is reported as
        // unavailable.
        QTest::newRow("prefix not at the start is ignored")
            << QStringLiteral("Recommended Title: x\n") << qint64(0) << QStringLiteral("macOS update check unavailable")
            << std::optional<QString>();
        QTest::newRow("lower-case prefix is ignored")
            << QStringLiteral("* label: x\n") << qint64(0) << QStringLiteral("macOS update check unavailable")
            << std::optional<QString>();
        QTest::newRow("empty") << QString() << qint64(0) << QStringLiteral("macOS update check unavailable")
                               << std::optional<QString>();
        // A listing with updates wins over the sentence.
        QTest::newRow("update and the sentence") << QStringLiteral("No new software available.\nLabel: B\n")
                                                 << qint64(1) << ready << std::optional(QStringLiteral("B"));
    }

    void parse()
    {
        QFETCH(QString, output);
        QFETCH(qint64, count);
        QFETCH(QString, headline);
        QFETCH(std::optional<QString>, detail);
        // The braced value is wrapped in parentheses because QCOMPARE is a macro, and the commas
        // inside the braces would otherwise split its arguments.
        QCOMPARE(SoftwareUpdateProbe::parse(output), (MacOSUpdateStatus{count, headline, detail}));
    }

    void check_data()
    {
        QTest::addColumn<QByteArray>("body"); // empty: the tool is absent
        QTest::addColumn<qint64>("count");
        QTest::addColumn<QString>("headline");

        const QString unavailable = QStringLiteral("macOS update check unavailable");
        QTest::newRow("up to date") << QByteArray("echo 'No new software available.'\n") << qint64(0)
                                    << QStringLiteral("macOS up to date");
        // The script exits 9 unless the first argument is "--list", so the row also checks the
        // probe's arguments.
        QTest::newRow("one update") << QByteArray(
            "[ \"$1\" = --list ] || exit 9\necho '* Label: Safari'\nprintf '\\tTitle: Safari, Version: 17\\n'\n")
                                    << qint64(1) << QStringLiteral("macOS update ready");
        // A non-zero exit makes the result unavailable even though a label was printed before it.
        QTest::newRow("non-zero exit") << QByteArray("echo '* Label: Safari'\nexit 1\n") << qint64(0) << unavailable;
        QTest::newRow("only error output") << QByteArray("echo 'No network' >&2\n") << qint64(0) << unavailable;
        // With a zero exit, text on standard error does not spoil the listing on standard output.
        QTest::newRow("error output beside a listing")
            << QByteArray("echo 'warning' >&2\necho 'No new software available.'\n") << qint64(0)
            << QStringLiteral("macOS up to date");
        QTest::newRow("never answers") << kHangs << qint64(0) << unavailable;
        QTest::newRow("large output, answer last")
            << floodThen("* Label: Big") << qint64(1) << QStringLiteral("macOS update ready");
        QTest::newRow("absent") << QByteArray() << qint64(0) << unavailable;
    }

    void check()
    {
        QFETCH(QByteArray, body);
        QFETCH(qint64, count);
        QFETCH(QString, headline);

        VarnoTest::FakeTools tools;
        const QString tool = body.isEmpty() ? tools.filePath(QStringLiteral("absent"))
                                            : tools.write(QStringLiteral("softwareupdate"), body);
        ToolPaths::Scoped path(QStringLiteral("/usr/sbin/softwareupdate"), tool);
        const double seconds = deadlineFor({body});
        // The await limit of 60 s sits well above the tool deadline, so only the probe's own
        // deadline decides a hanging row.
        const MacOSUpdateStatus status = VarnoTest::await(SoftwareUpdateProbe::check(seconds), 60s);
        QCOMPARE(status.availableCount, count);
        QCOMPARE(status.headline, headline);
        // The blocking runCheck must give the same status as the asynchronous check.
        QCOMPARE(SoftwareUpdateProbe::runCheck(seconds), status);
    }

    // On this system the tool does not exist: the probe says it can't check.
    void realToolIsAbsentHere()
    {
        if (QFileInfo::exists(SoftwareUpdateProbe::toolPath))
            QSKIP("this system has softwareupdate");
        QCOMPARE(VarnoTest::await(SoftwareUpdateProbe::check(10)), MacOSUpdateStatus::unavailable());
    }

    // The probe refreshes every few minutes for as long as the app runs: with
    // its tool absent, refreshing keeps no descriptor open.
    void refreshingWithoutTheToolKeepsNoDescriptor()
    {
        VarnoTest::FakeTools tools;
        ToolPaths::Scoped path(SoftwareUpdateProbe::toolPath, tools.filePath(QStringLiteral("absent")));
        // These first runs come before the count, so anything opened once on the first run is
        // already in "before".
        QCOMPARE(VarnoTest::await(SoftwareUpdateProbe::check(10)), MacOSUpdateStatus::unavailable());
        QCOMPARE(SoftwareUpdateProbe::runCheck(10), MacOSUpdateStatus::unavailable());
        const int before = VarnoTest::openDescriptorCount();
        const QString was = VarnoTest::openDescriptors();
        for (int i = 0; i < 10; ++i) {
            QCOMPARE(VarnoTest::await(SoftwareUpdateProbe::check(10)), MacOSUpdateStatus::unavailable());
            QCOMPARE(SoftwareUpdateProbe::runCheck(10), MacOSUpdateStatus::unavailable());
        }
        const int after = VarnoTest::openDescriptorCount();
        // Passes if the count did not grow over twenty runs. The message lists both sets of
        // descriptors, to show which one stayed open.
        QVERIFY2(after <= before,
                 qPrintable(QStringLiteral("%1 descriptors open before, %2 after\nbefore:\n%3\nafter:\n%4")
                                .arg(before)
                                .arg(after)
                                .arg(was, VarnoTest::openDescriptors())));
    }
};

class TestOpenCoreProbe : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void detect_data()
    {
        // ioregRuns says whether the probe is expected to start ioreg at all.
        QTest::addColumn<QByteArray>("nvram"); // empty: absent
        QTest::addColumn<QByteArray>("ioreg");
        QTest::addColumn<bool>("detected");
        QTest::addColumn<bool>("ioregRuns");

        const QByteArray plainNvram = "echo 'boot-args\t-v'\n";
        // A match in nvram's output settles the answer, so ioreg is never started (ioregRuns is
        // false).
        QTest::newRow("nvram, any case") << QByteArray(
            "printf '4D1FDA02-38C7-4A6A-9CC6-4BCCA8B30102:opencore-version\\tREL-090\\n'\n")
                                         << QByteArray("echo OpenCore") << true << false;
        QTest::newRow("nvram mixed case") << QByteArray("echo OpEnCoRe\n") << QByteArray() << true << false;
        // nvram's standard error is searched too, and its exit status of 1 does not stop the
        // match.
        QTest::newRow("nvram error text is searched")
            << QByteArray("echo 'nvram: OpenCore variable read failed' >&2\nexit 1\n") << QByteArray("echo nothing\n")
            << true << false;
        QTest::newRow("found in the registry")
            << plainNvram << QByteArray("echo '| \"OpenCore\" = <00>'\n") << true << true;
        QTest::newRow("registry error output") << plainNvram << QByteArray("echo opencore >&2\n") << true << true;
        QTest::newRow("neither") << plainNvram << QByteArray("echo 'IOPlatformExpertDevice'\n") << false << true;
        // When nvram hangs past the 0.5 s deadline, the probe still goes on to ioreg and finds the
        // match there.
        QTest::newRow("nvram hangs") << kHangs << QByteArray("echo OpenCore\n") << true << true;
        // This ioreg prints the match and then hangs, and the result is false. Output of a tool
        // that ran out of time is not used.
        QTest::newRow("registry hangs") << plainNvram << QByteArray("echo OpenCore\nexec /bin/sleep 30\n") << false
                                        << true;
        QTest::newRow("registry larger than a pipe") << plainNvram << floodThen("\"OpenCore\" = <01>") << true << true;
        QTest::newRow("both absent") << QByteArray() << QByteArray() << false << false;
        // An invalid UTF-8 byte in the output makes the probe report false even though the word is
        // present.
        QTest::newRow("registry not UTF-8") << plainNvram << QByteArray("printf 'OpenCore \\377\\n'\n") << false << true;
    }

    void detect()
    {
        QFETCH(QByteArray, nvram);
        QFETCH(QByteArray, ioreg);
        QFETCH(bool, detected);
        QFETCH(bool, ioregRuns);

        VarnoTest::FakeTools tools;
        // The fake ioreg first touches this file, so the test can tell whether the probe started
        // it.
        const QString ranMarker = tools.filePath(QStringLiteral("ioreg-ran"));
        const QString nvramPath = nvram.isEmpty() ? tools.filePath(QStringLiteral("absent-nvram"))
                                                  : tools.write(QStringLiteral("nvram"), nvram);
        const QString ioregPath = ioreg.isEmpty()
            ? tools.filePath(QStringLiteral("absent-ioreg"))
            : tools.write(QStringLiteral("ioreg"), "touch '" + QFile::encodeName(ranMarker) + "'\n" + ioreg);
        ToolPaths::Scoped nvramScope(OpenCoreProbe::nvramPath, nvramPath);
        ToolPaths::Scoped ioregScope(OpenCoreProbe::ioregPath, ioregPath);

        const double seconds = deadlineFor({nvram, ioreg});
        QCOMPARE(OpenCoreProbe::detect(seconds), detected);
        // The marker should exist only when ioreg was expected to run and a fake for it was
        // written.
        QCOMPARE(QFileInfo::exists(ranMarker), ioregRuns && !ioreg.isEmpty());
        // Removed so that the file left by the synchronous run does not linger; the asynchronous
        // run's marker is not checked.
        QFile::remove(ranMarker);
        QCOMPARE(VarnoTest::await(OpenCoreProbe::detectAsync(seconds), 60s), detected);
    }

    void realToolsAreAbsentHere()
    {
        if (QFileInfo::exists(OpenCoreProbe::nvramPath) || QFileInfo::exists(OpenCoreProbe::ioregPath))
            QSKIP("this system has nvram or ioreg");
        QVERIFY(!OpenCoreProbe::detect(2));
    }
};

class TestESEProbe : public QObject {
    Q_OBJECT

private:
    static ESE ese(const QString &bundleId, const QString &teamId, const QString &name, const QString &version,
                   const QString &state, ESE::Category category)
    {
        return ESE{bundleId, teamId, name, version, state, category};
    }

private Q_SLOTS:
    void parse_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QList<ESE>>("expected");

        // The header line yields no entry, as the "only the header" row shows; lines starting
        // "---" name the section the rows below belong to.
        const QString header = QStringLiteral("enabled\tactive\tteamID\tbundleID (version)\tname\t[state]\n");
        const QString littleSnitchRow = QStringLiteral(
            "*\t*\tMLZF7K7B5R\tat.obdev.littlesnitch.networkextension (5.5.3/6233)\tLittle Snitch Network Extension\t[activated enabled]\n");
        const ESE littleSnitch = ese(QStringLiteral("at.obdev.littlesnitch.networkextension"),
                                     QStringLiteral("MLZF7K7B5R"), QStringLiteral("Little Snitch Network Extension"),
                                     QStringLiteral("5.5.3/6233"), QStringLiteral("activated enabled"),
                                     ESE::Category::networkFilter);

        QTest::newRow("network extension section")
            << QStringLiteral("1 extension(s)\n--- com.apple.system_extension.network_extension\n") + header
                + littleSnitchRow
            << QList<ESE>{littleSnitch};
        // A bundle id the probe knows decides the category, even inside the driver section.
        QTest::newRow("bundle list beats the driver section")
            << QStringLiteral("--- com.apple.system_extension.driver_extension\n") + header
                + QStringLiteral(
                    "*\t*\tX9E956P446\tcom.crowdstrike.falcon.Agent (7.10/18605)\tFalcon Sensor\t[activated enabled]\n")
            << QList<ESE>{ese(QStringLiteral("com.crowdstrike.falcon.Agent"), QStringLiteral("X9E956P446"),
                              QStringLiteral("Falcon Sensor"), QStringLiteral("7.10/18605"),
                              QStringLiteral("activated enabled"), ESE::Category::endpointSecurity)};
        // The driver row begins with an empty cell, and the category follows the section each row
        // is under.
        QTest::newRow("driver and endpoint sections")
            << QStringLiteral("--- com.apple.system_extension.driver_extension\n")
                + QStringLiteral("\t*\tABCDE12345\tcom.vendor.driver (1.0)\tVendor Driver\t[activated waiting for user]\n")
                + QStringLiteral("--- com.apple.system_extension.endpoint_security\n")
                + QStringLiteral("*\t*\tQWERTY1234\tcom.example.guard (2.1)\tGuard\t[activated enabled]\n")
            << QList<ESE>{ese(QStringLiteral("com.vendor.driver"), QStringLiteral("ABCDE12345"),
                              QStringLiteral("Vendor Driver"), QStringLiteral("1.0"),
                              QStringLiteral("activated waiting for user"), ESE::Category::driverExtension),
                          ese(QStringLiteral("com.example.guard"), QStringLiteral("QWERTY1234"),
                              QStringLiteral("Guard"), QStringLiteral("2.1"), QStringLiteral("activated enabled"),
                              ESE::Category::endpointSecurity)};
        // With no section and an unknown bundle id the category is unknown. The version is empty
        // when the id has no parentheses, and the doubled brackets around the state are both
        // stripped.
        QTest::newRow("no section, no known id")
            << QStringLiteral("*\t*\tABCDE12345\tcom.vendor.thing\tThing\t[[enabled]]\n")
            << QList<ESE>{ese(QStringLiteral("com.vendor.thing"), QStringLiteral("ABCDE12345"), QStringLiteral("Thing"),
                              QString(), QStringLiteral("enabled"), ESE::Category::unknown)};
        // With only three cells after the markers the state is empty; the category still comes
        // from the known bundle id.
        QTest::newRow("three cells after the markers: no state")
            << QStringLiteral("*\t*\tABCDE12345\tcom.objective-see.lulu.extension (2.6.1)\tLuLu\n")
            << QList<ESE>{ese(QStringLiteral("com.objective-see.lulu.extension"), QStringLiteral("ABCDE12345"),
                              QStringLiteral("LuLu"), QStringLiteral("2.6.1"), QString(), ESE::Category::networkFilter)};
        // A single "*" marker is enough to parse the row, and the version keeps the blanks inside
        // its parentheses.
        QTest::newRow("version keeps its blanks")
            << QStringLiteral("*\tABCDE12345\tcom.x.y ( 1.0 )\tY\t[on]\n")
            << QList<ESE>{ese(QStringLiteral("com.x.y"), QStringLiteral("ABCDE12345"), QStringLiteral("Y"),
                              QStringLiteral(" 1.0 "), QStringLiteral("on"), ESE::Category::unknown)};
        QTest::newRow("team id '-' is skipped")
            << QStringLiteral("*\t*\t-\tcom.apple.thing (1)\tThing\t[on]\n") << QList<ESE>{};
        // Nine characters are rejected, while the ten-character ids in the other rows are kept.
        QTest::newRow("team id of 9 is skipped")
            << QStringLiteral("*\t*\tABCDE1234\tcom.x (1)\tX\t[on]\n") << QList<ESE>{};
        QTest::newRow("team id with a dot is skipped")
            << QStringLiteral("*\t*\tABCDE.1234\tcom.x (1)\tX\t[on]\n") << QList<ESE>{};
        QTest::newRow("too few cells") << QStringLiteral("*\tABCDE12345\tcom.x (1)\n") << QList<ESE>{};
        QTest::newRow("only the header") << header << QList<ESE>{};
        QTest::newRow("empty") << QString() << QList<ESE>{};
        QTest::newRow("garbage") << QStringLiteral("\x01\x02 \t\t\t\n---\n\t*\t*\t*\t*\n") << QList<ESE>{};
    }

    void parse()
    {
        QFETCH(QString, output);
        QFETCH(QList<ESE>, expected);
        // The whole list is compared, so order and every field of each entry must match.
        QCOMPARE(ESEProbe::parse(output), expected);
    }

    void probeRemembersItsLastRun()
    {
        // The fixed clock lets lastRun be compared exactly with the time the probe records.
        VarnoTest::FixedClock clock(QDateTime(QDate(2026, 3, 4), QTime(10, 0), Qt::UTC));
        VarnoTest::FakeTools tools;
        // The script exits 9 unless called with "list", and its warning on standard error does not
        // stop the row from being read.
        ToolPaths::Scoped tool(ESEProbe::toolPath,
                               tools.write(QStringLiteral("systemextensionsctl"),
                                           "[ \"$1\" = list ] || exit 9\n"
                                           "echo '--- com.apple.system_extension.network_extension'\n"
                                           "printf '*\\t*\\tMLZF7K7B5R\\tat.obdev.littlesnitch.networkextension (5.5.3)\\tLS\\t[activated enabled]\\n'\n"
                                           "echo 'some warning' >&2\n"));
        const QList<ESE> found = VarnoTest::await(ESEProbe::probe());
        QCOMPARE(found.size(), 1);
        QCOMPARE(found.first().category, ESE::Category::networkFilter);
        QCOMPARE(ESEProbe::lastResult(), found);
        QCOMPARE(ESEProbe::lastRun(), std::optional(clock.now()));
    }

    void failingToolsYieldNothing_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("absent") << QByteArray();
        QTest::newRow("never answers") << kHangs;
        QTest::newRow("only error output") << QByteArray("echo 'not permitted' >&2\nexit 1\n");
        QTest::newRow("a flood of something else") << floodThen("no rows here");
    }

    void failingToolsYieldNothing()
    {
        QFETCH(QByteArray, body);
        VarnoTest::FakeTools tools;
        const QString tool = body.isEmpty() ? tools.filePath(QStringLiteral("absent"))
                                            : tools.write(QStringLiteral("systemextensionsctl"), body);
        ToolPaths::Scoped path(ESEProbe::toolPath, tool);
        // The shorter timeout is global, so it is restored before any QVERIFY can return early and
        // leave it set for later tests.
        const auto savedTimeout = ESEProbe::toolTimeout();
        ESEProbe::setToolTimeout(500ms);
        const QList<ESE> found = VarnoTest::await(ESEProbe::probe(), 20s);
        ESEProbe::setToolTimeout(savedTimeout);
        QVERIFY(found.isEmpty());
        QVERIFY(ESEProbe::lastResult().isEmpty());
        // A failed run still records when it happened, while its result is empty.
        QVERIFY(ESEProbe::lastRun().has_value());
    }

    void codableKeys()
    {
        const ESE value = ese(QStringLiteral("com.x"), QStringLiteral("ABCDE12345"), QStringLiteral("X"),
                              QStringLiteral("1"), QStringLiteral("on"), ESE::Category::endpointSecurity);
        const QJsonObject json = value.toJson();
        // QJsonObject keeps its keys sorted, which is why the compact text lists them
        // alphabetically.
        QCOMPARE(QJsonDocument(json).toJson(QJsonDocument::Compact),
                 QByteArray("{\"bundleId\":\"com.x\",\"category\":\"endpointSecurity\",\"name\":\"X\",\"state\":\"on\","
                            "\"teamId\":\"ABCDE12345\",\"version\":\"1\"}"));
        // The JSON round trip gives back an equal value. A category name the type does not know,
        // or a missing field, makes fromJson return nothing.
        QCOMPARE(ESE::fromJson(json), std::optional(value));
        QJsonObject bad = json;
        bad.insert(QStringLiteral("category"), QStringLiteral("firewall"));
        QVERIFY(!ESE::fromJson(bad));
        bad = json;
        bad.remove(QStringLiteral("state"));
        QVERIFY(!ESE::fromJson(bad));
    }
};

class TestFullDiskAccess : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Drops the override after each row, so later tests see the real receipts path.
    void cleanup() { TCCStatus::setReceiptsPathOverrideForTesting(std::nullopt); }

    void answers_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("granted");
        QTest::addColumn<bool>("exists");
        // A folder that cannot be found counts as access granted, as the real-folder test below
        // also expects.
        QTest::newRow("folder absent") << QStringLiteral("absent") << true << false;
        QTest::newRow("folder with entries") << QStringLiteral("entries") << true << true;
        QTest::newRow("empty folder") << QStringLiteral("empty") << false << true;
        QTest::newRow("not a folder") << QStringLiteral("file") << false << true;
        // A dangling link counts as existing, so existence is judged on the path itself, not on
        // what it points to.
        QTest::newRow("link to nowhere") << QStringLiteral("dangling") << false << true;
    }

    void answers()
    {
        QFETCH(QString, kind);
        QFETCH(bool, granted);
        QFETCH(bool, exists);
        QTemporaryDir dir;
        const QString receipts = dir.filePath(QStringLiteral("receipts"));
        if (kind == QLatin1String("entries"))
            VarnoTest::writeFile(receipts + QStringLiteral("/com.apple.pkg.X.bom"), "x");
        else if (kind == QLatin1String("empty"))
            QDir().mkpath(receipts);
        else if (kind == QLatin1String("file"))
            VarnoTest::writeFile(receipts, "x");
        else if (kind == QLatin1String("dangling"))
            QVERIFY(QFile::link(dir.filePath(QStringLiteral("gone")), receipts));
        // Set only after the folder, file or link is in place, so the probe's checks see the
        // finished state.
        TCCStatus::setReceiptsPathOverrideForTesting(receipts);
        QCOMPARE(TCCStatus::hasFullDiskAccess(), granted);
        QCOMPARE(TCCStatus::receiptsFolderExists(), exists);
    }

    void realFolderIsAbsentHere()
    {
        if (QFileInfo::exists(QStringLiteral("/private/var/db/receipts")))
            QSKIP("this system has the receipts folder");
        // The default path, read after the absent check above, so on this system the probe must
        // report access granted and the folder missing.
        QCOMPARE(TCCStatus::receiptsPath(), QStringLiteral("/private/var/db/receipts"));
        QVERIFY(TCCStatus::hasFullDiskAccess());
        QVERIFY(!TCCStatus::receiptsFolderExists());
    }
};

VARNO_TEST_CLASS(TestMechanismProbe)
VARNO_TEST_CLASS(TestSoftwareUpdateProbe)
VARNO_TEST_CLASS(TestOpenCoreProbe)
VARNO_TEST_CLASS(TestESEProbe)
VARNO_TEST_CLASS(TestFullDiskAccess)
#include "tst_probes.moc"
