/*
 * Tests how the scan agent and the login item are registered. LaunchAgentManager and
 * LoginItemManager run against a FakeServiceBackend installed for each test, with a scripted
 * launchctl standing in place of the system one for the legacy agent. LinuxServiceBackend writes
 * systemd user units and an XDG autostart entry, with a scripted systemctl put in place through
 * ToolPaths::Scoped. The agent's property list command is run for real in a temporary home.
 * Settings in UserDefaults are state shared by install, uninstall and the login item. Several
 * tests make the settings file unreadable or unkeepable and then check that no registration
 * changes.
 */
#include "SpecialFiles.h"
#include "TestRegistry.h"
#include "TestScopes.h"
#include "TestSupport.h"

#include "platform/DebugLog.h"
#include "platform/FakeServiceBackend.h"
#include "platform/LinuxServiceBackend.h"
#include "platform/PropertyList.h"
#include "platform/ToolRunner.h"
#include "platform/UserDefaults.h"
#include "services/LaunchAgentManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTest>

#include <functional>
#include <optional>

#include <unistd.h>

using namespace std::chrono_literals;
using Status = SMAppService::Status;

// Lets SMAppService::Status be stored in QTest data columns and read back with QFETCH.
Q_DECLARE_METATYPE(SMAppService::Status)

namespace {

// The fake backend names its calls after these identities, e.g. "register
// agent:org.varno.scan.plist" or "status mainApp"; the main app's identity has an empty name.
const ServiceIdentity kAgent{ServiceIdentity::Kind::Agent, QStringLiteral("org.varno.scan.plist")};
const ServiceIdentity kMainApp{ServiceIdentity::Kind::MainApp, QString()};

// Reads the user's "background scans off" choice, with false when the key has never been written.
bool userDisabled()
{
    return UserDefaults::open()->value(QStringLiteral("varno_agent_user_disabled"), false).toBool();
}

// A fake launchctl that appends its arguments to a log and exits with `status`.
QString writeLaunchctl(VarnoTest::FakeTools &tools, int status)
{
    // The script appends its whole argument list ("$*") to launchctl.log in the tools folder. It
    // always prints a boot-out failure on standard error, then exits with the given status. With
    // status 3 the boot-out fails, yet the tests still expect the legacy file to be removed.
    // Returns the script's path for ToolPaths::Scoped.
    return tools.write(QStringLiteral("launchctl"),
                       QStringLiteral("echo \"$*\" >> '%1'\necho 'Boot-out failed: 3: No such process' >&2\nexit %2\n")
                           .arg(tools.filePath(QStringLiteral("launchctl.log")))
                           .arg(status)
                           .toUtf8());
}

} // namespace

// LaunchAgentManager and LoginItemManager, driven against a recording FakeServiceBackend, each
// test in a fresh temporary home.
class TestLaunchAgent : public QObject {
    Q_OBJECT

    std::shared_ptr<FakeServiceBackend> m_backend;
    // Recreated by init() for every test, so no test sees settings another one wrote.
    std::unique_ptr<VarnoTest::TempHome> m_home;

private Q_SLOTS:
    // The backend is installed after the home exists, so every manager call in the test reaches
    // this fake.
    void init()
    {
        m_home = std::make_unique<VarnoTest::TempHome>();
        m_backend = std::make_shared<FakeServiceBackend>();
        ServiceManagement::setBackend(m_backend);
    }

    // The global backend is cleared before the fake is released, and the home goes last, reversing
    // init().
    void cleanup()
    {
        ServiceManagement::setBackend(nullptr);
        m_backend.reset();
        m_home.reset();
    }

    // install() registers only from notRegistered or notFound. Enabled, awaiting approval and
    // unconfirmed are left alone, and the status afterwards is unchanged for those rows.
    void installRegistersOnlyWhatNeedsIt_data()
    {
        QTest::addColumn<Status>("before");
        QTest::addColumn<bool>("registers");
        QTest::addColumn<Status>("after");

        QTest::newRow("not registered") << Status::notRegistered << true << Status::enabled;
        QTest::newRow("not found") << Status::notFound << true << Status::enabled;
        QTest::newRow("enabled") << Status::enabled << false << Status::enabled;
        QTest::newRow("waiting for approval") << Status::requiresApproval << false << Status::requiresApproval;
        // Registering again would ask the same silent manager.
        QTest::newRow("no manager answers") << Status::unconfirmed << false << Status::unconfirmed;
    }

    // Checks both whether a register call was made and the status the fake reports afterwards.
    void installRegistersOnlyWhatNeedsIt()
    {
        QFETCH(Status, before);
        QFETCH(bool, registers);
        QFETCH(Status, after);

        m_backend->setStatus(kAgent, before);
        LaunchAgentManager::install();
        QCOMPARE(m_backend->calls().contains(QStringLiteral("register agent:org.varno.scan.plist")), registers);
        QCOMPARE(m_backend->status(kAgent), after);
    }

    // The first install registers and leaves the agent awaiting approval; the second sees that
    // status and must not register again, so exactly one register call is recorded.
    void registrationThatNeedsApprovalIsLeftAlone()
    {
        m_backend->setStatusAfterRegister(Status::requiresApproval);
        LaunchAgentManager::install();
        LaunchAgentManager::install();
        QCOMPARE(m_backend->calls().count(QStringLiteral("register agent:org.varno.scan.plist")), 1);
    }

    // A refused register surfaces as a LaunchAgentError of kind registrationFailed, with the
    // backend's text after a fixed prefix. QFAIL is reached only if nothing was thrown. The
    // migration error's prefix is checked with a plain "x".
    void failedRegistrationThrowsItsDescription()
    {
        m_backend->setRegisterFailure(QStringLiteral("Operation not permitted"));
        try {
            LaunchAgentManager::install();
            QFAIL("install() did not throw");
        } catch (const LaunchAgentError &error) {
            QCOMPARE(error.kind(), LaunchAgentError::Kind::registrationFailed);
            QCOMPARE(error.errorDescription(), QStringLiteral("Could not register scan agent: Operation not permitted"));
        }
        QCOMPARE(LaunchAgentError::migrationFailed(QStringLiteral("x")).errorDescription(),
                 QStringLiteral("Could not migrate legacy agent: x"));
    }

