/*
 * Tests the platform layer: folders derived from the environment, property list parsing, bundle
 * lookups, appearance, log lines and the clock, the test harness itself, and text cut short for
 * display. Many tests change process-wide state such as environment variables, the working folder,
 * HOME, the bundle path override or the Appearance singleton. They undo it with scoped helpers
 * (TempHome, EnvScope, FakeTools, qScopeGuard) that restore on destruction, or with a cleanup()
 * slot that QtTest runs after each test function, so later tests start from the same state.
 */
#include "TestRegistry.h"
#include "TestScopes.h"
#include "TestSupport.h"

#include "base/Logging.h"
#include "platform/Appearance.h"
#include "platform/ApplicationIcons.h"
#include "platform/Clock.h"
#include "platform/LinuxServiceBackend.h"
#include "platform/MainBundle.h"
#include "platform/PlainText.h"
#include "platform/PropertyList.h"
#include "platform/ToolRunner.h"
#include "platform/UserDefaults.h"
#include "platform/VarnoPaths.h"

#include <QCryptographicHash>
#include <QDBusConnection>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QtConcurrent>

#include <qcoro/qcorotimer.h>

#include <functional>
#include <map>

using namespace std::chrono_literals;

// Checks VarnoPaths against a temporary HOME. The data-driven test also checks that Qt, the
// service backend and the settings file agree with each derived folder.
class TestPaths : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void followsHomeOfTheProcess()
    {
        // TempHome points HOME at a fresh folder for this scope, so every path below is compared
        // against that folder and not the real home.
        VarnoTest::TempHome home;
        QCOMPARE(VarnoPaths::home(), home.path());
        QCOMPARE(VarnoPaths::engineDir(), home.path() + QStringLiteral("/.varno"));
        QCOMPARE(VarnoPaths::engineScript(), home.path() + QStringLiteral("/.varno/varno.py"));
        QCOMPARE(VarnoPaths::appSupportDir(), home.path() + QStringLiteral("/Library/Application Support/VARNO"));
        QCOMPARE(VarnoPaths::logsDir(), home.path() + QStringLiteral("/Library/Logs/VARNO"));
        QCOMPARE(VarnoPaths::localBinDir(), home.path() + QStringLiteral("/.local/bin"));
    }

    // Every folder the app takes from its environment. An absolute value that
    // is valid UTF-8 is taken; an empty or relative one counts as unset, and
    // once the environment is settled Qt and the processes the app starts see
    // the same default; one that is not valid UTF-8 is refused with a message.
    // Whatever the value, the settings file, the autostart entry, the scan
    // units and their link, and this run's temporary files land in the folder
    // derived, never beside the home or in the working folder.
    void derivedFolders_data()
    {
        QTest::addColumn<QByteArray>("variable");
        QTest::addColumn<std::optional<QByteArray>>("value"); // "@": a folder beside the home
        QTest::addColumn<QString>("expected"); // "~": the home, "@": beside it; empty: none; "!": refused
        // Fallback for each variable when it is unset or its value is ignored. "~" is later
        // replaced by the sandbox home. The empty QString for XDG_RUNTIME_DIR means no folder is
        // derived, which matches value_or(QString()) in the comparison below.
        const std::pair<const char *, QString> defaults[] = {
            {"XDG_CONFIG_HOME", QStringLiteral("~/.config")},
            {"XDG_DATA_HOME", QStringLiteral("~/.local/share")},
            {"XDG_RUNTIME_DIR", QString()},
            {"TMPDIR", QStringLiteral("/tmp")},
        };
        // Seven rows per variable, named like "TMPDIR relative, up". The init-capture copies the
        // structured binding so the lambda can use it when called.
        for (const auto &[variable, fallback] : defaults) {
            const auto row = [variable = variable](const char *name) -> QTestData & {
                // The row gets its name and its variable column here; the caller streams the value
                // and expected columns after it.
                return QTest::addRow("%s %s", variable, name) << QByteArray(variable);
            };
            row("unset") << std::optional<QByteArray>() << fallback;
            row("empty") << std::optional<QByteArray>("") << fallback;
            // "@" becomes the sandbox path in derivedFolders(), so an absolute value still points
            // inside the sandbox.
            row("absolute") << std::optional<QByteArray>("@/elsewhere") << QStringLiteral("@/elsewhere");
            // Relative values are resolved against the sandbox, which becomes the working folder
            // during the test. If such a value were wrongly taken, its files would land in the
            // sandbox and the tree check at the end would catch them.
            row("relative") << std::optional<QByteArray>("folder") << fallback;
            row("relative, dotted") << std::optional<QByteArray>("./.folder") << fallback;
            row("relative, up") << std::optional<QByteArray>("../folder") << fallback;
            // The 0xFF byte makes the value invalid UTF-8. The expected "!" means
            // environmentProblem() must refuse it instead of falling back.
            row("not UTF-8") << std::optional<QByteArray>("@/j\xffrn") << QStringLiteral("!");
        }
        // "@/home" expands to the same folder that derivedFolders() creates as the home, so the
        // expected "~" compares equal after substitution.
        QTest::newRow("HOME absolute") << QByteArray("HOME") << std::optional<QByteArray>("@/home")
                                       << QStringLiteral("~");
        // Unlike the XDG variables and TMPDIR, HOME has no fallback: unset, empty, relative or
        // invalid UTF-8 values are all refused.
        QTest::newRow("HOME unset") << QByteArray("HOME") << std::optional<QByteArray>() << QStringLiteral("!");
        QTest::newRow("HOME empty") << QByteArray("HOME") << std::optional<QByteArray>("") << QStringLiteral("!");
        QTest::newRow("HOME relative") << QByteArray("HOME") << std::optional<QByteArray>("home") << QStringLiteral("!");
        QTest::newRow("HOME not UTF-8") << QByteArray("HOME") << std::optional<QByteArray>("@/j\xffrn")
                                        << QStringLiteral("!");
    }

    void derivedFolders()
    {
        QFETCH(QByteArray, variable);
        QFETCH(std::optional<QByteArray>, value);
        QFETCH(QString, expected);
        // The sandbox holds both the home and any "elsewhere" folder, so every file the code
        // writes can be found by scanning one tree.
        VarnoTest::TempHome sandbox;
        const QString home = sandbox.mkpath(QStringLiteral("home"));
        // Every variable under test is cleared first and restored when its scope ends, so only the
        // row's variable differs from the defaults. VARNO_SETTINGS_FILE is cleared so the settings
        // path comes from the config folder, as checked below.
        TestScopes::EnvScope settings("VARNO_SETTINGS_FILE", std::nullopt);
        TestScopes::EnvScope homeVariable("HOME", QFile::encodeName(home));
        TestScopes::EnvScope config("XDG_CONFIG_HOME", std::nullopt);
        TestScopes::EnvScope data("XDG_DATA_HOME", std::nullopt);
        TestScopes::EnvScope runtime("XDG_RUNTIME_DIR", std::nullopt);
        TestScopes::EnvScope temp("TMPDIR", std::nullopt);
        // The substitution runs before the variable is set, so the environment holds the absolute
        // sandbox path, not the "@" marker.
        if (value)
            value->replace('@', QFile::encodeName(sandbox.path()));
        // Declared last, so for HOME rows it overrides the HOME set above for the rest of this
        // scope.
        TestScopes::EnvScope tested(variable.constData(), value);
        // A relative value names a folder below the working folder.
        const QString working = QDir::currentPath();
        // The scope guard restores the working folder even when a QVERIFY below returns early.
        QVERIFY(QDir::setCurrent(sandbox.path()));
        const auto back = qScopeGuard([&working] { QDir::setCurrent(working); });

        // An engaged optional holds a message for the user. For the "!" rows the message must
        // start with the fixed prefix and name the variable, or say "home folder" for HOME.
        const std::optional<QString> problem = VarnoPaths::environmentProblem();
        if (expected == QStringLiteral("!")) {
            QVERIFY(problem);
            QVERIFY2(problem->startsWith(QStringLiteral("VARNO can't start: ")), qPrintable(*problem));
            QVERIFY2(problem->contains(variable == "HOME" ? QStringLiteral("home folder") : QString::fromLatin1(variable)),
                     qPrintable(*problem));
            // An unset or empty value has nothing to quote, so the quoted value is only checked
            // for non-empty values. It is decoded with the file-name codec, the same one used to
            // encode it.
            if (value && !value->isEmpty())
                QVERIFY2(problem->contains(QStringLiteral("\u201C%1\u201D").arg(QFile::decodeName(*value))),
                         qPrintable(*problem));
            // A refused environment derives no folders, so nothing after this point applies.
            return;
        }
        QVERIFY2(!problem, qPrintable(problem.value_or(QString())));
        // For example, "~/.config" becomes "<sandbox>/home/.config" and "@/elsewhere" becomes
        // "<sandbox>/elsewhere".
        expected.replace(QLatin1Char('~'), home).replace(QLatin1Char('@'), sandbox.path());
        // Maps each variable to the VarnoPaths getter it feeds. at() finds every variable the data
        // rows use.
        const std::map<QByteArray, std::function<std::optional<QString>()>> derived = {
            {"HOME", [] { return VarnoPaths::home(); }},
            {"XDG_CONFIG_HOME", [] { return VarnoPaths::configHome(); }},
            {"XDG_DATA_HOME", [] { return VarnoPaths::dataHome(); }},
            {"XDG_RUNTIME_DIR", [] { return VarnoPaths::runtimeDir(); }},
            {"TMPDIR", [] { return VarnoPaths::tempDir(); }},
        };
        QCOMPARE(derived.at(variable)().value_or(QString()), expected);
        // Application icons are looked for in the same data folder.
        QCOMPARE(DesktopEntryIcons().dataDirs().value(0), VarnoPaths::dataHome());

        // Qt, and what the app starts, see the same folders.
        const QStringList said = VarnoPaths::settleEnvironment();
        // A value that is set but does not start with '/' is ignored. For example, "" and
        // "./.folder" give one message from settleEnvironment() and leave the variable unset
        // afterwards. Absolute values give no message and stay set. Rows with invalid UTF-8 have
        // already returned.
        const bool ignored = value && !value->startsWith('/');
        QCOMPARE(said.size(), ignored ? 1 : 0);
        QCOMPARE(qEnvironmentVariableIsSet(variable.constData()), value.has_value() && !ignored);
        // Settling must not move the folder: the getter returns the same folder before and after.
        QCOMPARE(derived.at(variable)().value_or(QString()), expected);
        if (ignored)
            QVERIFY2(said.constFirst().startsWith(QString::fromLatin1(variable)), qPrintable(said.constFirst()));
        QCOMPARE(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation), VarnoPaths::configHome());
        QCOMPARE(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation), VarnoPaths::dataHome());
        // canonicalFilePath() is empty for a path that does not exist, so the temp folder is
        // created before QDir::tempPath() is compared with it.
        QDir().mkpath(VarnoPaths::tempDir());
        QCOMPARE(QDir::tempPath(), QFileInfo(VarnoPaths::tempDir()).canonicalFilePath());
        QCOMPARE(UserDefaults::filePath(), VarnoPaths::configHome() + QStringLiteral("/VARNO/org.varno.workshop.ini"));
        QCOMPARE(LinuxServiceBackend::systemdUserDir(), VarnoPaths::configHome() + QStringLiteral("/systemd/user"));
        QCOMPARE(LinuxServiceBackend::autostartDir(), VarnoPaths::configHome() + QStringLiteral("/autostart"));

        // Written where the folders are, and nowhere else.
        const QByteArrayList before = VarnoTest::treeBelow(sandbox.path());
        // The backend's systemctl is redirected to a script that exits 0, so registering services
        // runs no real service manager.
        VarnoTest::FakeTools tools;
        ToolPaths::Scoped systemctl(QStringLiteral("/usr/bin/systemctl"),
                                    tools.write(QStringLiteral("systemctl"), "exit 0\n"));
        TestScopes::BundleScope bundle(VarnoTest::stagedBundlePath());
        LinuxServiceBackend backend;
        // Registering a service writes the unit files and the timer link checked below. The
        // autostart folder is also expected to exist afterwards.
        backend.registerService(ServiceIdentity{ServiceIdentity::Kind::Agent, QStringLiteral("org.varno.scan.plist")});
        backend.registerService(ServiceIdentity{});
        QSettings written(UserDefaults::filePath(), QSettings::IniFormat);
        written.setValue(QStringLiteral("varno_onboarding_done"), true);
        written.sync();
        QCOMPARE(written.status(), QSettings::NoError);
        // QTemporaryDir creates its folder under QDir::tempPath(), so this shows where this run's
        // temporary files go.
        QTemporaryDir runFolder;
        QVERIFY(runFolder.isValid());
        QVERIFY(QFile::exists(VarnoPaths::configHome() + QStringLiteral("/autostart")));
        const QString units = VarnoPaths::configHome() + QStringLiteral("/systemd/user");
        // The link in timers.target.wants shows that the timer was enabled inside the derived
        // config folder.
        QVERIFY(QFileInfo(units + QStringLiteral("/timers.target.wants/org.varno.scan.timer")).isSymLink());
        QVERIFY(QFile::exists(UserDefaults::filePath()));
        QVERIFY(runFolder.path().startsWith(QFileInfo(VarnoPaths::tempDir()).canonicalFilePath() + QLatin1Char('/')));
        // The trailing '/' keeps a sibling such as "<sandbox>/home2" from passing as part of
        // "<sandbox>/home". Each path also gets '/' appended, so the folder itself matches.
        const QByteArray inHome = QFile::encodeName(home) + '/';
        const QByteArray inExpected = QFile::encodeName(expected) + '/';
        // Any path that is new since the snapshot must lie in the home or the folder expected for
        // this row. Anything written beside the home or in the working folder fails the test with
        // its path as the message.
        for (const QByteArray &path : VarnoTest::treeBelow(sandbox.path())) {
            if (!before.contains(path))
                QVERIFY2((path + '/').startsWith(inHome) || (path + '/').startsWith(inExpected), path.constData());
        }
    }

    // An explicit home override beats HOME. Passing nullopt removes it, and home() follows the
    // environment again.
    void overrideWinsAndCanBeLifted()
    {
        VarnoTest::TempHome home;
        VarnoPaths::setHomeOverride(QStringLiteral("/elsewhere"));
        QCOMPARE(VarnoPaths::logsDir(), QStringLiteral("/elsewhere/Library/Logs/VARNO"));
        VarnoPaths::setHomeOverride(std::nullopt);
        QCOMPARE(VarnoPaths::home(), home.path());
    }

    // Leaving the TempHome scope must put HOME back exactly, including its bytes, so one test's
    // home never leaks into the next.
    void tempHomeRestoresTheEnvironment()
    {
        const QByteArray before = qgetenv("HOME");
        {
            VarnoTest::TempHome inner;
            QVERIFY(qgetenv("HOME") != before);
            // The helper's idea of the settings file must match UserDefaults, or tests that read
            // the file through TempHome would look in the wrong place.
            QCOMPARE(UserDefaults::filePath(), inner.settingsFile());
        }
        QCOMPARE(qgetenv("HOME"), before);
    }

    // A value written through one UserDefaults::open() is read back through a second one, and the
    // file appears inside the temporary home.
    void userDefaultsStayInTheirOwnFile()
    {
        VarnoTest::TempHome home;
        UserDefaults::open()->setValue(QStringLiteral("varno_onboarding_done"), true);
        QVERIFY(QFile::exists(home.settingsFile()));
        QCOMPARE(UserDefaults::open()->value(QStringLiteral("varno_onboarding_done")).toBool(), true);
    }
};

