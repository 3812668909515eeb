/*
 * Tests the settings window: its frame of tabs, the General tab's launch-at-login, background-scan
 * and allow-unsigned boxes, and the Privacy tab's telemetry switch and forget button.
 * ScriptedWindow builds a SettingsView whose operations record each telemetry call in a
 * ScriptedEngine, so a test answers calls one by one and in any order. It also installs a
 * recording FakeServiceBackend as the process-wide service backend, and its destructor drains both
 * before the next test. GatedServiceBackend holds each service call on its worker thread until the
 * test opens it. The last class drives the window against the engine run through
 * VarnoTest::runEngine, reading the engine's journal to see what reached it.
 */
#include "TestRegistry.h"

#include "SettingsFixture.h"
#include "SpecialFiles.h"

#include "base/Async.h"
#include "kit/ButtonStyles.h"
#include "platform/FakeServiceBackend.h"
#include "platform/LinuxServiceBackend.h"
#include "platform/MainBundle.h"
#include "platform/ToolRunner.h"
#include "platform/UserDefaults.h"
#include "screens/EnvironmentRules.h"
#include "services/LaunchAgentManager.h"
#include "settings/SettingsForm.h"
#include "settings/SettingsView.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QMutex>
#include <QTabWidget>
#include <QTest>
#include <QThreadPool>
#include <QWaitCondition>

using namespace SettingsTest;

namespace {

// The recording fakes write this identity into their call strings as "agent:" followed by the
// name, e.g. "register agent:org.varno.scan.plist".
const ServiceIdentity kAgent{ServiceIdentity::Kind::Agent, QStringLiteral("org.varno.scan.plist")};
// The login item has no name; its calls are recorded as "register mainApp" or "unregister
// mainApp".
const ServiceIdentity kLoginItem{ServiceIdentity::Kind::MainApp, QString()};

// The window over a scripted telemetry engine and the recording service fake;
// the Storage and Developer panes wait on calls nobody answers until the end.
struct ScriptedWindow {
    // Holds every recorded telemetry and retention call; a test answers one through last() or
    // calls.at(i), and nothing answers on its own.
    ScriptedEngine engine;
    // Shared so a test can swap in another recording backend (see GatedServiceBackend) and keep
    // reading that backend's calls through registrations().
    std::shared_ptr<FakeServiceBackend> services = std::make_shared<FakeServiceBackend>();
    AppModel model{quietServices()};
    // Kept in a unique_ptr so a test can reset it to close the window, then call make() again to
    // reopen it over the same model and engine.
    std::unique_ptr<SettingsView> view;

    // The backend is installed here, before make(), so the view's first status reads already go to
    // this fake. A test that installs another backend must do so after this constructor runs.
    ScriptedWindow()
    {
        MainBundle::setPathOverride(VarnoTest::stagedBundlePath());
        ServiceManagement::setBackend(services);
    }

    // Each call builds a fresh view. The engine and model are kept, so the recorded calls of a
    // reopened window follow those of the closed one.
    void make()
    {
        SettingsOperations operations;
        // Every status read is recorded as "status" and waits for a yes or no answer through
        // succeedWith.
        operations.telemetryStatus = [this] { return answerWithFlag(engine.record({QStringLiteral("status")})); };
        // The action string becomes the call's only argument, e.g. "opt-in", "opt-out" or
        // "forget", which calls() and the stale-answer steps match on.
        operations.telemetry = [this](QString action) { return answerVoid(engine.record({action})); };
        // Recorded as "retention" and never answered by a test, which keeps the Storage pane
        // waiting.
        operations.storage.status = [this] { return answerWithStatus(engine.record({QStringLiteral("retention")})); };
        operations.workbench.load = [] { return DeveloperWorkbenchState(); };
        view = std::make_unique<SettingsView>(&model, operations);
    }

    // The order matters. The engine's calls are answered while the view still exists, so their
    // replies land on a live window. The view is then destroyed, and calls made after that first
    // round are answered until none remain. Only then is the process-wide backend cleared.
    ~ScriptedWindow()
    {
        engine.answerAll();
        view.reset();
        // A registration the window left running ends before the next test's fake.
        Async::toolPool()->waitForDone();
        engine.answerUntilQuiet();
        ServiceManagement::setBackend(nullptr);
    }

    // Waits until the window has read the system's statuses and every change
    // it started has answered.
    bool settled() const
    {
        // qWaitFor keeps the event loop running while it polls, so queued service replies are
        // delivered. After 20000 ms it returns false, and the QVERIFY around it fails rather than
        // hanging.
        return QTest::qWaitFor([this] { return !view->serviceCallsPending(); }, 20000);
    }

    // Finds the box by object name, so the tests depend on names such as
    // "settings-launch-at-login".
    QCheckBox *box(const char *name) const { return child<QCheckBox>(view.get(), QString::fromLatin1(name)); }
    QAbstractButton *telemetrySwitch() const
    {
        return child<QAbstractButton>(view.get(), QStringLiteral("settings-telemetry"));
    }
    QAbstractButton *forgetButton() const
    {
        return child<QAbstractButton>(view.get(), QStringLiteral("settings-forget-telemetry"));
    }
    // Appends one entry for each recorded call whose first argument is the action, so size()
    // counts how often that action was sent.
    QStringList calls(const QString &action) const
    {
        QStringList found;
        for (const auto &call : engine.calls) {
            if (call->arguments.value(0) == action)
                found.append(action);
        }
        return found;
    }
    // Registrations asked of the system (status reads left out).
    QStringList registrations() const
    {
        QStringList changes;
        // Keeps register and unregister entries in the order they were made, so a test can compare
        // the exact sequence of changes.
        for (const QString &call : services->calls()) {
            if (!call.startsWith(QStringLiteral("status")))
                changes.append(call);
        }
        return changes;
    }
};

// The recording fake behind a gate: every call waits until the test opens
// it, as a user's service manager that takes its time-outs to answer.
class GatedServiceBackend : public FakeServiceBackend {
public:
    // Each override waits at the gate before delegating, so the base class records the call only
    // after the gate opens.
    SMAppService::Status status(const ServiceIdentity &service) override
    {
        pass();
        return FakeServiceBackend::status(service);
    }
    void registerService(const ServiceIdentity &service) override
    {
        pass();
        FakeServiceBackend::registerService(service);
    }
    void unregisterService(const ServiceIdentity &service) override
    {
        pass();
        FakeServiceBackend::unregisterService(service);
    }