    // The user's "off" is recorded even when unregistering fails, and it then survives later
    // install() calls. Only switchBackgroundScansOn clears it and registers again.
    void userSwitchedOffStaysOffUntilSwitchedOn()
    {
        LaunchAgentManager::install();
        QCOMPARE(m_backend->status(kAgent), Status::enabled);

        // The unregister failure is set only for the first uninstall and cleared right after, so
        // the second uninstall reaches the backend and really unregisters.
        m_backend->setUnregisterFailure(QStringLiteral("not registered"));
        LaunchAgentManager::uninstall(); // a failing unregister is ignored
        m_backend->setUnregisterFailure(std::nullopt);
        QVERIFY(userDisabled());
        LaunchAgentManager::uninstall();
        QCOMPARE(m_backend->status(kAgent), Status::notRegistered);

        // Launch and onboarding call install(): the user's "off" holds.
        m_backend->clearCalls();
        LaunchAgentManager::install();
        QVERIFY(!m_backend->calls().contains(QStringLiteral("register agent:org.varno.scan.plist")));
        QCOMPARE(m_backend->status(kAgent), Status::notRegistered);

        LaunchAgentManager::switchBackgroundScansOn();
        QVERIFY(!userDisabled());
        QCOMPARE(m_backend->status(kAgent), Status::enabled);
    }

    // Rows: the legacy job loaded (launchctl exits 0), not loaded (exits 3), and background scans
    // switched off by the user.
    void legacyAgentIsBootedOutAndRemoved_data()
    {
        QTest::addColumn<bool>("userDisabled");
        QTest::addColumn<int>("launchctlStatus");
        QTest::newRow("job loaded") << false << 0;
        QTest::newRow("job not loaded") << false << 3;
        QTest::newRow("background scans off") << true << 0;
    }

    // A legacy property list in ~/Library/LaunchAgents is booted out by label and deleted whatever
    // launchctl returns. The agent is then registered unless the user switched scans off. For uid
    // 501 the log must read exactly "bootout gui/501/org.varno.scan\n", with the label and no
    // .plist.
    void legacyAgentIsBootedOutAndRemoved()
    {
        QFETCH(bool, userDisabled);
        QFETCH(int, launchctlStatus);

        VarnoTest::FakeTools tools;
        // For the rest of this scope, the tool path for /bin/launchctl resolves to the scripted
        // one.
        ToolPaths::Scoped launchctl(QStringLiteral("/bin/launchctl"), writeLaunchctl(tools, launchctlStatus));
        const QString legacy = m_home->filePath(QStringLiteral("Library/LaunchAgents/org.varno.scan.plist"));
        // The manager's legacy path must resolve inside the temporary home, or the file written
        // next would not be the one it looks for.
        QCOMPARE(LaunchAgentManager::legacyPlistPath(), legacy);
        QVERIFY(VarnoTest::writeFile(legacy, "<plist/>"));
        UserDefaults::open()->setValue(QStringLiteral("varno_agent_user_disabled"), userDisabled);

        LaunchAgentManager::install();

        QVERIFY(!QFileInfo::exists(legacy));
        QCOMPARE(VarnoTest::readFile(tools.filePath(QStringLiteral("launchctl.log"))),
                 QStringLiteral("bootout gui/%1/org.varno.scan\n").arg(::getuid()).toUtf8());
        QCOMPARE(m_backend->status(kAgent), userDisabled ? Status::notRegistered : Status::enabled);
    }

    // Settings that could not be read may say the scans are off: the launch
    // (and the first-run guide) registers nothing on what it could not read.
    void settingsThatCouldNotBeReadRegisterNothing_data()
    {
        QTest::addColumn<QString>("file");
        QTest::newRow("over 1 MiB") << QStringLiteral("over 1 MiB");
        QTest::newRow("a link to a FIFO") << QStringLiteral("a link to a FIFO");
    }

    void settingsThatCouldNotBeReadRegisterNothing()
    {
        QFETCH(QString, file);
        const QString settings = UserDefaults::filePath();
        // The oversized file starts with a valid header that says scans are off, then has 2 MiB of
        // filler. It must be refused as unreadable, not read in part.
        if (file == QLatin1String("over 1 MiB")) {
            QByteArray big = "[General]\nvarno_agent_user_disabled=true\n";
            big.append(QByteArray(2 * 1024 * 1024, ';'));
            QVERIFY(VarnoTest::writeFile(settings, big));
        } else {
            // The settings path becomes a symlink to a FIFO. mkpath first, because the settings
            // folder may not exist yet in a fresh home and the link needs its parent folder.
            const QString fifo = m_home->filePath(QStringLiteral("a-fifo"));
            QVERIFY(VarnoTest::makeFifo(fifo));
            QVERIFY(QDir().mkpath(QFileInfo(settings).absolutePath()));
            QVERIFY(QFile::link(fifo, settings));
        }
        // Calls recorded while the file was being prepared are dropped, so the checks below see
        // only install()'s calls.
        m_backend->clearCalls();

        LaunchAgentManager::install();

        // Both cases must read as settings not read, with a notice text, and the backend must have
        // received no call starting with "register".
        QVERIFY(!UserDefaults::readFromFile());
        QVERIFY(UserDefaults::notKeptText().has_value());
        for (const QString &call : m_backend->calls())
            QVERIFY2(!call.startsWith(QLatin1String("register")), qPrintable(call));
        QCOMPARE(m_backend->status(kAgent), Status::notRegistered);
    }