// Checks the XML property list reader on every value type it supports and on malformed input.
class TestPropertyList : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void parsesEveryValueType()
    {
        // The <data> value spans two lines with indentation, so the base64 decoding must skip
        // whitespace to give the expected bytes.
        const QByteArray xml =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
            "<plist version=\"1.0\"><dict>\n"
            "  <key>Label</key><string>org.varno.scan</string>\n"
            "  <key>StartInterval</key><integer>3600</integer>\n"
            "  <key>Ratio</key><real>0.5</real>\n"
            "  <key>RunAtLoad</key><true/>\n"
            "  <key>KeepAlive</key><false/>\n"
            "  <key>When</key><date>2026-01-02T03:04:05Z</date>\n"
            "  <key>Blob</key><data>aGVs\n"
            "  bG8=</data>\n"
            "  <key>ProgramArguments</key><array><string>/usr/bin/python3</string><string>scan</string></array>\n"
            "  <key>Nested</key><dict><key>Escaped</key><string>a &amp; b</string></dict>\n"
            "</dict></plist>\n";
        const auto result = PropertyList::parse(xml);
        QVERIFY2(result.ok(), qPrintable(result.error));
        const QVariantMap map = result.value.toMap();
        QCOMPARE(map.value(QStringLiteral("Label")).toString(), QStringLiteral("org.varno.scan"));
        QCOMPARE(map.value(QStringLiteral("StartInterval")).toLongLong(), 3600);
        QCOMPARE(map.value(QStringLiteral("Ratio")).toDouble(), 0.5);
        // The type check makes sure <true/> gives a real bool, not text that only converts to
        // true.
        QCOMPARE(map.value(QStringLiteral("RunAtLoad")).typeId(), QMetaType::Bool);
        QCOMPARE(map.value(QStringLiteral("RunAtLoad")).toBool(), true);
        QCOMPARE(map.value(QStringLiteral("KeepAlive")).toBool(), false);
        // The <date> with a trailing Z must come back as a UTC QDateTime equal to the one built
        // here.
        QCOMPARE(map.value(QStringLiteral("When")).toDateTime(), QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC));
        QCOMPARE(map.value(QStringLiteral("Blob")).toByteArray(), QByteArray("hello"));
        QCOMPARE(map.value(QStringLiteral("ProgramArguments")).toList().size(), 2);
        // Entities inside nested dictionaries are unescaped too: "&amp;" becomes "&".
        QCOMPARE(map.value(QStringLiteral("Nested")).toMap().value(QStringLiteral("Escaped")).toString(),
                 QStringLiteral("a & b"));
    }

    void rejectsMalformedInput_data()
    {
        QTest::addColumn<QByteArray>("xml");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("not xml") << QByteArray("{\"CFBundleVersion\": \"30\"}");
        QTest::newRow("not a plist") << QByteArray("<html><body/></html>");
        QTest::newRow("unclosed") << QByteArray("<plist><dict><key>a</key><string>b</string>");
        QTest::newRow("key without value") << QByteArray("<plist><dict><key>a</key></dict></plist>");
        QTest::newRow("value without key") << QByteArray("<plist><dict><string>b</string></dict></plist>");
        QTest::newRow("bad integer") << QByteArray("<plist><integer>twelve</integer></plist>");
        QTest::newRow("bad date") << QByteArray("<plist><date>yesterday</date></plist>");
        QTest::newRow("bad data") << QByteArray("<plist><data>!!!</data></plist>");
        QTest::newRow("unknown element") << QByteArray("<plist><color>red</color></plist>");
        QTest::newRow("two top-level values") << QByteArray("<plist><true/><false/></plist>");
        QTest::newRow("element inside string") << QByteArray("<plist><string>a<b/></string></plist>");
        // 200 nested arrays make well-formed XML, yet the test expects the parser to refuse the
        // nesting depth.
        QByteArray deep = "<plist>";
        for (int i = 0; i < 200; ++i)
            deep += "<array>";
        for (int i = 0; i < 200; ++i)
            deep += "</array>";
        QTest::newRow("nested too deeply") << deep + "</plist>";
    }

    void rejectsMalformedInput()
    {
        QFETCH(QByteArray, xml);
        const auto result = PropertyList::parse(xml);
        // A failed parse must give both an invalid value and a non-empty error, never a partial
        // value.
        QVERIFY(!result.ok());
        QVERIFY(!result.value.isValid());
        QVERIFY(!result.error.isEmpty());
    }

    void missingFileIsAnError()
    {
        const auto result = PropertyList::parseFile(QStringLiteral("/nonexistent/Info.plist"));
        QVERIFY(!result.ok());
        // The error must name the file, so a log line shows which plist was missing.
        QVERIFY(result.error.contains(QStringLiteral("/nonexistent/Info.plist")));
    }
};

