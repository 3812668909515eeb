/*
 * Checks how running applications are found and how the desktop workspace opens things.
 * TestRunningApplications makes fake .app bundles in a temporary folder, whose executable is a
 * copy of /bin/sh running a script. It starts them with QProcess and checks that
 * ProcRunningApplications finds them by bundle identifier, install path or real executable. It
 * also checks that termination is a polite request and that a reused pid is a different process,
 * and that FakeRunningApplications answers as it was scripted. TestWorkspace checks
 * DesktopWorkspace's handling of System Settings links and malformed URLs, the rules for which
 * executable a bundle may start, RecordingWorkspace's call log, and which window activation
 * raises.
 */
#include "TestRegistry.h"
#include "TestScopes.h"
#include "TestSupport.h"

#include "platform/RunningApplications.h"
#include "platform/Workspace.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

using namespace std::chrono_literals;

namespace {

// A folder <name>.app with Contents/MacOS/<name> = a copy of /bin/sh, and an
// Info.plist naming it when an identifier is given.
QString makeAppBundle(const QString &parent, const QString &name, const std::optional<QString> &bundleIdentifier)
{
    // A bundle made without an identifier gets no Info.plist at all. One made with an identifier
    // gets a plist naming both that identifier and the executable.
    const QString bundle = parent + QLatin1Char('/') + name + QStringLiteral(".app");
    const QString executable = bundle + QStringLiteral("/Contents/MacOS/") + name;
    QDir().mkpath(QFileInfo(executable).absolutePath());
    // A copy of the shell lets the running process's executable sit inside the bundle while it
    // runs any script given with -c.
    QFile::copy(QStringLiteral("/bin/sh"), executable);
    // Owner read, write and execute permissions make the copy runnable.
    QFile::setPermissions(executable, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    if (bundleIdentifier)
        VarnoTest::writeFile(bundle + QStringLiteral("/Contents/Info.plist"),
                             "<plist version=\"1.0\"><dict><key>CFBundleIdentifier</key><string>"
                                 + bundleIdentifier->toUtf8() + "</string><key>CFBundleExecutable</key><string>"
                                 + name.toUtf8() + "</string></dict></plist>");
    // The path returned is the bundle folder, not its executable.
    return bundle;
}

// Starts `program` with a shell script and waits until it runs.
std::unique_ptr<QProcess> startApp(const QString &program, const QString &script)
{
    // The program is started as a shell, with -c and the script. The call waits up to 10s for the
    // start, and the process is returned either way.
    auto process = std::make_unique<QProcess>();
    process->start(program, {QStringLiteral("-c"), script});
    process->waitForStarted(10000);
    return process;
}

} // namespace

class TestRunningApplications : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Every process a test starts is kept here, so that cleanup() can end it even when a check
    // fails part-way.
    std::vector<std::unique_ptr<QProcess>> m_processes;

private Q_SLOTS:
    // QTest runs this after each test function. Each process is killed and given up to 5s to end,
    // so no "sleep 30" outlives its test.
    void cleanup()
    {
        for (auto &process : m_processes) {
            process->kill();
            process->waitForFinished(5000);
        }
        m_processes.clear();
    }

    void findsInstancesByTheirBundle()
    {
        const QString bundle = makeAppBundle(m_dir.path(), QStringLiteral("Foo"), QStringLiteral("org.example.foo"));
        m_processes.push_back(startApp(bundle + QStringLiteral("/Contents/MacOS/Foo"), QStringLiteral("sleep 30")));
        const qint64 pid = m_processes.back()->processId();
        // Something else whose command line only mentions the identifier.
        m_processes.push_back(startApp(QStringLiteral("/bin/sh"), QStringLiteral("sleep 30; echo org.example.foo")));

        ProcRunningApplications proc;
        // The QTRY check polls, because a just-started process may not be listed yet.
        QTRY_COMPARE(proc.runningApplications(QStringLiteral("org.example.foo"), std::nullopt).size(), 1);
        const RunningApplication app = proc.runningApplications(QStringLiteral("org.example.foo"), std::nullopt).first();
        QCOMPARE(app.pid, pid);
        QVERIFY(!proc.isTerminated(app));
        QVERIFY(proc.runningApplications(QStringLiteral("org.example.other"), std::nullopt).isEmpty());

        // terminate() is true while there is a live process to ask. Once the process has ended, it
        // is no longer listed and terminate() gives false.
        QVERIFY(proc.terminate(app));
        QTRY_VERIFY(proc.isTerminated(app));
        QVERIFY(proc.runningApplications(QStringLiteral("org.example.foo"), std::nullopt).isEmpty());
        QVERIFY(!proc.terminate(app)); // nothing left to ask
    }