    // With no legacy file, neither install nor uninstall runs launchctl, so its log file is never
    // created.
    void noLegacyFileRunsNoLaunchctl()
    {
        VarnoTest::FakeTools tools;
        ToolPaths::Scoped launchctl(QStringLiteral("/bin/launchctl"), writeLaunchctl(tools, 0));
        LaunchAgentManager::install();
        LaunchAgentManager::uninstall();
        QVERIFY(!QFileInfo::exists(tools.filePath(QStringLiteral("launchctl.log"))));
    }

    // With launchctl pointing nowhere, uninstall still deletes the legacy file and still records
    // the user's "off".
    void absentLaunchctlStillRemovesTheLegacyFile()
    {
        ToolPaths::Scoped launchctl(QStringLiteral("/bin/launchctl"), QStringLiteral("/nonexistent/launchctl"));
        const QString legacy = m_home->filePath(QStringLiteral("Library/LaunchAgents/org.varno.scan.plist"));
        QVERIFY(VarnoTest::writeFile(legacy, "<plist/>"));
        LaunchAgentManager::uninstall();
        QVERIFY(!QFileInfo::exists(legacy));
        QVERIFY(userDisabled());
    }

    // The stored wish starts as the opposite of what is asked. A refused change makes both
    // register and unregister fail, and the status returned is the backend's afterwards, so "on,
    // refused" gives notRegistered.
    void loginItemStoresTheWishFirst_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("fails");
        QTest::addColumn<Status>("status");

        QTest::newRow("on") << true << false << Status::enabled;
        QTest::newRow("on, refused") << true << true << Status::notRegistered;
        QTest::newRow("off when never registered") << false << false << Status::notRegistered;
        QTest::newRow("off, refused") << false << true << Status::notRegistered;
    }

    // The wish is written to the settings even when the backend refuses. The last backend call is
    // a status query, so set() returns the status read after its change attempt.
    void loginItemStoresTheWishFirst()
    {
        QFETCH(bool, enabled);
        QFETCH(bool, fails);
        QFETCH(Status, status);

        // Starting from the opposite value means the later comparison shows that set() really
        // wrote the wish.
        UserDefaults::open()->setValue(QStringLiteral("varno_launch_at_login"), !enabled);
        if (fails) {
            m_backend->setRegisterFailure(QStringLiteral("refused"));
            m_backend->setUnregisterFailure(QStringLiteral("refused"));
        }
        QCOMPARE(LoginItemManager::set(enabled), status);
        QCOMPARE(UserDefaults::open()->value(QStringLiteral("varno_launch_at_login")).toBool(), enabled);
        QCOMPARE(m_backend->calls().last(), QStringLiteral("status mainApp"));
    }

    // A choice the settings can't keep (a FIFO at their lock) would be taken
    // back at the next start, which makes the login item and the agent agree
    // with the file: neither is changed, and the settings, the file and the
    // registration still say the same.
    void aChoiceTheSettingsCantKeepChangesNoRegistration_data()
    {
        // Each row names a change, the key it touches, and the value the file holds before it. The
        // change always asks for the opposite of that value, e.g. "login off" starts from
        // varno_launch_at_login=true.
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("stored"); // what the file says before and after
        QTest::newRow("login item off") << QStringLiteral("login off") << QStringLiteral("varno_launch_at_login") << true;
        QTest::newRow("login item on") << QStringLiteral("login on") << QStringLiteral("varno_launch_at_login") << false;
        QTest::newRow("scans off") << QStringLiteral("scans off") << QStringLiteral("varno_agent_user_disabled") << false;
        QTest::newRow("scans on") << QStringLiteral("scans on") << QStringLiteral("varno_agent_user_disabled") << true;
    }

    void aChoiceTheSettingsCantKeepChangesNoRegistration()
    {
        QFETCH(QString, change);
        QFETCH(QString, key);
        QFETCH(bool, stored);
        const QString settings = UserDefaults::filePath();
        // Writes a one-key settings file, e.g. "[General]\nvarno_launch_at_login=true\n", which
        // the last checks compare against byte for byte.
        const QByteArray file = QStringLiteral("[General]\n%1=%2\n").arg(key, stored ? "true" : "false").toUtf8();
        QVERIFY(VarnoTest::writeFile(settings, file));
        // The starting registration agrees with the file: the login item or agent is enabled when
        // the file says on (login on, scans not disabled), and not registered otherwise.
        const bool registered = change == QLatin1String("login off") || change == QLatin1String("scans off");
        m_backend->setStatus(change.startsWith(QLatin1String("login")) ? kMainApp : kAgent,
                             registered ? Status::enabled : Status::notRegistered);
        // A FIFO at the settings' lock path keeps the settings from saving the change.
        QVERIFY(VarnoTest::makeFifo(settings + QStringLiteral(".lock")));
        m_backend->clearCalls();
        // The login item's set() must return its status unchanged: still enabled when asked off,
        // still not registered when asked on.
        if (change == QLatin1String("login off"))
            QCOMPARE(LoginItemManager::set(false), Status::enabled);
        else if (change == QLatin1String("login on"))
            QCOMPARE(LoginItemManager::set(true), Status::notRegistered);
        else if (change == QLatin1String("scans off"))
            LaunchAgentManager::uninstall();
        else
            LaunchAgentManager::switchBackgroundScansOn();
        // Only status queries may reach the backend; any register or unregister call fails the
        // test and is printed.
        for (const QString &call : m_backend->calls())
            QVERIFY2(call.startsWith(QLatin1String("status ")), qPrintable(call));
        // Nothing moved: the settings value, the file's bytes and the not-kept notice all show the
        // choice was not taken.
        QCOMPARE(UserDefaults::open()->value(key).toBool(), stored);
        QCOMPARE(VarnoTest::readFile(settings), file);
        QVERIFY(UserDefaults::notKeptText().has_value());
    }
};

// The Linux registrations: a systemd user timer made from the agent's
// property list, and an XDG autostart entry.
class TestLinuxServiceBackend : public QObject {
    Q_OBJECT