    // The wake happens under the same mutex the waiters use, so a worker thread cannot miss it
    // between checking the flag and waiting. Setting the gate back to closed makes later calls
    // block again.
    void setOpen(bool open)
    {
        const QMutexLocker lock(&m_gateMutex);
        m_open = open;
        m_opened.wakeAll();
    }

private:
    // The loop rechecks the flag after every wake, so a spurious wake-up does not let a call
    // through. It blocks whichever thread called the backend.
    void pass()
    {
        const QMutexLocker lock(&m_gateMutex);
        while (!m_open)
            m_opened.wait(&m_gateMutex);
    }

    QMutex m_gateMutex;
    QWaitCondition m_opened;
    // Starts closed, so the window's first status reads block until the test calls setOpen(true).
    bool m_open = false;
};

bool userDisabledScans()
{
    // An absent key reads as false; the General tests remove it in init() so each test starts with
    // scans not disabled by the user.
    return UserDefaults::open()->value(QStringLiteral("varno_agent_user_disabled"), false).toBool();
}

} // namespace

// The window's frame and its General tab over the recording service fake.
class TestSettingsGeneral : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Clears the stored flag so one test's unticking of the scans box cannot leak into the next.
    void init() { UserDefaults::open()->remove(QStringLiteral("varno_agent_user_disabled")); }

    // Checks that the tab indices SettingsView exposes point at the storage and developer views,
    // besides the titles, icons, minimum size and window title.
    void fourTabsInOrder()
    {
        ScriptedWindow window;
        window.make();
        QTabWidget *tabs = window.view->tabs();
        QCOMPARE(tabs->count(), 4);
        // The order is checked as well, since tests elsewhere switch tabs by index.
        const QStringList titles{"General", "Privacy", "Storage", "Developer"};
        for (int i = 0; i < tabs->count(); ++i) {
            QCOMPARE(tabs->tabText(i), titles.at(i));
            QVERIFY(!tabs->tabIcon(i).isNull());
        }
        QCOMPARE(tabs->widget(SettingsView::storage), window.view->storageView());
        QCOMPARE(tabs->widget(SettingsView::developer), window.view->developerView());
        QCOMPARE(window.view->minimumSize(), QSize(620, 460));
        QCOMPARE(window.view->windowTitle(), QStringLiteral("Settings"));
    }

    // Each box starts from the system's status, and opening registers nothing.
    void startsFromTheSystemsStatus_data()
    {
        // The statuses are ints cast to SMAppService::Status. The row names tie 1 to enabled, 0 to
        // not registered, 2 to waiting for approval, 3 to not found, and 100 to an agent in place
        // that no service manager answers for.
        QTest::addColumn<int>("loginStatus");
        QTest::addColumn<int>("agentStatus");
        QTest::addColumn<bool>("loginOn");
        QTest::addColumn<bool>("agentOn");
        QTest::newRow("both enabled") << 1 << 1 << true << true;
        QTest::newRow("not registered") << 0 << 0 << false << false;
        QTest::newRow("waiting for approval shows off") << 2 << 2 << false << false;
        // Only enabled and the unanswered state show on. For example, this row gives login 3, so
        // its box is off, and agent 1, so its box is on.
        QTest::newRow("not found") << 3 << 1 << false << true;
        // In place, but no service manager answers for it: switching it off
        // is what removes it.
        QTest::newRow("agent in place, no manager answers shows on") << 0 << 100 << false << true;
    }

    void startsFromTheSystemsStatus()
    {
        QFETCH(int, loginStatus);
        QFETCH(int, agentStatus);
        ScriptedWindow window;
        window.services->setStatus(kLoginItem, SMAppService::Status(loginStatus));
        window.services->setStatus(kAgent, SMAppService::Status(agentStatus));
        // Empties the record so that registrations() sees only what the window itself asks.
        window.services->clearCalls();
        window.make();
        window.view->show();
        QVERIFY(window.settled());
        QTEST(window.box("settings-launch-at-login")->isChecked(), "loginOn");
        QTEST(window.box("settings-background-scans")->isChecked(), "agentOn");
        QTEST(window.view->launchAtLogin(), "loginOn");
        QTEST(window.view->backgroundScan(), "agentOn");
        // Opening the window must only read statuses, never register or unregister.
        QVERIFY(window.registrations().isEmpty());
    }

    // The footer under "Run background scans" tells what the Environment
    // screen tells where no service manager answers for the agent.
    void scansFooterTellsTheAgentsState_data()
    {
        // The footer depends only on whether the agent's status is the unanswered one, 100.
        QTest::addColumn<int>("agentStatus");
        QTest::addColumn<bool>("unconfirmed");
        QTest::newRow("enabled") << 1 << false;
        QTest::newRow("not registered") << 0 << false;
        QTest::newRow("no service manager answers") << 100 << true;
    }

    void scansFooterTellsTheAgentsState()
    {
        QFETCH(int, agentStatus);
        QFETCH(bool, unconfirmed);
        ScriptedWindow window;
        window.services->setStatus(kAgent, SMAppService::Status(agentStatus));
        window.make();
        window.view->show();
        QVERIFY(window.settled());
        auto *footer = child<QLabel>(window.view.get(), QStringLiteral("settings-background-scans-footer"));
        QCOMPARE(footer->text(),
                 unconfirmed ? QStringLiteral("Registered, but no service manager answered. Brusk can't "
                                              "confirm that it runs.")
                             : QStringLiteral("Background scans run hourly and write only to your local "
                                              "database."));
        // The Settings footer must match EnvironmentRules::agentDetail exactly when the agent is
        // unconfirmed, so both screens say the same thing.
        QCOMPARE(footer->text() == EnvironmentRules::agentDetail(EnvironmentRules::unconfirmed), unconfirmed);
    }

    // Settings that can't be kept are said at the top of General, from the
    // start or as soon as a change finds it out; this run keeps the change,
    // and the login item and the scans, which the next start would set back,
    // can't be changed meanwhile.
    void settingsThatCantBeKeptAreSaid_data()
    {
        QTest::addColumn<bool>("fromTheStart");
        QTest::newRow("from the start") << true;
        QTest::newRow("found out by a change") << false;
    }

    void settingsThatCantBeKeptAreSaid()
    {
        QFETCH(bool, fromTheStart);
        // A temporary home, so UserDefaults::filePath() and its ".lock" sibling lie under
        // home.path() and the FIFO is removed afterwards.
        VarnoTest::TempHome home;
        const QString lock = UserDefaults::filePath() + QStringLiteral(".lock");
        // Making the lock a FIFO before the window opens is what makes the settings unkeepable
        // from the start.
        if (fromTheStart)
            QVERIFY(VarnoTest::makeFifo(lock));
        ScriptedWindow window;
        window.make();
        window.view->show();
        QVERIFY(window.settled());
        auto *said = child<QLabel>(window.view.get(), QStringLiteral("settings-not-kept"));
        // In the "found out by a change" row, the label is hidden and the login box usable until a
        // change meets the FIFO.
        QCOMPARE(said->isHidden(), !fromTheStart);
        QCOMPARE(window.box("settings-launch-at-login")->isEnabled(), !fromTheStart);
        if (!fromTheStart)
            QVERIFY(VarnoTest::makeFifo(lock));
        // A change to a setting the model persists; with the FIFO in place, writing it finds out
        // the file can't be kept, yet the model still takes the value for this run.
        window.box("settings-allow-unsigned")->click();
        QVERIFY(window.model.allowUnsignedAdopt());
        QVERIFY(!said->isHidden());
        // The lock's path as the app's other texts write one in the home.
        QVERIFY(lock.startsWith(home.path() + QLatin1Char('/')));
        // The path is shown relative to home. For example, with home /tmp/h and lock
        // /tmp/h/prefs.lock, mid(6) gives "/prefs.lock" and the text reads "~/prefs.lock".
        QCOMPARE(said->text(),
                 QStringLiteral("VARNO can\u2019t keep its settings: the settings file's lock %1 is a "
                                "FIFO, not a regular file. What you change now lasts only until VARNO "
                                "quits.")
                     .arg(QStringLiteral("~") + lock.mid(home.path().size())));
        // It starts where the sections' headers and notes start.
        QLabel *header = nullptr;
        // The "Behaviour" header is searched among the notice's sibling labels, so both sit in the
        // same parent widget.
        for (QLabel *label : said->parentWidget()->findChildren<QLabel *>()) {
            if (label->text() == QLatin1String("Behaviour"))
                header = label;
        }
        QVERIFY(header);
        // Maps each label's contents rectangle into window coordinates, so margins and indents of
        // the parents count when the left edges are compared.
        const auto textLeft = [&said](const QLabel *label) {
            return label->mapTo(said->window(), label->contentsRect().topLeft()).x();
        };
        QCOMPARE(textLeft(said), textLeft(header));
        // Only the two boxes that touch the service manager are locked; the allow-unsigned box
        // still takes changes.
        QVERIFY(!window.box("settings-launch-at-login")->isEnabled());
        QVERIFY(!window.box("settings-background-scans")->isEnabled());
        QVERIFY(window.box("settings-allow-unsigned")->isEnabled());
    }

    void loginItemKeepsTheUsersChoice_data()
    {
        // The status the fake reports after a register call: 1 enabled, 2 waiting for approval.
        // The failing row reports 0 and also makes the register call fail.
        QTest::addColumn<int>("afterRegister");
        QTest::addColumn<bool>("failing");
        QTest::newRow("enabled") << 1 << false;
        QTest::newRow("waits for approval") << 2 << false;
        QTest::newRow("registration fails") << 0 << true;
    }

    void loginItemKeepsTheUsersChoice()
    {
        QFETCH(int, afterRegister);
        QFETCH(bool, failing);
        ScriptedWindow window;
        window.services->setStatusAfterRegister(SMAppService::Status(afterRegister));
        if (failing)
            window.services->setRegisterFailure(QStringLiteral("not allowed"));
        window.make();
        QVERIFY(window.settled());
        window.box("settings-launch-at-login")->click();
        QVERIFY(window.settled());
        // In all three rows the click makes exactly one register call. The box stays ticked, no
        // error reaches the model, and the choice is stored under "varno_launch_at_login".
        QCOMPARE(window.registrations(), QStringList({"register mainApp"}));
        QVERIFY(window.box("settings-launch-at-login")->isChecked());
        QVERIFY(!window.model.error());
        QVERIFY(UserDefaults::open()->value(QStringLiteral("varno_launch_at_login")).toBool());

        // Opened again, the window shows what the system says.
        window.view.reset();
        window.make();
        QVERIFY(window.settled());
        // A reopened window trusts the system over the stored choice, so only the "enabled" row
        // shows the box ticked. For example, "waits for approval" reports 2 and shows it off.
        QCOMPARE(window.box("settings-launch-at-login")->isChecked(), afterRegister == 1 && !failing);

        window.services->clearCalls();
        // setChecked, unlike click(), changes the state in code; the window still sends exactly
        // one register or unregister for it.
        window.box("settings-launch-at-login")->setChecked(!window.box("settings-launch-at-login")->isChecked());
        QVERIFY(window.settled());
        QCOMPARE(window.registrations().size(), 1);
    }

    void backgroundScansOffThenOnRegistersAgain()
    {
        ScriptedWindow window;
        window.services->setStatus(kAgent, SMAppService::Status::enabled);
        window.make();
        QVERIFY(window.settled());
        window.services->clearCalls();
        window.box("settings-background-scans")->click();
        QVERIFY(window.settled());
        // Unticking unregisters the agent and stores the user's choice to keep scans off, which
        // ticking again clears before registering.
        QCOMPARE(window.registrations(), QStringList({"unregister agent:org.varno.scan.plist"}));
        QVERIFY(userDisabledScans());

        window.services->clearCalls();
        window.box("settings-background-scans")->click();
        QVERIFY(window.settled());
        QVERIFY(!userDisabledScans());
        QCOMPARE(window.registrations(), QStringList({"register agent:org.varno.scan.plist"}));
        QVERIFY(window.box("settings-background-scans")->isChecked());
    }

    // Where no user manager answers, the first run still puts the scan's unit
    // files in place: the box shows them on, and unticking it removes them
    // for good (the next launch's install() leaves them out).
    void anAgentNoManagerAnswersForIsUndoneByTheBox()
    {
        VarnoTest::FakeTools tools;
        // For this scope, calls to /usr/bin/systemctl go to a script that prints the bus error and
        // exits 1, as on a system with no user service manager.
        const ToolPaths::Scoped noManager(QStringLiteral("/usr/bin/systemctl"),
                                          tools.write(QStringLiteral("systemctl"),
                                                      "echo 'Failed to connect to bus: No medium found' >&2\nexit 1\n"));
        ScriptedWindow window;
        // Installed after ScriptedWindow's constructor, which would otherwise put the recording
        // fake back.
        ServiceManagement::setBackend(std::make_shared<LinuxServiceBackend>());
        const QString units = LinuxServiceBackend::systemdUserDir();
        const QStringList files = {units + QStringLiteral("/org.varno.scan.service"),
                                   units + QStringLiteral("/org.varno.scan.timer"),
                                   units + QStringLiteral("/timers.target.wants/org.varno.scan.timer")};
        // A symlink whose target is gone still counts, since QFileInfo::exists() follows the link
        // and would miss it.
        const auto inPlace = [&files] {
            QStringList present;
            for (const QString &file : files) {
                if (QFileInfo(file).exists() || QFileInfo(file).isSymLink())
                    present.append(file);
            }
            return present;
        };

        LaunchAgentManager::install(); // the first run
        QCOMPARE(inPlace(), files);
        // With systemctl failing, install() still writes all three unit files, and the agent's
        // status reads as unconfirmed.
        QCOMPARE(LaunchAgentManager::agentService().status(), SMAppService::Status::unconfirmed);

        window.make();
        QVERIFY(window.settled());
        QCheckBox *scans = window.box("settings-background-scans");
        QVERIFY(scans->isChecked());
        scans->click();
        QVERIFY(window.settled());
        QVERIFY(!scans->isChecked());
        // Unticking removes all three files and stores that the user turned scans off.
        QVERIFY(inPlace().isEmpty());
        QVERIFY(userDisabledScans());

        // Because of the stored flag, the next install() writes nothing, and a reopened window
        // shows the box off.
        LaunchAgentManager::install(); // the next launch
        QVERIFY(inPlace().isEmpty());
        window.view.reset();
        window.make();
        QVERIFY(window.settled());
        QVERIFY(!window.box("settings-background-scans")->isChecked());
    }

    void backgroundScanFailuresAreNotReported_data()
    {
        QTest::addColumn<bool>("approval");
        QTest::newRow("registration fails") << false;
        QTest::newRow("waits for approval") << true;
    }

    void backgroundScanFailuresAreNotReported()
    {
        QFETCH(bool, approval);
        ScriptedWindow window;
        // Both rows start from the fake's default agent status and tick the box, one reaching
        // approval and one failing to register.
        if (approval)
            window.services->setStatusAfterRegister(SMAppService::Status::requiresApproval);
        else
            window.services->setRegisterFailure(QStringLiteral("launchd said no"));
        window.make();
        QVERIFY(window.settled());
        window.box("settings-background-scans")->click();
        QVERIFY(window.settled());
        // Neither outcome reaches the user: the box and backgroundScan() stay on, the model has no
        // error, and no user-disabled flag is stored.
        QVERIFY(window.box("settings-background-scans")->isChecked());
        QVERIFY(window.view->backgroundScan());
        QVERIFY(!window.model.error());
        QVERIFY(!userDisabledScans());
    }

    // The service manager is asked on a worker thread: the window opens and
    // answers while it has not answered, and each box waits, disabled, for
    // its own call.
    void aSlowServiceManagerNeverHoldsTheWindow()
    {
        ScriptedWindow window;
        const auto gated = std::make_shared<GatedServiceBackend>();
        // Swapping both the shared pointer and the process-wide backend makes registrations() read
        // the gated backend's calls.
        window.services = gated;
        ServiceManagement::setBackend(gated);
        gated->setStatus(kLoginItem, SMAppService::Status::enabled);
        gated->setStatus(kAgent, SMAppService::Status::enabled);

        window.make();
        window.view->show();
        QCheckBox *login = window.box("settings-launch-at-login");
        QCheckBox *scans = window.box("settings-background-scans");
        // The reads wait on the closed gate, yet make() and show() have returned, so the reads run
        // off the GUI thread.
        QVERIFY(window.view->serviceCallsPending());
        QVERIFY(!login->isEnabled() && !scans->isEnabled());
        // Both statuses are enabled, but the boxes show off until their reads return.
        QVERIFY(!login->isChecked() && !scans->isChecked());

        gated->setOpen(true);
        QVERIFY(window.settled());
        QVERIFY(login->isEnabled() && scans->isEnabled());
        QVERIFY(login->isChecked() && scans->isChecked());
        QVERIFY(window.registrations().isEmpty());

        // A change runs alone: its box is disabled until it answers, the
        // other box stays usable.
        gated->setOpen(false);
        scans->click();
        // The box shows the new state at once and stays disabled until its own call answers, while
        // the login box remains usable.
        QVERIFY(!scans->isChecked());
        QVERIFY(!scans->isEnabled());
        QVERIFY(login->isEnabled());
        gated->setOpen(true);
        QVERIFY(window.settled());
        QVERIFY(scans->isEnabled());
        QVERIFY(!scans->isChecked());
        QCOMPARE(window.registrations(), QStringList({"unregister agent:org.varno.scan.plist"}));

        // Closed while a change still runs: the change completes, nothing
        // reaches the closed window.
        gated->setOpen(false);
        // clearCalls is not gated, so it runs at once while the gate is closed.
        window.services->clearCalls();
        login->click();
        // The view is destroyed while the unregister still waits at the gate; waitForDone then
        // lets it finish on the worker.
        window.view.reset();
        gated->setOpen(true);
        Async::toolPool()->waitForDone();
        // The change is still made after the window closes.
        QCOMPARE(window.registrations(), QStringList({"unregister mainApp"}));
    }

    void allowUnsignedIsTheModelsPersistedFlag()
    {
        ScriptedWindow window;
        window.make();
        QVERIFY(!window.box("settings-allow-unsigned")->isChecked());
        // Clicking writes straight to the model; a second AppModel then reads the value back from
        // the stored settings.
        window.box("settings-allow-unsigned")->click();
        QVERIFY(window.model.allowUnsignedAdopt());
        AppModel restarted(quietServices());
        QVERIFY(restarted.allowUnsignedAdopt());
        // The box follows the model, so a change made in code unticks it.
        window.model.setAllowUnsignedAdopt(false);
        QVERIFY(!window.box("settings-allow-unsigned")->isChecked());
        // Writes false through the second model as well, leaving the stored value off for later
        // tests.
        restarted.setAllowUnsignedAdopt(false);
    }
};