    void findsInstancesByInstallPath()
    {
        // With no Info.plist, only the install path can tie this process to the bundle.
        const QString bundle = makeAppBundle(m_dir.path(), QStringLiteral("Bar"), std::nullopt);
        m_processes.push_back(startApp(bundle + QStringLiteral("/Contents/MacOS/Bar"), QStringLiteral("sleep 30")));
        ProcRunningApplications proc;
        QTRY_COMPARE(proc.runningApplications(QStringLiteral("org.example.bar"), bundle).size(), 1);
        QVERIFY(proc.runningApplications(QStringLiteral("org.example.bar"), std::nullopt).isEmpty());
        // A sibling folder whose name starts the same is not inside.
        QVERIFY(
            proc.runningApplications(QStringLiteral("org.example.bar"), m_dir.filePath(QStringLiteral("Ba"))).isEmpty());
    }

    void askingIsPolite()
    {
        const QString bundle = makeAppBundle(m_dir.path(), QStringLiteral("Stubborn"),
                                             QStringLiteral("org.example.stubborn"));
        // It notes the request and carries on; it says when it listens.
        const QString listening = m_dir.filePath(QStringLiteral("stubborn-listens"));
        const QString asked = m_dir.filePath(QStringLiteral("stubborn-asked"));
        m_processes.push_back(
            startApp(bundle + QStringLiteral("/Contents/MacOS/Stubborn"),
                     QStringLiteral("trap 'echo asked > \"%1\"' TERM; echo > \"%2\"; while :; do sleep 1; done")
                         .arg(asked, listening)));
        ProcRunningApplications proc;
        // Waiting for the "listening" file ensures that TERM cannot arrive before the trap exists,
        // when it would simply end the shell.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(listening), 10000);
        QTRY_COMPARE(proc.runningApplications(QStringLiteral("org.example.stubborn"), std::nullopt).size(), 1);
        const RunningApplication app = proc.runningApplications(QStringLiteral("org.example.stubborn"), std::nullopt).first();
        QVERIFY(proc.terminate(app));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(asked), 10000);
        // The request was delivered, as the "asked" file shows, but the process carries on, so it
        // is not terminated. terminate() asks and does not force.
        QVERIFY(!proc.isTerminated(app));
    }

    void aReusedPidIsAnotherProcess()
    {
        const QString bundle = makeAppBundle(m_dir.path(), QStringLiteral("Baz"), QStringLiteral("org.example.baz"));
        m_processes.push_back(startApp(bundle + QStringLiteral("/Contents/MacOS/Baz"), QStringLiteral("sleep 30")));
        ProcRunningApplications proc;
        QTRY_COMPARE(proc.runningApplications(QStringLiteral("org.example.baz"), std::nullopt).size(), 1);
        RunningApplication app = proc.runningApplications(QStringLiteral("org.example.baz"), std::nullopt).first();
        // A RunningApplication whose start time no longer matches the live process is treated as a
        // different process that reused the pid. It counts as terminated and is not signalled.
        app.startTime += 1;
        QVERIFY(proc.isTerminated(app));
        QVERIFY(!proc.terminate(app));
        // The real instance, listed afresh, is still running.
        QVERIFY(!proc.isTerminated(proc.runningApplications(QStringLiteral("org.example.baz"), std::nullopt).first()));
    }

    void enclosingBundle_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("bundle");
        // The bundle returned is the innermost .app folder above the path. A path outside any
        // bundle gives nullopt, which becomes the empty string here.
        QTest::newRow("executable") << QStringLiteral("/Applications/Foo.app/Contents/MacOS/Foo")
                                    << QStringLiteral("/Applications/Foo.app");
        QTest::newRow("nested helper") << QStringLiteral("/A/Foo.app/Contents/Frameworks/Helper.app/Contents/MacOS/H")
                                       << QStringLiteral("/A/Foo.app/Contents/Frameworks/Helper.app");
        QTest::newRow("none") << QStringLiteral("/usr/bin/sleep") << QString();
    }

    void enclosingBundle()
    {
        QFETCH(QString, path);
        QFETCH(QString, bundle);
        QCOMPARE(ProcRunningApplications::enclosingBundle(path).value_or(QString()), bundle);
    }

    void insideABundleMeansTheExecutable()
    {
        // Only the executable counts: a process that merely names a path
        // inside the bundle as its argv[0] is not the app's.
        const QString bundle = makeAppBundle(m_dir.path(), QStringLiteral("Inner"), std::nullopt);
        m_processes.push_back(startApp(bundle + QStringLiteral("/Contents/MacOS/Inner"), QStringLiteral("sleep 30")));
        const qint64 pid = m_processes.back()->processId();
        // bash's exec -a makes argv[0] look like the bundle's executable while the process
        // actually running is sleep.
        m_processes.push_back(startApp(QStringLiteral("/bin/bash"),
                                       QStringLiteral("exec -a '%1/Contents/MacOS/Inner' sleep 30").arg(bundle)));
        ProcRunningApplications proc;
        // runningInside() matches on the real executable, so only the first process counts.
        QTRY_COMPARE(proc.runningInside(bundle).size(), 1);
        QCOMPARE(proc.runningInside(bundle).first().pid, pid);
        // The argv[0] impostor is still found the looser way.
        QTRY_COMPARE(proc.runningApplications(QStringLiteral("org.example.inner"), bundle).size(), 2);
        // A folder that only shares a prefix with the bundle, or an empty path, matches nothing.
        QVERIFY(proc.runningInside(m_dir.filePath(QStringLiteral("Inn"))).isEmpty());
        QVERIFY(proc.runningInside(QString()).isEmpty());
    }

    void fakeAnswersAsScripted()
    {
        FakeRunningApplications fake;
        // From the checks below, the second argument is what terminate() answers, and the third is
        // whether the instance is terminated after a terminate() that it agreed to.
        const RunningApplication agrees = fake.addInstance(QStringLiteral("org.example.a"));
        const RunningApplication refuses = fake.addInstance(QStringLiteral("org.example.a"), false);
        const RunningApplication lingers = fake.addInstance(QStringLiteral("org.example.b"), true, false);
        QCOMPARE(fake.runningApplications(QStringLiteral("org.example.a"), std::nullopt).size(), 2);
        QVERIFY(fake.terminate(agrees));
        QVERIFY(!fake.terminate(refuses));
        QVERIFY(fake.terminate(lingers));
        QVERIFY(fake.isTerminated(agrees));
        QVERIFY(!fake.isTerminated(refuses));
        QVERIFY(!fake.isTerminated(lingers));
        // Every terminate() call is recorded with its pid, in call order, whether it was refused
        // or not.
        QCOMPARE(fake.terminateRequests(), (QList<qint64>{agrees.pid, refuses.pid, lingers.pid}));

        // Listed by its executable's folder; one that ends when listed can no
        // longer be asked.
        const RunningApplication gone = fake.addInstance(QStringLiteral("org.example.c"), true, true,
                                                         QStringLiteral("/Apps/C.app/Contents/MacOS/C"), true);
        // This instance ends as soon as it is listed. After that it is terminated, can't be asked,
        // and is no longer listed.
        QCOMPARE(fake.runningInside(QStringLiteral("/Apps/C.app")), QList<RunningApplication>{gone});
        QVERIFY(fake.isTerminated(gone));
        QVERIFY(!fake.terminate(gone));
        QVERIFY(fake.runningInside(QStringLiteral("/Apps/C.app")).isEmpty());
        // An instance added without an executable path is listed inside
        // /Applications/<identifier>.app.
        QCOMPARE(fake.runningInside(QStringLiteral("/Applications/org.example.b.app")),
                 QList<RunningApplication>{lingers});
    }
};