    std::unique_ptr<VarnoTest::TempHome> m_home;
    // Holds the scripted tools and their logs; released in cleanup() after the systemctl redirect
    // that points into it.
    std::unique_ptr<VarnoTest::FakeTools> m_tools;
    // Redirects /usr/bin/systemctl to the scripted manager for the whole test; a test can stack
    // its own ToolPaths::Scoped on top for a shorter scope.
    std::unique_ptr<ToolPaths::Scoped> m_systemctl;

    // A user manager that logs each call, starts and stops the timer, and
    // answers `show` with its state: loaded and enabled, active once started.
    // A file "manager-state" in its folder, when present, is the answer instead.
    QString writeSystemctl()
    {
        // The log records each call's arguments, e.g. "--user start org.varno.scan.timer", whose
        // second word is matched as $2. The file "started" stands for a running timer.
        const QString log = m_tools->filePath(QStringLiteral("systemctl.log"));
        const QString started = m_tools->filePath(QStringLiteral("started"));
        const QString fixed = m_tools->filePath(QStringLiteral("manager-state"));
        return m_tools->write(QStringLiteral("systemctl"),
                              QStringLiteral(
                                  "echo \"$*\" >> '%1'\n"
                                  "case \"$2\" in\n"
                                  "start) touch '%2' ;;\n"
                                  "stop) rm -f '%2' ;;\n"
                                  "show)\n"
                                  "  if [ -f '%3' ]; then cat '%3'; exit 0; fi\n"
                                  "  echo LoadState=loaded; echo UnitFileState=enabled\n"
                                  "  if [ -f '%2' ]; then echo ActiveState=active; else echo ActiveState=inactive; fi ;;\n"
                                  "esac\n")
                                  .arg(log, started, fixed)
                                  .toUtf8());
    }

    // What an action wrote to the log: the console's lines and, with
    // breadcrumbs on, the debug log's.
    struct Said {
        // Messages without the debug prefix, as a user would see them.
        QStringList console;
        // Messages starting with "[VARNO/dbg]", emitted only while VARNO_DEBUG is set.
        QStringList breadcrumbs;
    };
    // Runs the action with VARNO_DEBUG=1 so debug lines are emitted, and captures every message it
    // logs. It then restores the variable's earlier value, or unsets it, and resets DebugLog again
    // so later tests see the restored setting. Messages are split by the debug prefix.
    static Said said(const std::function<void()> &action)
    {
        // An optional keeps "unset" apart from "set to an empty value", so the restore below puts
        // back exactly what was there.
        const std::optional<QByteArray> debug = qEnvironmentVariableIsSet("VARNO_DEBUG")
            ? std::optional(qgetenv("VARNO_DEBUG"))
            : std::nullopt;
        qputenv("VARNO_DEBUG", "1");
        // Reset after changing the variable, so the new value is used for this action.
        DebugLog::resetForTesting();
        QStringList messages;
        {
            // The capture ends with its block, before the environment is restored, so only the
            // action's messages are collected.
            VarnoTest::LogCapture capture;
            action();
            messages = capture.messages();
        }
        if (debug)
            qputenv("VARNO_DEBUG", *debug);
        else
            qunsetenv("VARNO_DEBUG");
        DebugLog::resetForTesting();
        Said result;
        for (const QString &message : std::as_const(messages))
            (message.startsWith(QLatin1String("[VARNO/dbg]")) ? result.breadcrumbs : result.console).append(message);
        return result;
    }

private Q_SLOTS:
    // The bundle path is pointed at the staged bundle, where the backend finds the agent's
    // property list; without it, registration reads as notFound (see
    // agentWithoutItsPropertyListIsNotFound).
    void init()
    {
        m_home = std::make_unique<VarnoTest::TempHome>();
        m_tools = std::make_unique<VarnoTest::FakeTools>();
        m_systemctl = std::make_unique<ToolPaths::Scoped>(QStringLiteral("/usr/bin/systemctl"), writeSystemctl());
        MainBundle::setPathOverride(VarnoTest::stagedBundlePath());
    }

    // Undoes init() in reverse: bundle override, systemctl redirect, tools folder, home.
    void cleanup()
    {
        MainBundle::setPathOverride(std::nullopt);
        m_systemctl.reset();
        m_tools.reset();
        m_home.reset();
    }

    // Registering writes .service and .timer under ~/.config/systemd/user, links the timer into
    // timers.target.wants, then reloads and starts. Unregistering removes the files, and a second
    // unregister throws.
    void agentBecomesAUserTimer()
    {
        LinuxServiceBackend backend;
        QCOMPARE(backend.status(kAgent), Status::notRegistered);
        backend.registerService(kAgent);
        QCOMPARE(backend.status(kAgent), Status::enabled);

        const QString units = m_home->filePath(QStringLiteral(".config/systemd/user"));
        QCOMPARE(LinuxServiceBackend::systemdUserDir(), units);
        const QString service = QString::fromUtf8(VarnoTest::readFile(units + QStringLiteral("/org.varno.scan.service")));
        const QString timer = QString::fromUtf8(VarnoTest::readFile(units + QStringLiteral("/org.varno.scan.timer")));
        // A hung scan ends before the next is due.
        QVERIFY(service.contains(QStringLiteral("TimeoutStartSec=2700\n")));
        // Shown results: an interval of 10 gives 60, and both 3600 and 86400 give 2700, the
        // timeout written into the service file.
        QCOMPARE(LinuxServiceBackend::scanTimeoutFor(3600), 2700);
        QCOMPARE(LinuxServiceBackend::scanTimeoutFor(10), 60);
        QCOMPARE(LinuxServiceBackend::scanTimeoutFor(86400), 2700);
        // Each ExecStart argument is double-quoted, and $HOME is written $$HOME so systemd leaves
        // it for the shell to expand.
        QVERIFY(
            service.contains(QStringLiteral("ExecStart=\"/bin/sh\" \"-c\" \"logs=\\\"$$HOME/Library/Logs/VARNO\\\";")));
        // The property list's hourly interval becomes both the first run (OnActiveSec) and the
        // repeat (OnUnitActiveSec).
        QVERIFY(timer.contains(QStringLiteral("OnUnitActiveSec=3600s\n")));
        QVERIFY(timer.contains(QStringLiteral("OnActiveSec=3600s\n")));
        QVERIFY(QFileInfo(units + QStringLiteral("/timers.target.wants/org.varno.scan.timer")).isSymLink());
        QCOMPARE(QFileInfo(units + QStringLiteral("/timers.target.wants/org.varno.scan.timer")).canonicalFilePath(),
                 QFileInfo(units + QStringLiteral("/org.varno.scan.timer")).canonicalFilePath());
        // Exactly three calls in order: reload, start, and the status query made by the status()
        // check after registering.
        QCOMPARE(VarnoTest::readFile(m_tools->filePath(QStringLiteral("systemctl.log"))),
                 QByteArray("--user daemon-reload\n--user start org.varno.scan.timer\n"
                            "--user show --property=LoadState,UnitFileState,ActiveState org.varno.scan.timer\n"));

        backend.unregisterService(kAgent);
        QCOMPARE(backend.status(kAgent), Status::notRegistered);
        // entryList(Files) ignores subfolders, so this checks that both unit files are gone.
        QVERIFY(QDir(units).entryList(QDir::Files).isEmpty());
        // Unlike the autostart entry, a second unregister of the timer throws
        // ServiceManagementError.
        QVERIFY_THROWS_EXCEPTION(ServiceManagementError, backend.unregisterService(kAgent));
    }