// Checks MainBundle lookups with and without a bundle path.
class TestMainBundle : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The path override is process-wide, so it is cleared after every test function.
    void cleanup() { MainBundle::setPathOverride(std::nullopt); }

    void bareExecutableHasAnEmptyBundle()
    {
        // Test programs are not staged inside VARNO.app.
        MainBundle::setPathOverride(std::nullopt);
        // With no bundle, every lookup gives an empty answer rather than an error.
        QVERIFY(!MainBundle::path());
        QVERIFY(MainBundle::infoDictionary().isEmpty());
        QVERIFY(!MainBundle::urlForResource(QStringLiteral("remediation_registry"), QStringLiteral("json")));
    }

    // Reads the bundle staged by the build. Resources are resolved under Contents/Resources.
    void readsTheStagedBundle()
    {
        MainBundle::setPathOverride(VarnoTest::stagedBundlePath());
        QCOMPARE(MainBundle::infoString(QStringLiteral("CFBundleShortVersionString")), QStringLiteral("0.9.14"));
        QCOMPARE(MainBundle::infoString(QStringLiteral("CFBundleVersion")), QStringLiteral("30"));
        QCOMPARE(MainBundle::infoString(QStringLiteral("CFBundleIdentifier")), QStringLiteral("org.varno.workshop"));
        // Only text values are returned as text.
        QVERIFY(!MainBundle::infoString(QStringLiteral("LSUIElement")));
        QVERIFY(!MainBundle::infoString(QStringLiteral("SUFeedURL")));
        const auto manifest = MainBundle::urlForResource(QStringLiteral("cli-manifest"), QStringLiteral("json"));
        QVERIFY(manifest);
        QVERIFY(manifest->startsWith(VarnoTest::stagedBundlePath() + QStringLiteral("/Contents/Resources/")));
    }

    // The website: Info.plist's own, without blanks around it, or the
    // product's where it names none or a blank one.
    void websiteAddress_data()
    {
        // Rows name the Info.plist entry and the website expected. Blank, empty or non-string
        // values fall back to the product's address.
        QTest::addColumn<QByteArray>("entry"); // inside <dict>, empty: none
        QTest::addColumn<QString>("website");
        QTest::newRow("none") << QByteArray() << QStringLiteral("https://varno.org");
        QTest::newRow("its own") << QByteArray("<key>VARNOWebsiteURL</key><string>https://example.org/app</string>")
                                 << QStringLiteral("https://example.org/app");
        QTest::newRow("blanks around") << QByteArray(
            "<key>VARNOWebsiteURL</key><string>  https://example.org/app \n</string>")
                                       << QStringLiteral("https://example.org/app");
        QTest::newRow("blank") << QByteArray("<key>VARNOWebsiteURL</key><string>   </string>")
                               << QStringLiteral("https://varno.org");
        QTest::newRow("empty") << QByteArray("<key>VARNOWebsiteURL</key><string></string>")
                               << QStringLiteral("https://varno.org");
        QTest::newRow("not text") << QByteArray("<key>VARNOWebsiteURL</key><integer>3</integer>")
                                  << QStringLiteral("https://varno.org");
    }

    void websiteAddress()
    {
        QFETCH(QByteArray, entry);
        QFETCH(QString, website);
        // A minimal bundle holding only Contents/Info.plist, with the row's entry inside its
        // dictionary.
        QTemporaryDir bundle;
        QVERIFY(VarnoTest::writeFile(bundle.filePath(QStringLiteral("Contents/Info.plist")),
                                     "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>" + entry
                                         + "</dict></plist>"));
        MainBundle::setPathOverride(bundle.path());
        QCOMPARE(MainBundle::websiteAddress(), website);
    }

    // An Info.plist that fails to parse acts like an empty one instead of failing each lookup.
    void damagedInfoPlistGivesAnEmptyDictionary()
    {
        QTemporaryDir bundle;
        QVERIFY(VarnoTest::writeFile(bundle.filePath(QStringLiteral("Contents/Info.plist")), "<plist><dict><key>"));
        MainBundle::setPathOverride(bundle.path());
        QVERIFY(MainBundle::infoDictionary().isEmpty());
        QVERIFY(!MainBundle::infoString(QStringLiteral("CFBundleVersion")));
    }

    void stagedManifestMatchesTheEngineFiles()
    {
        // The build writes one digest per file under cli/; each must match the
        // staged copy, and nothing under cli/ may be left out.
        const QString resources = VarnoTest::stagedBundlePath() + QStringLiteral("/Contents/Resources");
        const QJsonDocument doc = QJsonDocument::fromJson(
            VarnoTest::readFile(resources + QStringLiteral("/cli-manifest.json")));
        QVERIFY(doc.isObject());
        const QJsonObject files = doc.object().value(QStringLiteral("files")).toObject();
        const QDir cli(resources + QStringLiteral("/cli"));
        QStringList onDisk;
        // Hidden files and subfolders are included. Paths are made relative to cli/ so they match
        // the manifest's keys.
        QDirIterator it(cli.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            onDisk.append(cli.relativeFilePath(it.next()));
        onDisk.sort();
        QStringList listed = files.keys();
        listed.sort();
        // Comparing the sorted lists catches files missing from the manifest as well as entries
        // with no file behind them.
        QCOMPARE(listed, onDisk);
        for (const QString &rel : std::as_const(listed)) {
            // Lowercase hex SHA-256 of each staged file, compared with the manifest string read as
            // Latin-1 bytes.
            const QByteArray digest =
                QCryptographicHash::hash(VarnoTest::readFile(cli.filePath(rel)), QCryptographicHash::Sha256).toHex();
            QCOMPARE(files.value(rel).toString().toLatin1(), digest);
        }
    }
};