// The Privacy tab's telemetry switch and forget button.
class TestSettingsPrivacy : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void statementsAreShownVerbatim()
    {
        ScriptedWindow window;
        window.make();
        window.view->show();
        window.view->tabs()->setCurrentIndex(SettingsView::privacy);
        const QStringList texts = visibleTexts(window.view.get());
        QVERIFY(texts.contains(QStringLiteral("Run \u201cvarno privacy --audit\u201d in Terminal to see the actual stored data "
                                              "alongside the published privacy policy.")));
        QVERIFY(texts.contains(QStringLiteral("Local-first by default")));
        QVERIFY(texts.contains(QStringLiteral("Audit what VARNO stores")));
        // Every label with text must use Qt::PlainText, so no statement is ever read as rich text
        // or markup.
        for (QLabel *label : window.view->findChildren<QLabel *>()) {
            if (!label->text().isEmpty())
                QCOMPARE(label->textFormat(), Qt::PlainText);
        }
    }

    // Opening shows the switch off until the engine answers; its answer sends nothing.
    void readOnEveryShowing()
    {
        ScriptedWindow window;
        window.make();
        window.view->show();
        // Showing the window starts exactly one status read, and the switch shows off until that
        // read answers.
        QCOMPARE(window.calls(QStringLiteral("status")).size(), 1);
        QVERIFY(!window.telemetrySwitch()->isChecked());
        window.engine.last()->succeedWith(true);
        QVERIFY(window.telemetrySwitch()->isChecked());
        // Applying the read's answer must not send the value back to the engine as a change.
        QVERIFY(window.calls(QStringLiteral("opt-in")).isEmpty());

        // Each new showing reads again, giving a second status call.
        window.view->hide();
        window.view->show();
        QCOMPARE(window.calls(QStringLiteral("status")).size(), 2);
        window.engine.last()->fail(QStringLiteral("no status line"));
        QVERIFY(window.model.error().value_or(QString()).startsWith(QStringLiteral("Couldn't read telemetry status: ")));
        // A failed read reports to the model and leaves the switch at its last known value, here
        // on.
        QVERIFY(window.telemetrySwitch()->isChecked());
    }

    // While the first read runs the switch says it is being read and takes
    // no change, so that the answer overwrites nothing the person chose.
    void firstReadTakesNoChange_data()
    {
        QTest::addColumn<bool>("engineOn");
        QTest::newRow("the engine answers on") << true;
        QTest::newRow("the engine answers off") << false;
    }

    void firstReadTakesNoChange()
    {
        QFETCH(bool, engineOn);
        ScriptedWindow window;
        window.make();
        window.view->show();
        window.view->tabs()->setCurrentIndex(SettingsView::privacy);
        auto *toggle = qobject_cast<ToggleSwitch *>(window.telemetrySwitch());
        QVERIFY(toggle);
        // Until the first read answers, the switch is disabled and shows its reading state.
        QVERIFY(window.view->telemetryReadRuns());
        QVERIFY(!toggle->isEnabled());
        QVERIFY(toggle->isReading());
        const bool before = toggle->isChecked();
        // Neither a click nor the space key changes it or sends a call during that time.
        toggle->click();
        QTest::keyClick(toggle, Qt::Key_Space);
        QCOMPARE(toggle->isChecked(), before);
        QVERIFY(window.calls(QStringLiteral("opt-in")).isEmpty());
        QVERIFY(window.calls(QStringLiteral("opt-out")).isEmpty());

        window.engine.last()->succeedWith(engineOn);
        QCOMPARE(toggle->isChecked(), engineOn);
        QVERIFY(toggle->isEnabled());
        QVERIFY(!toggle->isReading());
        // Once the read answers, one click flips the switch and sends the matching change. For
        // example, with the engine on, the click turns it off and sends one "opt-out".
        toggle->click();
        QCOMPARE(toggle->isChecked(), !engineOn);
        QCOMPARE(window.calls(engineOn ? QStringLiteral("opt-out") : QStringLiteral("opt-in")).size(), 1);
    }

    // A failed read stays on the tab, under the switch, with "Retry"; Retry
    // reads again, and the line goes once a read succeeds.
    void failedReadShowsInThePaneWithRetry_data()
    {
        // An answer of "yes" or "no" makes the retry succeed with that value; any other text makes
        // the retry fail with that text as its message.
        QTest::addColumn<QString>("retryAnswer"); // "yes", "no" or the text of a second failure
        QTest::newRow("the retry reads on") << QStringLiteral("yes");
        QTest::newRow("the retry reads off") << QStringLiteral("no");
        QTest::newRow("the retry fails again") << QStringLiteral("engine busy");
    }

    void failedReadShowsInThePaneWithRetry()
    {
        QFETCH(QString, retryAnswer);
        ScriptedWindow window;
        window.make();
        window.view->show();
        window.view->tabs()->setCurrentIndex(SettingsView::privacy);
        auto *error = child<QLabel>(window.view.get(), QStringLiteral("settings-telemetry-error"));
        auto *retry = child<QAbstractButton>(window.view.get(), QStringLiteral("settings-telemetry-retry"));
        // While the first read runs, nothing has failed.
        QVERIFY(window.view->telemetryReadRuns());
        QVERIFY(!error->isVisibleTo(window.view.get()));
        QVERIFY(!retry->isVisibleTo(window.view.get()));

        window.engine.last()->fail(QStringLiteral("no status line"));
        const QString message = QStringLiteral("Couldn't read telemetry status: ");
        QVERIFY(!window.view->telemetryReadRuns());
        // The pane's error and the model's error are the same message.
        QCOMPARE(window.view->telemetryReadError(), window.model.error());
        QVERIFY2(error->text().startsWith(message) && error->text().contains(QStringLiteral("no status line")),
                 qPrintable(error->text()));
        QVERIFY(visibleTexts(window.view.get()).contains(error->text()));
        QVERIFY(retry->isVisibleTo(window.view.get()));
        QVERIFY(retry->isEnabled());
        QCOMPARE(retry->accessibleName(), QStringLiteral("Retry"));

        retry->click();
        // Retry starts one new status read. The error line stays while the read runs, and only the
        // button hides.
        QCOMPARE(window.calls(QStringLiteral("status")).size(), 2);
        // The line stays while the engine is asked again; Retry waits for it.
        QVERIFY(error->isVisibleTo(window.view.get()));
        QVERIFY(!retry->isVisibleTo(window.view.get()));

        // A successful retry clears the error, hides the line and sets the switch from the answer.
        if (retryAnswer == QLatin1String("yes") || retryAnswer == QLatin1String("no")) {
            window.engine.last()->succeedWith(retryAnswer == QLatin1String("yes"));
            QVERIFY(!window.view->telemetryReadError());
            QVERIFY(!error->isVisibleTo(window.view.get()));
            QVERIFY(!retry->isVisibleTo(window.view.get()));
            QCOMPARE(window.telemetrySwitch()->isChecked(), retryAnswer == QLatin1String("yes"));
        } else {
            window.engine.last()->fail(retryAnswer);
            QVERIFY2(error->text().startsWith(message) && error->text().contains(retryAnswer), qPrintable(error->text()));
            QVERIFY(error->isVisibleTo(window.view.get()));
            QVERIFY(retry->isVisibleTo(window.view.get()));
            // No read has ever answered, so the switch is still at its initial off.
            QVERIFY(!window.telemetrySwitch()->isChecked());
        }
        // A read sends no change.
        QVERIFY(window.calls(QStringLiteral("opt-in")).isEmpty());
        QVERIFY(window.calls(QStringLiteral("opt-out")).isEmpty());
    }

    void oneChangeAtATime()
    {
        ScriptedWindow window;
        window.make();
        window.view->show();
        window.engine.last()->succeedWith(false);

        window.telemetrySwitch()->click();
        // The click sends one "opt-in"; the switch shows on at once but stays disabled while the
        // change runs.
        QCOMPARE(window.engine.last()->arguments, QStringList({"opt-in"}));
        QVERIFY(window.view->telemetrySyncInFlight());
        QVERIFY(!window.telemetrySwitch()->isEnabled());
        QVERIFY(window.telemetrySwitch()->isChecked());
        // The change being saved shows as a read does: the spinner turns.
        auto *toggle = qobject_cast<ToggleSwitch *>(window.telemetrySwitch());
        QVERIFY(toggle && toggle->isReading());

        // A second change is refused outright, not queued: nothing is sent and telemetryEnabled()
        // stays true.
        window.view->setTelemetryPreference(false); // refused while the first runs
        QCOMPARE(window.calls(QStringLiteral("opt-out")).size(), 0);
        QVERIFY(window.view->telemetryEnabled());

        window.engine.last()->succeed();
        QVERIFY(!window.view->telemetrySyncInFlight());
        QVERIFY(window.telemetrySwitch()->isEnabled());
        QVERIFY(window.telemetrySwitch()->isChecked());
        QVERIFY(!toggle->isReading());

        // Asking for the value already shown sends nothing, so the engine holds just two calls,
        // the read and one opt-in.
        window.view->setTelemetryPreference(true);       // the value shown: nothing sent
        QCOMPARE(window.engine.calls.size(), size_t(2)); // the read and one opt-in
    }

    void failedChangeFallsBack()
    {
        ScriptedWindow window;
        window.make();
        window.view->show();
        window.engine.last()->succeedWith(false);
        window.telemetrySwitch()->click();
        // A failed opt-in puts the switch back to off and ends the change.
        window.engine.last()->fail(QStringLiteral("engine busy"));
        QVERIFY(!window.telemetrySwitch()->isChecked());
        QVERIFY(!window.view->telemetrySyncInFlight());
        const QString error = window.model.error().value_or(QString());
        // The prefix uses the right single quotation mark (U+2019), while the read error's prefix
        // uses a plain apostrophe.
        QVERIFY2(error.startsWith(QStringLiteral("Couldn\u2019t update telemetry preference: ")), qPrintable(error));
        QVERIFY(error.contains(QStringLiteral("engine busy")));
    }

    void forgetTurnsTheSwitchOffWithoutMore()
    {
        ScriptedWindow window;
        window.make();
        window.view->show();
        window.engine.last()->succeedWith(true);
        // The secondary, hover-aware button, with the trash symbol.
        auto *forget = qobject_cast<StyledButton *>(window.forgetButton());
        QVERIFY(forget);
        // The button is checked by style and symbol as well as behaviour.
        QVERIFY(forget->buttonStyle() == ButtonStyle(SecondaryButtonStyle()));
        QCOMPARE(forget->symbol(), QStringLiteral("trash"));
        // The click sends "forget", disables the button, and swaps its symbol for a spinner until
        // the call answers.
        window.forgetButton()->click();
        QCOMPARE(window.engine.last()->arguments, QStringList({"forget"}));
        QVERIFY(!window.forgetButton()->isEnabled());
        QVERIFY(window.view->telemetryForgetInFlight());
        // While it runs, its spinner stands where its symbol was.
        QVERIFY(forget->showsProgress());
        QVERIFY(forget->symbol().isEmpty());
        window.engine.last()->succeed();
        // A successful forget turns telemetry off without sending an opt-out and without starting
        // another status read.
        QVERIFY(!window.view->telemetryEnabled());
        QVERIFY(!window.view->telemetryForgetInFlight());
        QVERIFY(window.forgetButton()->isEnabled());
        QVERIFY(!forget->showsProgress());
        QCOMPARE(forget->symbol(), QStringLiteral("trash"));
        QVERIFY(!window.telemetrySwitch()->isChecked());
        QCOMPARE(window.calls(QStringLiteral("opt-out")).size(), 0);
        QCOMPARE(window.calls(QStringLiteral("status")).size(), 1);
    }

    // Every read, change and forget is numbered: an answer older than a
    // later read, change or forget never moves the switch, and when a change
    // or forget made the answer stale the window reads again once they end.
    // A step: "show" (shows the window again), "on" (the switch), "forget",
    // "answer <call> yes|no|ok|fails", "shows on|off".
    void staleTelemetryAnswersAreDropped_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("calls");
        // (The switch takes changes once a first read has told the value.)
        QTest::newRow("read in flight, then turned on")
            << QStringList{"show",     "answer 0 no", "shows off", "show",         "on",      "answer 1 no",
                           "shows on", "answer 2 ok", "shows on",  "answer 3 yes", "shows on"}
            << QStringList{"status", "status", "opt-in", "status"};
        QTest::newRow("read in flight, then turned on, the change fails")
            << QStringList{"show",         "answer 0 no",    "shows off", "show",         "on",
                           "answer 1 yes", "answer 2 fails", "shows off", "answer 3 yes", "shows on"}
            << QStringList{"status", "status", "opt-in", "status"};
        QTest::newRow("read in flight, forgotten, the forget answers first")
            << QStringList{"show",         "forget",    "answer 1 ok", "shows off",
                           "answer 0 yes", "shows off", "answer 2 no", "shows off"}
            << QStringList{"status", "forget", "status"};
        QTest::newRow("read in flight, forgotten, the read answers first")
            << QStringList{"show",        "forget",    "answer 0 yes", "shows off",
                           "answer 1 ok", "shows off", "answer 2 no",  "shows off"}
            << QStringList{"status", "forget", "status"};
        QTest::newRow("two reads answer out of order")
            << QStringList{"show", "show", "answer 1 yes", "shows on", "answer 0 no", "shows on"}
            << QStringList{"status", "status"};
    }

    void staleTelemetryAnswersAreDropped()
    {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, calls);
        ScriptedWindow window;
        // The window is not shown here, so the first "show" step makes the first read, call 0.
        window.make();
        for (const QString &step : std::as_const(steps)) {
            const QStringList words = step.split(QLatin1Char(' '));
            const QString &verb = words.first();
            if (verb == QLatin1String("show")) {
                window.view->hide();
                window.view->show();
            } else if (verb == QLatin1String("on")) {
                window.telemetrySwitch()->click();
            } else if (verb == QLatin1String("forget")) {
                window.forgetButton()->click();
            } else if (verb == QLatin1String("answer")) {
                // Indexes into all recorded calls in the order they were made; the QVERIFY2
                // reports the failing step when the index is past the end.
                const size_t index = words.at(1).toUInt();
                QVERIFY2(index < window.engine.calls.size(), qPrintable(step));
                const auto &call = window.engine.calls.at(index);
                const QString &answer = words.at(2);
                if (answer == QLatin1String("ok"))
                    call->succeed();
                else if (answer == QLatin1String("fails"))
                    call->fail(QStringLiteral("engine busy"));
                else
                    call->succeedWith(answer == QLatin1String("yes"));
            } else {
                QVERIFY2(window.telemetrySwitch()->isChecked() == (words.at(1) == QLatin1String("on")), qPrintable(step));
                QCOMPARE(window.view->telemetryEnabled(), window.telemetrySwitch()->isChecked());
            }
        }
        // The full call list is compared, so an extra read, a missing reread or a resent change
        // all fail the row.
        QStringList made;
        for (const auto &call : window.engine.calls)
            made.append(call->arguments.join(QLatin1Char(' ')));
        QCOMPARE(made, calls);
    }

    void failedForgetKeepsTheSwitch()
    {
        ScriptedWindow window;
        window.make();
        window.view->show();
        window.engine.last()->succeedWith(true);
        window.forgetButton()->click();
        window.engine.last()->fail(QStringLiteral("locked"));
        // A failed forget keeps the switch on, reports to the model and makes the button usable
        // again.
        QVERIFY(window.telemetrySwitch()->isChecked());
        QVERIFY(window.model.error().value_or(QString()).startsWith(
            QStringLiteral("Couldn\u2019t forget telemetry state: ")));
        QVERIFY(window.forgetButton()->isEnabled());
    }
};