    // The files are written and removed whether a manager answers or not.
    // Where none answers, registering and unregistering each say so in one
    // calm line (what systemctl said goes to the debug log) and ask it
    // nothing more; a manager that answers but refuses is logged as such,
    // call by call.
    void userManagerThatDoesNotAnswer_data()
    {
        // An empty script means systemctl's path points to a file that does not exist. %1 in each
        // script is filled with the log path when the script is written.
        QTest::addColumn<QString>("systemctl"); // the script; empty: systemctl is missing
        QTest::addColumn<QString>("detail");    // what systemctl said, in the debug log
        QTest::addColumn<bool>("managerAnswers");

        QTest::newRow("no user bus") << QStringLiteral("echo \"$*\" >> '%1'\n"
                                                       "echo 'Failed to connect to bus: No medium found' >&2\nexit 1\n")
                                     << QStringLiteral("Failed to connect to bus: No medium found") << false;
        QTest::newRow("a bus without systemd on it")
            << QStringLiteral("echo \"$*\" >> '%1'\n"
                              "echo \"Failed to $2: Process org.freedesktop.systemd1 exited with status 1\" >&2\n"
                              "echo \"See user logs and 'systemctl --user status $3' for details.\" >&2\nexit 1\n")
            << QStringLiteral("Process org.freedesktop.systemd1 exited with status 1") << false;
        // With systemctl missing, the debug line must still name the program that could not be
        // run.
        QTest::newRow("systemctl missing") << QString() << QStringLiteral("systemctl") << false;
        // The refusing manager answers `show` (Version=252), so it counts as present, while every
        // other verb fails with "Access denied".
        QTest::newRow("a manager that refuses")
            << QStringLiteral("echo \"$*\" >> '%1'\n"
                              "if [ \"$2\" = show ]; then echo Version=252; exit 0; fi\n"
                              "echo 'Access denied' >&2\nexit 1\n")
            << QStringLiteral("Access denied") << true;
    }

    // Installs and uninstalls through LaunchAgentManager with each broken systemctl. The unit
    // files must appear and disappear regardless, and the messages must match how the manager
    // failed.
    void userManagerThatDoesNotAnswer()
    {
        QFETCH(QString, systemctl);
        QFETCH(QString, detail);
        QFETCH(bool, managerAnswers);

        const QString log = m_tools->filePath(QStringLiteral("systemctl.log"));
        QFile::remove(log);
        ToolPaths::Scoped tool(QStringLiteral("/usr/bin/systemctl"),
                               systemctl.isEmpty()
                                   ? m_tools->filePath(QStringLiteral("no-such-systemctl"))
                                   : m_tools->write(QStringLiteral("systemctl-down"), systemctl.arg(log).toUtf8()));
        // The log is cleared just before install, so `asked` holds only install's calls.
        QFile::remove(log);
        const Said registering = said([] { LaunchAgentManager::install(); });
        QVERIFY(QFileInfo::exists(LinuxServiceBackend::systemdUserDir() + QStringLiteral("/org.varno.scan.timer")));
        const QString asked = QString::fromUtf8(VarnoTest::readFile(log));
        QFile::remove(log);
        // The Settings switch turned off.
        const Said unregistering = said([] { LaunchAgentManager::uninstall(); });
        QVERIFY(!QFileInfo::exists(LinuxServiceBackend::systemdUserDir() + QStringLiteral("/org.varno.scan.timer")));

        // A manager that answers but refuses gets one console line per failed call: reload and
        // start on install, stop and reload on uninstall. Nothing goes to the debug log.
        if (managerAnswers) {
            QCOMPARE(registering.console,
                     QStringList({QStringLiteral("systemctl --user daemon-reload did not succeed: Access denied"),
                                  QStringLiteral("systemctl --user start org.varno.scan.timer did not succeed: Access "
                                                 "denied")}));
            QCOMPARE(unregistering.console,
                     QStringList({QStringLiteral("systemctl --user stop org.varno.scan.timer did not succeed: Access "
                                                 "denied"),
                                  QStringLiteral("systemctl --user daemon-reload did not succeed: Access denied")}));
            QVERIFY(registering.breadcrumbs.isEmpty() && unregistering.breadcrumbs.isEmpty());
            return;
        }
        // One calm line each time, and the manager is not asked again.
        QCOMPARE(registering.console, QStringList{LinuxServiceBackend::noUserManagerText});
        QCOMPARE(registering.breadcrumbs.size(), 1);
        QVERIFY2(registering.breadcrumbs.first().contains(
                     QStringLiteral("systemctl --user daemon-reload did not succeed: "))
                     && registering.breadcrumbs.first().contains(detail),
                 qPrintable(registering.breadcrumbs.first()));
        // After the reload fails, install does not go on to ask for a start.
        QVERIFY(!asked.contains(QStringLiteral("start")));
        QCOMPARE(unregistering.console, QStringList{LinuxServiceBackend::noUserManagerText});
        QCOMPARE(unregistering.breadcrumbs.size(), 1);
        QVERIFY2(unregistering.breadcrumbs.first().contains(
                     QStringLiteral("systemctl --user stop org.varno.scan.timer did not succeed: "))
                     && unregistering.breadcrumbs.first().contains(detail),
                 qPrintable(unregistering.breadcrumbs.first()));
        // Uninstall likewise stops after the failed stop, so no reload is ever asked for.
        QVERIFY(!VarnoTest::readFile(log).contains("daemon-reload"));
    }