// Checks the Appearance singleton. Its override is cleared after every test function because the
// instance lives for the whole run.
class TestAppearance : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { Appearance::instance().setOverride(std::nullopt); }

    void parsesSchemeNames_data()
    {
        QTest::addColumn<QString>("text");
        // The scheme is coded as an int, so one column covers "no scheme" as well as both schemes.
        QTest::addColumn<int>("expected"); // -1 none, 0 light, 1 dark
        QTest::newRow("dark") << QStringLiteral("dark") << 1;
        QTest::newRow("Light, padded") << QStringLiteral("  Light ") << 0;
        QTest::newRow("empty") << QString() << -1;
        QTest::newRow("other") << QStringLiteral("auto") << -1;
    }

    void parsesSchemeNames()
    {
        QFETCH(QString, text);
        QFETCH(int, expected);
        // Names are matched without case and padding: "  Light " gives Light, while "auto" and
        // empty text give none.
        const auto scheme = Appearance::schemeFromText(text);
        if (expected < 0)
            QVERIFY(!scheme);
        else
            QCOMPARE(*scheme, expected == 1 ? Appearance::Scheme::Dark : Appearance::Scheme::Light);
    }

    // The first override is set before the spy exists, so the start state is Light whatever the
    // system scheme is. After that, each real switch emits changed once, and setting the same
    // scheme again emits nothing.
    void overrideSwitchesAndSignalsOnlyOnChange()
    {
        Appearance &appearance = Appearance::instance();
        appearance.setOverride(Appearance::Scheme::Light);
        QSignalSpy spy(&appearance, &Appearance::changed);
        appearance.setOverride(Appearance::Scheme::Dark);
        QVERIFY(appearance.isDark());
        QCOMPARE(spy.count(), 1);
        appearance.setOverride(Appearance::Scheme::Dark);
        QCOMPARE(spy.count(), 1);
        appearance.setOverride(Appearance::Scheme::Light);
        QVERIFY(!appearance.isDark());
        QCOMPARE(spy.count(), 2);
    }

    // The first toggle emits changed and the repeat does not. The last line restores the start
    // value so later tests see the same singleton state.
    void reduceMotionSignals()
    {
        Appearance &appearance = Appearance::instance();
        const bool before = appearance.reduceMotion();
        QSignalSpy spy(&appearance, &Appearance::changed);
        appearance.setReduceMotion(!before);
        appearance.setReduceMotion(!before);
        QCOMPARE(spy.count(), 1);
        appearance.setReduceMotion(before);
    }
};