// The Privacy tab against the engine stand-in.
class TestSettingsPrivacyEngine : public QObject {
    Q_OBJECT

private:
    std::shared_ptr<FakeServiceBackend> m_services;

private Q_SLOTS:
    // Prepares the simulated platform once for the whole class, with one recording service backend
    // shared by its tests.
    void initTestCase()
    {
        QVERIFY(VarnoTest::prepareSimulatedMac());
        m_services = std::make_shared<FakeServiceBackend>();
        ServiceManagement::setBackend(m_services);
    }

    void cleanupTestCase() { ServiceManagement::setBackend(nullptr); }

    // Before each test the simulation's knobs are cleared, speed is set to 0, any stored telemetry
    // state is forgotten and the journal is emptied, so each test starts from an empty journal and
    // a forgotten telemetry state.
    void init()
    {
        VarnoTest::runEngine({QStringLiteral("sim"), QStringLiteral("knobs"), QStringLiteral("clear")});
        VarnoTest::runEngine(
            {QStringLiteral("sim"), QStringLiteral("knobs"), QStringLiteral("speed"), QStringLiteral("0")});
        VarnoTest::runEngine({QStringLiteral("telemetry"), QStringLiteral("forget")});
        VarnoTest::runEngine({QStringLiteral("sim"), QStringLiteral("journal"), QStringLiteral("--clear")});
    }