    // What the Environment screen shows of an agent registered where no
    // manager answers: in place, unconfirmed.
    void agentWithoutAUserManagerIsUnconfirmed()
    {
        // systemctl always fails to reach a bus, yet registering writes the timer, and status then
        // reads unconfirmed, not failed.
        ToolPaths::Scoped systemctl(QStringLiteral("/usr/bin/systemctl"),
                                    m_tools->write(QStringLiteral("systemctl-down"),
                                                   "echo 'Failed to connect to bus: No medium found' >&2\nexit 1\n"));
        LinuxServiceBackend backend;
        backend.registerService(kAgent);
        QVERIFY(QFileInfo::exists(LinuxServiceBackend::systemdUserDir() + QStringLiteral("/org.varno.scan.timer")));
        QCOMPARE(backend.status(kAgent), Status::unconfirmed);
    }

    // Enabled means the user's manager runs the timer; where no manager
    // answers, the unit files in place are only unconfirmed.
    void agentStatusIsTheManagers_data()
    {
        // The manager-state file replaces the answer to `show`. Only loaded, enabled and active
        // give enabled; an answer without the states, or no manager, gives unconfirmed. "exit 1"
        // marks the row that swaps in a failing systemctl instead.
        QTest::addColumn<QByteArray>("manager");
        QTest::addColumn<SMAppService::Status>("status");

        QTest::newRow("loaded, enabled, active")
            << QByteArray("LoadState=loaded\nUnitFileState=enabled\nActiveState=active\n") << Status::enabled;
        QTest::newRow("never loaded (no daemon-reload)")
            << QByteArray("LoadState=not-found\nUnitFileState=\nActiveState=inactive\n") << Status::notRegistered;
        QTest::newRow("loaded but never started")
            << QByteArray("LoadState=loaded\nUnitFileState=enabled\nActiveState=inactive\n") << Status::notRegistered;
        QTest::newRow("disabled") << QByteArray("LoadState=loaded\nUnitFileState=disabled\nActiveState=active\n")
                                  << Status::notRegistered;
        QTest::newRow("failed") << QByteArray("LoadState=loaded\nUnitFileState=enabled\nActiveState=failed\n")
                                << Status::notRegistered;
        QTest::newRow("no user manager: unconfirmed") << QByteArray("exit 1") << Status::unconfirmed;
        QTest::newRow("an answer without the states: unconfirmed") << QByteArray("\n") << Status::unconfirmed;
    }

    void agentStatusIsTheManagers()
    {
        QFETCH(QByteArray, manager);
        QFETCH(SMAppService::Status, status);

        // Registered first with the working manager, so the unit files exist; only the answer to
        // the status query differs per row.
        LinuxServiceBackend backend;
        backend.registerService(kAgent);
        if (manager == "exit 1") {
            // The failing systemctl applies only inside this branch, for the one status query.
            ToolPaths::Scoped down(QStringLiteral("/usr/bin/systemctl"),
                                   m_tools->write(QStringLiteral("systemctl-down"),
                                                  "echo 'Failed to connect to bus: No medium found' >&2\nexit 1\n"));
            QCOMPARE(backend.status(kAgent), status);
        } else {
            // The fake manager prints this file verbatim when asked `show`.
            VarnoTest::writeFile(m_tools->filePath(QStringLiteral("manager-state")), manager);
            QCOMPARE(backend.status(kAgent), status);
        }
    }

    // A timer the manager does not run is registered again at the next
    // install (the launch's repair), and then reads as enabled.
    void installRestartsATimerTheManagerDoesNotRun()
    {
        // With the "started" marker removed, the timer reads notRegistered. The next install must
        // reload and start it again, after which it reads enabled.
        LinuxServiceBackend backend;
        backend.registerService(kAgent);
        QFile::remove(m_tools->filePath(QStringLiteral("started"))); // e.g. stopped by hand, or never loaded
        QCOMPARE(backend.status(kAgent), Status::notRegistered);
        // The log is cleared so the check below sees only install's calls.
        QFile::remove(m_tools->filePath(QStringLiteral("systemctl.log")));

        LaunchAgentManager::install();
        QVERIFY(VarnoTest::readFile(m_tools->filePath(QStringLiteral("systemctl.log")))
                    .contains("--user daemon-reload\n--user start org.varno.scan.timer\n"));
        QCOMPARE(backend.status(kAgent), Status::enabled);
    }

    // A fake bundle with no files has no property list. Status reads notFound, and registering
    // throws with a description that names the missing plist. Status stays notFound afterwards.
    void agentWithoutItsPropertyListIsNotFound()
    {
        QTemporaryDir dir;
        MainBundle::setPathOverride(TestScopes::makeFakeBundle(dir.path(), {}));
        LinuxServiceBackend backend;
        QCOMPARE(backend.status(kAgent), Status::notFound);
        try {
            backend.registerService(kAgent);
            QFAIL("registering an agent without its property list succeeded");
        } catch (const ServiceManagementError &error) {
            QVERIFY(error.localizedDescription().contains(QStringLiteral("org.varno.scan.plist")));
        }
        QCOMPARE(backend.status(kAgent), Status::notFound);
    }