class TestLoggingAndClock : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Debug and info lines carry only the prefix. Warnings and critical messages add "warning:"
    // and "error:" after it.
    void linesCarryThePrefix_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("expected");
        QTest::newRow("debug") << int(QtDebugMsg) << QStringLiteral("[VARNO] scan finished");
        QTest::newRow("info") << int(QtInfoMsg) << QStringLiteral("[VARNO] scan finished");
        QTest::newRow("warning") << int(QtWarningMsg) << QStringLiteral("[VARNO] warning: scan finished");
        QTest::newRow("critical") << int(QtCriticalMsg) << QStringLiteral("[VARNO] error: scan finished");
    }

    void linesCarryThePrefix()
    {
        QFETCH(int, type);
        QFETCH(QString, expected);
        QCOMPARE(VarnoLogging::formatLine(QtMsgType(type), QStringLiteral("scan finished")), expected);
    }

    // Inside the scope, Clock::now() returns the fixed time, and advance(90s) moves it by exactly
    // 90 seconds. After the scope, the clock is back within a minute of the real UTC time.
    void fixedClockIsUsedAndReleased()
    {
        const QDateTime fixed(QDate(2026, 3, 4), QTime(5, 6, 7), Qt::UTC);
        {
            VarnoTest::FixedClock clock(fixed);
            QCOMPARE(Clock::now(), fixed);
            clock.advance(90s);
            QCOMPARE(Clock::now(), fixed.addSecs(90));
        }
        QVERIFY(qAbs(Clock::now().secsTo(QDateTime::currentDateTimeUtc())) < 60);
    }
};