    void optInReachesTheEngine()
    {
        AppModel model(quietServices());
        SettingsView view(&model);
        view.show();
        // Waits for the window's first status read to reach the engine before turning telemetry
        // on.
        QVERIFY(VarnoTest::waitUntil([&] { return journalOf({"telemetry", "status"}).size() == 1; }));
        view.setTelemetryPreference(true);
        QVERIFY(VarnoTest::waitUntil([&] { return !view.telemetrySyncInFlight(); }));
        QCOMPARE(journalOf({"telemetry", "opt-in"}).size(), 1);
        // Asks the engine directly rather than through the window, so the opt-in is confirmed
        // where it is stored.
        QVERIFY(VarnoTest::runEngine({QStringLiteral("telemetry"), QStringLiteral("status")})
                    .standardOutput.contains("Telemetry opt-in: yes"));
        QVERIFY(!model.error());
    }

    // The opt-in takes its time: a read that was in flight when the switch
    // was turned on, or the read of a window opened again while the opt-in
    // still runs, answers "no"; the switch shows on all the same, as the
    // engine ends.
    void optInInFlightIsNotUndoneByARead_data()
    {
        QTest::addColumn<bool>("reopen");
        QTest::newRow("read in flight, then turned on") << false;
        QTest::newRow("window reopened while the opt-in runs") << true;
    }