    // The login item is ~/.config/autostart/org.varno.workshop.desktop. Its Exec line is the
    // running binary's path in double quotes, and removing an absent entry does not throw.
    void loginItemIsAnAutostartEntry()
    {
        LinuxServiceBackend backend;
        QCOMPARE(backend.status(kMainApp), Status::notRegistered);
        backend.registerService(kMainApp);
        QCOMPARE(backend.status(kMainApp), Status::enabled);
        const QString entry = m_home->filePath(QStringLiteral(".config/autostart/org.varno.workshop.desktop"));
        QCOMPARE(LinuxServiceBackend::autostartFilePath(), entry);
        const QString text = QString::fromUtf8(VarnoTest::readFile(entry));
        QVERIFY(text.startsWith(QStringLiteral("[Desktop Entry]\n")));
        QVERIFY(
            text.contains(QStringLiteral("Exec=\"") + QCoreApplication::applicationFilePath() + QStringLiteral("\"\n")));
        backend.unregisterService(kMainApp);
        QCOMPARE(backend.status(kMainApp), Status::notRegistered);
        backend.unregisterService(kMainApp); // nothing to remove is no failure
    }

    // The login item is on only while its entry starts the running binary;
    // an entry left by a binary that has moved is rewritten by the repair.
    void loginItemFollowsTheRunningBinary_data()
    {
        // Enabled only when Exec starts this binary, quoted or bare with a trailing field code
        // like %u. A moved path, another program, an unclosed quote or no Exec at all reads
        // notRegistered.
        QTest::addColumn<QString>("exec");
        QTest::addColumn<SMAppService::Status>("status");

        const QString running = QCoreApplication::applicationFilePath();
        QTest::newRow("this binary") << LinuxServiceBackend::quoteForDesktopEntry(running) << Status::enabled;
        QTest::newRow("this binary, bare, with a field code") << running + QStringLiteral(" %u") << Status::enabled;
        QTest::newRow("a binary that has moved")
            << QStringLiteral("\"/opt/old/VARNO.app/Contents/MacOS/VARNO\"") << Status::notRegistered;
        QTest::newRow("another program") << QStringLiteral("/bin/true") << Status::notRegistered;
        QTest::newRow("unclosed quote") << QStringLiteral("\"") + running << Status::notRegistered;
        QTest::newRow("no Exec") << QString() << Status::notRegistered;
    }

    void loginItemFollowsTheRunningBinary()
    {
        QFETCH(QString, exec);
        QFETCH(SMAppService::Status, status);

        // A minimal entry, with the Exec line left out for the "no Exec" row.
        QByteArray entry = "[Desktop Entry]\nType=Application\nName=VARNO Workshop\n";
        if (!exec.isEmpty())
            entry += "Exec=" + exec.toUtf8() + "\n";
        VarnoTest::writeFile(LinuxServiceBackend::autostartFilePath(), entry);
        LinuxServiceBackend backend;
        QCOMPARE(backend.status(kMainApp), status);

        // The launch's repair for a user who wants the item: rewritten to start this binary.
        LoginItemManager::set(true);
        // After set(true), every row reads enabled, so the entry was rewritten to start this
        // binary.
        QCOMPARE(backend.status(kMainApp), Status::enabled);
    }

    // The program is taken from Exec in the [Desktop Entry] group only. A quoted value is
    // unescaped back to the original path, and a bare value yields its first word. Exec only in
    // another group, or an empty one, gives no program.
    void desktopEntryProgram_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::optional<QString>>("program");

        QTest::newRow("quoted with escapes") << QStringLiteral("[Desktop Entry]\nExec=")
                + LinuxServiceBackend::quoteForDesktopEntry(QStringLiteral("/a b/$x%y\\z\"q"))
                                             << std::optional(QStringLiteral("/a b/$x%y\\z\"q"));
        QTest::newRow("bare with arguments") << QStringLiteral("[Desktop Entry]\nExec=/usr/bin/varno --x %u")
                                             << std::optional(QStringLiteral("/usr/bin/varno"));
        QTest::newRow("Exec of another group only")
            << QStringLiteral("[Desktop Action x]\nExec=/bin/a\n[Desktop Entry]\nName=n") << std::optional<QString>();
        QTest::newRow("empty Exec") << QStringLiteral("[Desktop Entry]\nExec=") << std::optional<QString>();
    }

    void desktopEntryProgram()
    {
        QFETCH(QString, text);
        QFETCH(std::optional<QString>, program);
        QCOMPARE(LinuxServiceBackend::programOfDesktopEntry(text), program);
    }

    void systemdQuoting_data()
    {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QString>("quoted");
        QTest::newRow("plain") << QStringLiteral("/bin/sh") << QStringLiteral("\"/bin/sh\"");
        QTest::newRow("blank and quote") << QStringLiteral("a \"b\"") << QStringLiteral("\"a \\\"b\\\"\"");
        QTest::newRow("variables stay for the shell") << QStringLiteral("$HOME/%h") << QStringLiteral("\"$$HOME/%%h\"");
        QTest::newRow("backslash") << QStringLiteral("a\\b") << QStringLiteral("\"a\\\\b\"");
    }

    void systemdQuoting()
    {
        QFETCH(QString, argument);
        QFETCH(QString, quoted);
        QCOMPARE(LinuxServiceBackend::quoteForSystemd(argument), quoted);
    }

    void desktopEntryQuoting_data()
    {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QString>("quoted");
        QTest::newRow("plain") << QStringLiteral("/opt/VARNO.app/Contents/MacOS/VARNO")
                               << QStringLiteral("\"/opt/VARNO.app/Contents/MacOS/VARNO\"");
        QTest::newRow("blank") << QStringLiteral("/home/a b/VARNO") << QStringLiteral("\"/home/a b/VARNO\"");
        QTest::newRow("quote") << QStringLiteral("a\"b") << QStringLiteral("\"a\\\\\"b\"");
        QTest::newRow("dollar and percent") << QStringLiteral("$x%y") << QStringLiteral("\"\\\\$x%%y\"");
        QTest::newRow("backslash") << QStringLiteral("a\\b") << QStringLiteral("\"a\\\\\\\\b\"");
    }

    void desktopEntryQuoting()
    {
        QFETCH(QString, argument);
        QFETCH(QString, quoted);
        QCOMPARE(LinuxServiceBackend::quoteForDesktopEntry(argument), quoted);
    }
};