// The harness itself: awaiting tasks, fake tools.
class TestHarness : public QObject {
    Q_OBJECT

    static QCoro::Task<int> answerLater()
    {
        // The short sleep makes the result arrive through the event loop, so await() has to run
        // the loop instead of reading a finished task.
        co_await QCoro::sleepFor(10ms);
        co_return 42;
    }

    static QCoro::Task<int> failLater()
    {
        co_await QCoro::sleepFor(10ms);
        // The exception is thrown after the coroutine has resumed, so it must travel through the
        // task into await().
        throw std::runtime_error("engine said no");
    }

    // The flag is shared with the test. The task keeps running after await() gives up, and the
    // shared pointer keeps the flag alive until the task writes to it.
    static QCoro::Task<void> slow(std::shared_ptr<bool> finished)
    {
        co_await QCoro::sleepFor(300ms);
        *finished = true;
    }

private Q_SLOTS:
    void awaitsResultsAndErrors()
    {
        QCOMPARE(VarnoTest::await(answerLater()), 42);
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, VarnoTest::await(failLater()));
    }

    void awaitGivesUpAtTheTimeout()
    {
        auto finished = std::make_shared<bool>(false);
        // The 50 ms timeout ends the wait long before the 300 ms sleep, so AwaitTimeout is thrown
        // while the flag is still false.
        QVERIFY_THROWS_EXCEPTION(VarnoTest::AwaitTimeout, VarnoTest::await(slow(finished), 50ms));
        QVERIFY(!*finished);
        // The abandoned task goes on and frees itself when it ends.
        QVERIFY(VarnoTest::waitUntil([&] { return *finished; }));
    }

    // Tests run away from the desktop: the session bus of whoever runs them
    // (a developer's desktop session) is out of reach.
    void theCallersSessionBusIsOutOfReach() { QVERIFY(!QDBusConnection::sessionBus().isConnected()); }

    // The fake launchctl echoes its first argument and exits 3. The test checks that written tools
    // are executable and that both the output and the exit code reach the caller.
    void fakeToolsRun()
    {
        VarnoTest::FakeTools tools;
        const QString path = tools.write(QStringLiteral("launchctl"), "echo \"$1\"\nexit 3\n");
        QProcess process;
        process.start(path, {QStringLiteral("print")});
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.exitCode(), 3);
        QCOMPARE(process.readAllStandardOutput(), QByteArray("print\n"));
    }
};