    void optInInFlightIsNotUndoneByARead()
    {
        QFETCH(bool, reopen);
        // The knob delays the engine's "telemetry opt-in" command, so reads overlap it.
        setKnob(R"({"command":"telemetry opt-in","delay":2})");
        AppModel model(quietServices());
        auto view = std::make_unique<SettingsView>(&model);
        view->show();
        if (reopen) {
            QVERIFY(VarnoTest::waitUntil([&] { return journalOf({"telemetry", "status"}).size() == 1; }));
            view->setTelemetryPreference(true);
            // In the reopen row, the first window is closed while its opt-in still runs, and the
            // new window's first read is the second status call.
            view.reset();
            view = std::make_unique<SettingsView>(&model);
            view->show();
        } else {
            view->setTelemetryPreference(true); // the read has not answered yet
        }
        // Waits until the engine has seen one opt-in and two status reads; in both rows the second
        // read overlaps the delayed opt-in.
        QVERIFY(VarnoTest::waitUntil([&] {
            return journalOf({"telemetry", "opt-in"}).size() == 1 && journalOf({"telemetry", "status"}).size() == 2;
        }));
        // The stale "no" must not win: the switch ends on once the opt-in completes.
        QVERIFY(VarnoTest::waitUntil([&] { return view->telemetryEnabled() && !view->telemetrySyncInFlight(); }));
        QVERIFY(child<QAbstractButton>(view.get(), QStringLiteral("settings-telemetry"))->isChecked());
        QVERIFY(VarnoTest::runEngine({QStringLiteral("telemetry"), QStringLiteral("status")})
                    .standardOutput.contains("Telemetry opt-in: yes"));
        QVERIFY(!model.error());
    }

    void unreadableStatusIsAnError()
    {
        // The knob makes the status command print a line the window doesn't accept.
        setKnob(R"({"command":"telemetry status","telemetry_line":"Telemetry: maybe"})");
        AppModel model(quietServices());
        SettingsView view(&model);
        view.show();
        QVERIFY(VarnoTest::waitUntil([&] { return model.error().has_value(); }));
        QVERIFY(model.error()->startsWith(QStringLiteral("Couldn't read telemetry status: ")));
        // The unreadable answer reports an error and leaves telemetry off.
        QVERIFY(!view.telemetryEnabled());
    }
};

// Each of the three classes is registered with the test runner through VARNO_TEST_CLASS.
VARNO_TEST_CLASS(TestSettingsGeneral)
VARNO_TEST_CLASS(TestSettingsPrivacy)
VARNO_TEST_CLASS(TestSettingsPrivacyEngine)

#include "tst_window.moc"