// The agent's property list: what it runs, and that it runs it as described.
class TestScanAgentPropertyList : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Reads the property list from the source tree: label org.varno.scan, interval 3600, and
    // exactly /bin/sh -c plus one command. It then runs that command in a temporary home, with a
    // script at ~/.varno/varno.py that records its arguments.
    void runsTheEngineScanHourly()
    {
        const auto parsed = PropertyList::parseFile(
            VarnoTest::sourcePath(QStringLiteral("dashboard/Resources/org.varno.scan.plist")));
        QVERIFY2(parsed.ok(), qPrintable(parsed.error));
        const QVariantMap plist = parsed.value.toMap();
        QCOMPARE(plist.value(QStringLiteral("Label")).toString(), QStringLiteral("org.varno.scan"));
        QCOMPARE(plist.value(QStringLiteral("StartInterval")).toLongLong(), 3600);
        const QStringList arguments = plist.value(QStringLiteral("ProgramArguments")).toStringList();
        QCOMPARE(arguments.size(), 3);
        QCOMPARE(arguments.mid(0, 2), (QStringList{QStringLiteral("/bin/sh"), QStringLiteral("-c")}));

        // Run the agent's command in a temporary home with a stand-in engine
        // that records its arguments and complains on standard error.
        VarnoTest::TempHome home;
        // The script writes its arguments beside itself in varno.py.args, prints one line on
        // standard output and one on standard error.
        VarnoTest::writeFile(home.filePath(QStringLiteral(".varno/varno.py")),
                             "import sys\n"
                             "open(sys.argv[0] + '.args', 'w').write(' '.join(sys.argv[1:]))\n"
                             "print('scanned')\n"
                             "print('slow vendor feed', file=sys.stderr)\n");
        ToolRequest request;
        request.program = arguments[0];
        request.arguments = arguments.mid(1);
        // Bounds the run at 60 seconds; the command's standard error is the failure message.
        request.timeout = 60s;
        const ToolResult result = ToolRunner::runBlocking(request);
        QVERIFY2(result.succeeded(), result.standardError.constData());
        // The command keeps the engine's standard output out of its own, and appends its standard
        // error to ~/Library/Logs/VARNO/scan.err.
        QVERIFY(result.standardOutput.isEmpty());
        QCOMPARE(VarnoTest::readFile(home.filePath(QStringLiteral(".varno/varno.py.args"))),
                 QByteArray("--engine-contract-version 1 scan"));
        QCOMPARE(VarnoTest::readFile(home.filePath(QStringLiteral("Library/Logs/VARNO/scan.err"))),
                 QByteArray("slow vendor feed\n"));
    }

    // The log the scans append to is rotated like the app's other logs: past
    // 262144 bytes it becomes scan.err.prev (one generation) before a scan writes.
    void scanLogIsRotated_data()
    {
        // Boundary rows: a log of exactly 262144 bytes is still appended to, while 262145 bytes
        // triggers rotation.
        QTest::addColumn<int>("before");
        QTest::addColumn<bool>("rotated");
        QTest::newRow("small: appended") << 1000 << false;
        QTest::newRow("at the limit: appended") << 262144 << false;
        QTest::newRow("past the limit: rotated") << 262145 << true;
    }

    void scanLogIsRotated()
    {
        QFETCH(int, before);
        QFETCH(bool, rotated);
        const auto parsed = PropertyList::parseFile(
            VarnoTest::sourcePath(QStringLiteral("dashboard/Resources/org.varno.scan.plist")));
        QVERIFY2(parsed.ok(), qPrintable(parsed.error));
        const QStringList arguments = parsed.value.toMap().value(QStringLiteral("ProgramArguments")).toStringList();

        VarnoTest::TempHome home;
        VarnoTest::writeFile(home.filePath(QStringLiteral(".varno/varno.py")),
                             "import sys\nprint('slow vendor feed', file=sys.stderr)\n");
        const QString log = home.filePath(QStringLiteral("Library/Logs/VARNO/scan.err"));
        // The old log is `before` bytes of 'o', so after rotation the .prev file can be compared
        // with it exactly, replacing "older generation".
        const QByteArray old(before, 'o');
        VarnoTest::writeFile(log, old);
        VarnoTest::writeFile(log + QStringLiteral(".prev"), "older generation\n");
        ToolRequest request;
        // value(0) gives an empty program instead of an out-of-range access if the list is short.
        request.program = arguments.value(0);
        request.arguments = arguments.mid(1);
        request.timeout = 60s;
        QVERIFY(ToolRunner::runBlocking(request).succeeded());
        if (rotated) {
            QCOMPARE(VarnoTest::readFile(log), QByteArray("slow vendor feed\n"));
            QCOMPARE(VarnoTest::readFile(log + QStringLiteral(".prev")), old);
        } else {
            QCOMPARE(VarnoTest::readFile(log), old + "slow vendor feed\n");
            QCOMPARE(VarnoTest::readFile(log + QStringLiteral(".prev")), QByteArray("older generation\n"));
        }
    }

    // The property list must also be copied into the staged bundle's Resources, where the backend
    // reads it.
    void isStagedAmongTheResources()
    {
        QVERIFY(QFileInfo::exists(VarnoTest::stagedBundlePath()
                                  + QStringLiteral("/Contents/Resources/org.varno.scan.plist")));
    }
};

VARNO_TEST_CLASS(TestLaunchAgent)
VARNO_TEST_CLASS(TestLinuxServiceBackend)
VARNO_TEST_CLASS(TestScanAgentPropertyList)
#include "tst_agent.moc"