class TestWorkspace : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

private Q_SLOTS:
    // Clears the System Settings handler so that one test's handler never reaches the next test.
    void cleanup() { Workspace::setSystemSettingsHandler({}); }

    void systemSettingsLinks()
    {
        DesktopWorkspace workspace;
        const QUrl link(QStringLiteral("x-apple.systempreferences:com.apple.LoginItems-Settings.extension"));
        QVERIFY(Workspace::isSystemSettingsUrl(link));
        // With no handler set, open() logs this info message and returns false. The ignoreMessage
        // call also makes the message a required part of the test.
        QTest::ignoreMessage(QtInfoMsg,
                             "System Settings are not available on this system: "
                             "x-apple.systempreferences:com.apple.LoginItems-Settings.extension");
        QVERIFY(!workspace.open(link));

        QList<QUrl> handled;
        // The handler receives the URL, and its return value becomes the result of open().
        Workspace::setSystemSettingsHandler([&handled](const QUrl &url) {
            handled.append(url);
            return true;
        });
        QVERIFY(workspace.open(link));
        QCOMPARE(handled, QList<QUrl>{link});
    }

    void addressesThatAreNotAddresses()
    {
        DesktopWorkspace workspace;
        // Both an empty URL and text without a scheme are refused.
        QVERIFY(!workspace.open(QUrl()));
        QVERIFY(!workspace.open(QUrl(QStringLiteral("no scheme here"))));
    }

    // Only the executable a bundle's Info.plist names, inside the bundle, is
    // ever started: never a file as it stands, never a file elsewhere.
    void launchableExecutable_data()
    {
        QTest::addColumn<QString>("path");       // relative to the test's folder, or absolute
        QTest::addColumn<QString>("executable"); // likewise; empty: nothing is launchable
        QTest::newRow("a bundle") << "Named.app"
                                  << "Named.app/Contents/MacOS/Named";
        // The link is resolved, so the executable found is the one inside Named.app.
        QTest::newRow("a link to a bundle") << "Linked.app"
                                            << "Named.app/Contents/MacOS/Named";
        QTest::newRow("a bundle without an Info.plist") << "Bare.app"
                                                        << "";
        QTest::newRow("an executable file") << "/bin/sh"
                                            << "";
        QTest::newRow("an executable script") << "not-an-app.sh"
                                              << "";
        QTest::newRow("nothing there") << "absent.app"
                                       << "";
        // The plist's executable name climbs out of the bundle to /bin/sh, so it is refused.
        QTest::newRow("a name that climbs out") << "Escape.app"
                                                << "";
        QTest::newRow("the executable links out of the bundle") << "Outlink.app"
                                                                << "";
    }

    void launchableExecutable()
    {
        QFETCH(QString, path);
        QFETCH(QString, executable);
        const QDir dir(m_dir.path());
        makeAppBundle(m_dir.path(), QStringLiteral("Named"), QStringLiteral("org.example.named"));
        // Each data row builds the whole set of fixtures again in the same temporary folder.
        QFile::link(m_dir.filePath(QStringLiteral("Named.app")), m_dir.filePath(QStringLiteral("Linked.app")));
        makeAppBundle(m_dir.path(), QStringLiteral("Bare"), std::nullopt);
        VarnoTest::FakeTools tools;
        QFile::copy(tools.write(QStringLiteral("not-an-app.sh"), "exit 0\n"),
                    m_dir.filePath(QStringLiteral("not-an-app.sh")));
        // Escape.app has only an Info.plist, whose executable name points outside the bundle.
        VarnoTest::writeFile(
            m_dir.filePath(QStringLiteral("Escape.app/Contents/Info.plist")),
            "<plist version=\"1.0\"><dict><key>CFBundleExecutable</key><string>../../../../bin/sh</string></dict></plist>");
        const QString outlink = m_dir.filePath(QStringLiteral("Outlink.app"));
        VarnoTest::writeFile(outlink + QStringLiteral("/Contents/Info.plist"),
                             "<plist version=\"1.0\"><dict><key>CFBundleExecutable</key><string>Outlink</string></dict></plist>");
        QDir().mkpath(outlink + QStringLiteral("/Contents/MacOS"));
        // Outlink's named executable is a link to the script outside the bundle.
        QFile::link(m_dir.filePath(QStringLiteral("not-an-app.sh")), outlink + QStringLiteral("/Contents/MacOS/Outlink"));
        // The link does resolve to an executable file, so its refusal must come from where the
        // target lies, not from its permissions.
        QVERIFY(QFileInfo(outlink + QStringLiteral("/Contents/MacOS/Outlink")).isExecutable());

        // Expected paths are built from the canonical folder, to match the resolved paths that
        // launchableExecutable returns, as the Linked.app row shows.
        const QString canonicalDir = QFileInfo(m_dir.path()).canonicalFilePath();
        const std::optional<QString> expected = executable.isEmpty()
            ? std::nullopt
            : std::optional(canonicalDir + QLatin1Char('/') + executable);
        QCOMPARE(DesktopWorkspace::launchableExecutable(dir.absoluteFilePath(path)), expected);
    }

    // Asked to open a plain executable file, the workspace starts nothing and
    // says why; the same call for a bundle starts the bundle's executable.
    void aBareFileIsNeverStarted()
    {
        const QString ranMarker = m_dir.filePath(QStringLiteral("script-ran"));
        VarnoTest::FakeTools tools;
        const QString script = tools.write(QStringLiteral("not-an-app.sh"),
                                           QStringLiteral("touch '%1'\n").arg(ranMarker).toUtf8());
        VarnoTest::LogCapture log;
        // A plain script passed to openApplication is not started. The reason is logged exactly
        // once.
        DesktopWorkspace().openApplication(QUrl::fromLocalFile(script));
        QCOMPARE(log.count(QStringLiteral("can't open the application at ") + script
                           + QStringLiteral(" (no executable named by its Info.plist)")),
                 1);

        // A bundle opened after it runs; by the time it has, the script would
        // have been started too.
        const QString bundleMarker = m_dir.filePath(QStringLiteral("bundle-ran"));
        const QString bundle = m_dir.filePath(QStringLiteral("After.app"));
        QDir().mkpath(bundle + QStringLiteral("/Contents/MacOS"));
        QVERIFY(
            QFile::copy(tools.write(QStringLiteral("After"), QStringLiteral("touch '%1'\n").arg(bundleMarker).toUtf8()),
                        bundle + QStringLiteral("/Contents/MacOS/After")));
        VarnoTest::writeFile(bundle + QStringLiteral("/Contents/Info.plist"),
                             "<plist version=\"1.0\"><dict><key>CFBundleExecutable</key><string>After</string></dict></plist>");
        DesktopWorkspace().openApplication(QUrl::fromLocalFile(bundle));
        // Up to 30s are allowed for the bundle's executable to run and touch its marker.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(bundleMarker), 30000);
        QVERIFY(!QFileInfo::exists(ranMarker));
    }

    void opensAnApplicationBundle()
    {
        const QString bundle = m_dir.filePath(QStringLiteral("Marker.app"));
        const QString marker = m_dir.filePath(QStringLiteral("opened"));
        VarnoTest::FakeTools tools;
        const QString script = tools.write(QStringLiteral("Marker"), QStringLiteral("touch '%1'\n").arg(marker).toUtf8());
        QDir().mkpath(bundle + QStringLiteral("/Contents/MacOS"));
        QVERIFY(QFile::copy(script, bundle + QStringLiteral("/Contents/MacOS/Marker")));
        // The plist names Marker, the script copied into Contents/MacOS, and running that script
        // touches the marker.
        VarnoTest::writeFile(bundle + QStringLiteral("/Contents/Info.plist"),
                             "<plist version=\"1.0\"><dict><key>CFBundleExecutable</key><string>Marker</string></dict></plist>");
        DesktopWorkspace().openApplication(QUrl::fromLocalFile(bundle));
        QTRY_VERIFY(QFileInfo::exists(marker));
    }

    void recordingWorkspaceKeepsTheCalls()
    {
        RecordingWorkspace workspace;
        // With the open result set to false, open() returns false but still records the URL.
        workspace.setOpenResult(false);
        QVERIFY(!workspace.open(QUrl(QStringLiteral("https://example.org"))));
        workspace.activateFileViewerSelecting({QUrl::fromLocalFile(QStringLiteral("/tmp/a.zip"))});
        workspace.openApplication(QUrl::fromLocalFile(QStringLiteral("/Applications/Foo.app")));
        QCOMPARE(workspace.openedUrls(), QList<QUrl>{QUrl(QStringLiteral("https://example.org"))});
        // One activateFileViewerSelecting call with one URL gives a single entry.
        QCOMPARE(workspace.revealed().size(), 1);
        QCOMPARE(workspace.openedApplications(),
                 QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/Applications/Foo.app"))});
        workspace.activateApplication();
        // Each activateApplication call is counted.
        QCOMPARE(workspace.activations(), 1);
    }

    void activatingRaisesTheFirstVisibleWindow()
    {
        // The hidden window is never shown, and the popup is shown but is a Qt::Popup. Neither is
        // expected to be chosen.
        QWindow hidden;
        QWindow popup;
        popup.setFlags(Qt::Popup);
        popup.resize(40, 40);
        popup.show();
        QWindow first;
        first.resize(100, 100);
        first.show();
        QWindow second;
        second.resize(100, 100);
        second.show();
        // Focus is put on the second window first, so a move to the first window can only come
        // from activateApplication.
        second.requestActivate();
        QTRY_COMPARE(QGuiApplication::focusWindow(), &second);
        DesktopWorkspace().activateApplication();
        // The window raised is the first ordinary shown window in creation order, not the one that
        // already had focus.
        QTRY_COMPARE(QGuiApplication::focusWindow(), &first);
    }
};

VARNO_TEST_CLASS(TestRunningApplications)
VARNO_TEST_CLASS(TestWorkspace)
#include "tst_workspace.moc"