// Checks PlainText cutting, which counts user-perceived characters, not code units, when
// shortening text for display.
class TestDisplayText : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void forDisplay_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("short: unchanged")
            << QStringLiteral("exit 2\ncask not found") << QStringLiteral("exit 2\ncask not found");
        // 400 characters pass unchanged, and longer text is cut to 400 characters followed by an
        // ellipsis.
        QTest::newRow("exactly the limit: unchanged") << QString(400, QLatin1Char('x')) << QString(400, QLatin1Char('x'));
        QTest::newRow("10 MiB on one line")
            << QString(10485760, QLatin1Char('e')) << QString(400, QLatin1Char('e')) + QStringLiteral("\u2026");
        // Eight short lines keep only the first six. The ellipsis follows the sixth line directly,
        // with no newline before it.
        QTest::newRow("the first lines only")
            << QStringLiteral("1\n2\n3\n4\n5\n6\n7\n8\n") << QStringLiteral("1\n2\n3\n4\n5\n6\u2026");
        // The first line alone passes the character limit, so the cut happens inside it and the
        // line limit never comes into play.
        QTest::newRow("200 long lines") << QStringList(200, QString(65536, QLatin1Char('l'))).join(QLatin1Char('\n'))
                                        << QString(400, QLatin1Char('l')) + QStringLiteral("\u2026");
        // 399 "a" plus an emoji: the emoji's surrogate pair counts as one character and makes 400,
        // so it is kept whole and the cut falls after it.
        QTest::newRow("never inside a surrogate pair") << QString(399, QLatin1Char('a'))
                + QStringLiteral("\U0001F600bbb") << QString(399, QLatin1Char('a')) + QStringLiteral("\U0001F600\u2026");
        // "e" followed by a combining accent is one character, so the accent stays with its letter
        // at the 400th position.
        QTest::newRow("never between a letter and its accent") << QString(399, QLatin1Char('a'))
                + QStringLiteral("e\u0301zzz") << QString(399, QLatin1Char('a')) + QStringLiteral("e\u0301\u2026");
        // 398 "a" are followed by spaces and blank lines. The blanks are dropped before the
        // marker, so the result ends with "a…".
        QTest::newRow("blanks before the marker go")
            << QString(398, QLatin1Char('a')) + QStringLiteral("  \n\nmore\n1\n2\n3")
            << QString(398, QLatin1Char('a')) + QStringLiteral("\u2026");
    }

    void forDisplay()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(PlainText::forDisplay(text), expected);
    }

    // Only a window of the text is read, widened while the answer could
    // still change: the cut is the same as over the whole text.
    void prefixCharacters_data()
    {
        // prefixCharacters returns the first count characters. Clusters and surrogate pairs are
        // counted whole, and text shorter than count is returned unchanged.
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("expected");
        // Asking for one character of 10 MiB must not read the whole string. The window keeps the
        // work small.
        QTest::newRow("10 MiB, one character") << QString(10485760, QLatin1Char('n')) << 1 << QStringLiteral("n");
        QTest::newRow("fewer characters than asked")
            << QStringLiteral("e\u0301t\u00e9") << 5 << QStringLiteral("e\u0301t\u00e9");
        // All 40 accents belong to the first character, so the window must widen until the cluster
        // ends, even though the accents reach well past it.
        QTest::newRow("accents past the first window stay with their letter")
            << QStringLiteral("a") + QString(40, QChar(0x0301)) + QStringLiteral("bc") << 1
            << QStringLiteral("a") + QString(40, QChar(0x0301));
        // Two characters are first looked for in 9 code units.
        QTest::newRow("a pair of surrogates across the window's end")
            << QStringLiteral("a") + QString(7, QChar(0x0301)) + QStringLiteral("\U0001F600xyz") << 2
            << QStringLiteral("a") + QString(7, QChar(0x0301)) + QStringLiteral("\U0001F600");
        // "ab" plus 8 accents: the first 9 code units hold "a", "b" and 7 accents. The 8th accent
        // falls right after the window and must still be kept with "b".
        QTest::newRow("an accent right after the window's end") << QStringLiteral("ab") + QString(8, QChar(0x0301))
                + QStringLiteral("x") << 2 << QStringLiteral("ab") + QString(8, QChar(0x0301));
        // Each snowman is one code unit and each emoji two. Six characters are 3 snowmen plus 3
        // emoji, 9 code units in all.
        QTest::newRow("pairs of surrogates, counted as characters")
            << QString(3, QChar(0x2603)) + QStringLiteral("\U0001F600\U0001F600\U0001F600\U0001F600tail") << 6
            << QString(3, QChar(0x2603)) + QStringLiteral("\U0001F600\U0001F600\U0001F600");
    }

    void prefixCharacters()
    {
        QFETCH(QString, text);
        QFETCH(int, count);
        QFETCH(QString, expected);
        QCOMPARE(PlainText::prefixCharacters(text, count), expected);
    }

    // Field text is limited to 256 characters. Longer text is cut and gets an ellipsis, like
    // display text.
    void forField_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("a name: unchanged") << QStringLiteral("Pocketloom") << QStringLiteral("Pocketloom");
        QTest::newRow("exactly the limit: unchanged") << QString(256, QLatin1Char('n')) << QString(256, QLatin1Char('n'));
        QTest::newRow("9 MiB name") << QString(9437184, QLatin1Char('n'))
                                    << QString(256, QLatin1Char('n')) + QStringLiteral("\u2026");
        // 300 clusters of "e" plus an accent make 600 code units. The result keeps 256 clusters
        // (512 code units) and the ellipsis.
        QTest::newRow("characters, not code units")
            << QString(300, QChar(0x00e9)).replace(QChar(0x00e9), QStringLiteral("e\u0301"))
            << QString(256, QChar(0x00e9)).replace(QChar(0x00e9), QStringLiteral("e\u0301")) + QStringLiteral("\u2026");
    }

    void forField()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(PlainText::forField(text), expected);
    }

    // One letter with 100,000 accents is a single character. The result must still be cut and end
    // with the ellipsis, within 4 × displayCharacters + 2 code units.
    void aVeryLongClusterIsStillBounded()
    {
        const QString zalgo = QStringLiteral("a") + QString(100000, QChar(0x0301));
        const QString shown = PlainText::forDisplay(zalgo);
        QVERIFY(shown.size() <= 4 * PlainText::displayCharacters + 2);
        QVERIFY(shown.endsWith(QStringLiteral("\u2026")));
    }
};

// Lists this file's test classes for the registry included at the top.
VARNO_TEST_CLASS(TestPaths)
VARNO_TEST_CLASS(TestPropertyList)
VARNO_TEST_CLASS(TestMainBundle)
VARNO_TEST_CLASS(TestAppearance)
VARNO_TEST_CLASS(TestLoggingAndClock)
VARNO_TEST_CLASS(TestHarness)
VARNO_TEST_CLASS(TestDisplayText)

#include "tst_platform.moc"
