/*
 * Registers the Settings window's screenshot scenes, each a SettingsScene built from a Setup that
 * names the tab, the table of engine operations, whether the login and scan services read as on,
 * whether the settings file is unusable, and a hook to run once the window shows. The operations
 * are coroutines that answer at once, throw, or stay suspended on heldCall. Suspended calls freeze
 * a loading or saving state long enough for the picture, and ~SettingsScene releases them all. The
 * fake service backend and the SettingsNotKept override are only in force while the window is
 * built, so later scenes start from the tool's own state. Each check, made through settingsShow,
 * confirms the open tab and then a predicate over the view and the model.
 */
#include "screenshots/ScreenshotRegistry.h"

#include "base/Async.h"
#include "engine/VARNOError.h"
#include "model/AppModel.h"
#include "platform/FakeServiceBackend.h"
#include "platform/UserDefaults.h"
#include "platform/VarnoPaths.h"
#include "screenshots/ScreenshotHeldCalls.h"
#include "settings/DeveloperWorkbenchSettingsView.h"
#include "settings/SettingsRules.h"
#include "settings/SettingsView.h"
#include "settings/StorageSettingsView.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>

#include <chrono>
#include <memory>

#include <qcoro/qcorotask.h>

// The Settings window's tabs in their states: loading (an engine call that
// has not answered), loaded, failed and saving (a change under way).

namespace {

QCoro::Task<RetentionStatus> neverStatus()
{
    // heldCall does not finish on its own. The coroutine stays suspended, counted by
    // ScreenshotHeldCalls::waiting(), until releaseAll in ~SettingsScene, so its co_return is
    // reached only then.
    co_await heldCall();
    co_return RetentionStatus();
}

QCoro::Task<bool> neverFlag()
{
    co_await heldCall();
    co_return false;
}

QCoro::Task<DeveloperReport> neverReport()
{
    co_await heldCall();
    co_return DeveloperReport();
}

// 2,684,354,560 bytes is 2.5 GiB, and 734,003,200 bytes is 700 MiB. keepPerApp 3 is the value the
// storage-saving scene steps up to 4.
RetentionStatus sampleStatus()
{
    RetentionStatus status;
    status.policy.keepPerApp = 3;
    status.policy.retentionDays = 45;
    status.usage.bytes = 2684354560LL;
    status.usage.snapshotCount = 14;
    status.usage.bundleCount = 6;
    status.pendingPlan.count = 4;
    status.pendingPlan.bytes = 734003200LL;
    return status;
}

// Reads what the engine holds of its backups into `status`, which outlives
// the read (the caller runs it to its end).
QCoro::Task<void> readEngineStatus(RetentionStatus *status)
{
    *status = co_await StorageOperations::engine().status();
}

// Takes the status by value, so the coroutine owns its copy while it runs.
QCoro::Task<RetentionStatus> answerWith(RetentionStatus status)
{
    co_return status;
}

QCoro::Task<RetentionStatus> answerStatus()
{
    co_return sampleStatus();
}

QCoro::Task<RetentionStatus> answerSetPolicy(int, int)
{
    co_return sampleStatus();
}

// Ignores both policy values and never answers while held, which keeps the storage pane in its
// working state.
QCoro::Task<RetentionStatus> neverSetPolicy(int, int)
{
    co_return co_await neverStatus();
}

QCoro::Task<RetentionStatus> failStatus()
{
    // The trailing co_return makes this a coroutine, so the thrown error is stored in the task and
    // raised where the view awaits it, rather than when the operation is first called.
    throw VARNOError::processFailure(1, QStringLiteral("database is locked"));
    co_return RetentionStatus();
}

QCoro::Task<bool> answerTelemetry(bool on)
{
    co_return on;
}

QCoro::Task<bool> telemetryOn()
{
    // This is not itself a coroutine; it hands back the task of answerTelemetry, which answers at
    // once.
    return answerTelemetry(true);
}

QCoro::Task<bool> telemetryOff()
{
    return answerTelemetry(false);
}

QCoro::Task<bool> failTelemetry()
{
    // As with failStatus, the unreachable co_return makes the throw surface at the await; the view
    // must show this message under the switch.
    throw VARNOError::processFailure(1, QStringLiteral("no status line"));
    co_return false;
}

QCoro::Task<void> neverTelemetry(QString)
{
    co_await heldCall();
}

QCoro::Task<void> saveNothing(DeveloperWorkbenchState)
{
    co_return;
}

QCoro::Task<DeveloperReport> answerReport()
{
    DeveloperReport report;
    report.summary = QStringLiteral("Inspected Homebrew formulae and npm in 2 project folders (~/Projects/harbor, "
                                    "~/Projects/lantern-web); nothing was applied.");
    co_return report;
}

QCoro::Task<DeveloperReport> failReport()
{
    throw VARNOError::processFailure(1, QStringLiteral("The Developer Workbench settings can't be read."));
    co_return DeveloperReport();
}

DeveloperWorkbenchState workbenchOn()
{
    DeveloperWorkbenchState state;
    state.workbenchEnabled = true;
    state.homebrewFormulaeEnabled = true;
    state.npmEnabled = true;
    state.projectFolders = {QStringLiteral("/Users/sam/Projects/harbor"),
                            QStringLiteral("/Users/sam/Projects/lantern-web/packages/desktop-shell/renderer/components")};
    return state;
}

// Default-constructed operations are empty; every scene starts from calm() instead and overrides
// single entries.
struct Setup {
    SettingsView::Tab tab = SettingsView::general;
    SettingsOperations operations;
    bool servicesOn = true;
    bool settingsNotKept = false;                        // the window made while the settings can't be kept
    // Consumed once, on the first show; see SettingsScene::showEvent.
    std::function<void(SettingsView *)> after = nullptr; // run once the window shows
};

// Settings that can't be kept, for as long as it lives: the store reads a
// settings file in a home of its own, where a folder stands in the file's
// place, so that what is made meanwhile meets what a person whose settings
// file is a folder meets. The store reads the tool's own file again at its
// next use after (it starts over whenever the file changes place), so the
// scenes after it keep their settings.
class SettingsNotKept {
public:
    SettingsNotKept()
        : m_toolFileSet(qEnvironmentVariableIsSet("VARNO_SETTINGS_FILE"))
        , m_toolFile(qgetenv("VARNO_SETTINGS_FILE"))
    {
        // Whatever the tool's file is still to take is written first: the
        // store forgets it when the file changes place.
        UserDefaults::finishWrites(std::chrono::seconds(5));
        const QString file = m_home.filePath(QStringLiteral(".config/VARNO/org.varno.workshop.ini"));
        // mkpath on the file's own path makes a directory where the settings file should be, which
        // is the unusable state this scene shows.
        QDir().mkpath(file);
        VarnoPaths::setHomeOverride(m_home.path());
        // The home override and the environment variable are both undone in the destructor, in the
        // opposite order.
        qputenv("VARNO_SETTINGS_FILE", QFile::encodeName(file));
    }

    // m_home is destroyed after this body runs, so the folder is removed only once the store
    // points back to the tool's own file. With no earlier VARNO_SETTINGS_FILE, the variable is
    // unset instead of set empty.
    ~SettingsNotKept()
    {
        if (m_toolFileSet)
            qputenv("VARNO_SETTINGS_FILE", m_toolFile);
        else
            qunsetenv("VARNO_SETTINGS_FILE");
        VarnoPaths::setHomeOverride(std::nullopt);
    }

    // Copies are deleted because two copies would both restore the environment and both try to
    // remove the same folder.
    SettingsNotKept(const SettingsNotKept &) = delete;
    SettingsNotKept &operator=(const SettingsNotKept &) = delete;

private:
    // The temporary home is a member, so it is created before the constructor body uses it and
    // removed when the object goes.
    QTemporaryDir m_home{VarnoPaths::tempDir() + QStringLiteral("/varno-settings-not-kept-XXXXXX")};
    bool m_toolFileSet;
    QByteArray m_toolFile;
};

// Every operation answers at once except the telemetry change and storage cleanup, which stay
// held. Telemetry reads as off, storage reports sampleStatus(), the workbench loads a default
// state, and choosing folders returns nothing chosen.
SettingsOperations calm()
{
    SettingsOperations operations;
    operations.telemetryStatus = &telemetryOff;
    operations.telemetry = &neverTelemetry;
    operations.storage.status = &answerStatus;
    operations.storage.setPolicy = &answerSetPolicy;
    operations.storage.setConsent = [](bool) { return answerStatus(); };
    operations.storage.cleanup = &heldCall;
    operations.workbench.load = [] { return DeveloperWorkbenchState(); };
    operations.workbench.inspect = &answerReport;
    operations.workbench.planUpdates = &answerReport;
    operations.workbench.save = &saveNothing;
    operations.workbench.chooseFolders = [](QWidget *) { return std::optional<QStringList>(); };
    return operations;
}

// The window as Settings opens it, on the chosen tab. The registrations are
// read from a fake of the system's, so that the pictures do not depend on the
// machine that takes them.
class SettingsScene : public QWidget {
public:
    explicit SettingsScene(Setup setup)
    {
        auto services = std::make_shared<FakeServiceBackend>();
        // Both the main app and the agent get the same status, so the General tab's two boxes are
        // either both on or both off.
        const SMAppService::Status status = setup.servicesOn ? SMAppService::Status::enabled
                                                             : SMAppService::Status::notRegistered;
        services->setStatus({ServiceIdentity::Kind::MainApp, QString()}, status);
        services->setStatus({ServiceIdentity::Kind::Agent, QStringLiteral("org.varno.scan.plist")}, status);
        ServiceManagement::setBackend(services);
        auto *model = new AppModel(ScreenshotLibrary::quietServices(), this);
        {
            // The unique_ptr limits the not-kept override to the view's construction. It is
            // destroyed at the closing brace, which the not-kept check confirms through
            // notKeptText() being empty afterwards.
            const std::unique_ptr<SettingsNotKept> notKept(setup.settingsNotKept ? new SettingsNotKept : nullptr);
            m_view = new SettingsView(model, setup.operations, this);
        }
        // The statuses are read on a worker thread: the picture shows the
        // window once they have arrived.
        QElapsedTimer reading;
        reading.start();
        // Events are pumped in slices of up to 10 ms until the view has no service calls pending,
        // giving up after 5000 ms, so a slow read yields a picture taken early instead of a hang.
        while (m_view->serviceCallsPending() && reading.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // The fake backend is cleared only after the reads finish, so no later scene sees it.
        ServiceManagement::setBackend(nullptr);
        // The Tab value is used directly as the tab index, so the enum's order must match the
        // order of the tabs.
        m_view->tabs()->setCurrentIndex(setup.tab);
        m_after = setup.after;
    }

    // Releasing the held calls lets coroutines still suspended in heldCall complete, so none are
    // left waiting on a scene that has gone.
    ~SettingsScene() override { ScreenshotHeldCalls::instance().releaseAll(); }

protected:
    // The view is not in a layout; it is sized to fill the scene by hand on each resize.
    void resizeEvent(QResizeEvent *) override { m_view->setGeometry(rect()); }
    void showEvent(QShowEvent *) override
    {
        if (m_after) {
            // The hook is copied and cleared before it runs, so a later show does not repeat it,
            // for example a second step up of the keep-per-app box.
            const auto after = m_after;
            m_after = nullptr;
            after(m_view);
        }
    }

private:
    SettingsView *m_view = nullptr;
    std::function<void(SettingsView *)> m_after;
};

QWidget *scene(Setup setup)
{
    return new SettingsScene(std::move(setup));
}

const char *tabName(SettingsView::Tab tab)
{
    switch (tab) {
    case SettingsView::general:
        return "General";
    case SettingsView::privacy:
        return "Privacy";
    case SettingsView::storage:
        return "Storage";
    case SettingsView::developer:
        break;
    }
    // The developer case breaks out of the switch, so it and any value outside the enum both name
    // the Developer tab.
    return "Developer";
}

// The window on `tab`, and what `state` says of it.
std::function<void(ScreenshotCheck &)> settingsShow(SettingsView::Tab tab, const char *what,
                                                    std::function<bool(const SettingsView &, const AppModel &)> state)
{
    return [tab, what, state](ScreenshotCheck &check) {
        const SettingsView *view = check.find<SettingsView>();
        const AppModel *model = check.find<AppModel>();
        check.expect(view && view->tabs()->currentIndex() == tab,
                     QStringLiteral("the %1 tab").arg(QLatin1String(tabName(tab))));
        // A missing view or model fails this expectation instead of being dereferenced.
        check.expect(view && model && state(*view, *model), QString::fromLatin1(what));
    };
}

// The widget named `name` shows in the window.
bool shows(const SettingsView &view, const char *name)
{
    const auto *widget = view.findChild<QWidget *>(QString::fromLatin1(name));
    // Visibility is relative to the view, so a widget counts as shown only when it and all its
    // ancestors up to the view are visible. A missing child counts as not shown.
    return widget && widget->isVisibleTo(&view);
}

bool callUnderWay()
{
    // True while any held coroutine is suspended; the loading and inspection checks use it to
    // confirm that an engine call really is outstanding.
    return ScreenshotHeldCalls::instance().waiting() > 0;
}

} // namespace

void registerSettingsScreenshotScenes(ScreenshotRegistry &registry)
{
    const QSize size(680, 580);
    const QSize tall(680, 1060);

    registry.add(
        {QStringLiteral("settings-general"), size,
         [] {
             return scene({SettingsView::general, calm()});
         },
         settingsShow(SettingsView::general, "login item and background scans on",
                      [](const SettingsView &v, const AppModel &) { return v.launchAtLogin() && v.backgroundScan(); })});
    registry.add({QStringLiteral("settings-general-off"), size,
                  [] {
                      Setup setup{SettingsView::general, calm()};
                      setup.servicesOn = false;
                      return scene(setup);
                  },
                  settingsShow(SettingsView::general, "login item and background scans off",
                               [](const SettingsView &v, const AppModel &) {
                                   return !v.launchAtLogin() && !v.backgroundScan();
                               })});

    registry.add({QStringLiteral("settings-general-not-kept"), size,
                  [] {
                      Setup setup{SettingsView::general, calm()};
                      setup.settingsNotKept = true;
                      return scene(setup);
                  },
                  [](ScreenshotCheck &check) {
                      settingsShow(SettingsView::general,
                                   "the notice that the settings can't be kept, above the sections",
                                   [](const SettingsView &v, const AppModel &) {
                                       const auto *notice = v.findChild<QLabel *>(QStringLiteral("settings-not-kept"));
                                       return shows(v, "settings-not-kept") && notice
                                           && notice->text().startsWith(QStringLiteral(
                                               "VARNO can\u2019t keep its settings: the settings file "
                                               "~/.config/VARNO/org.varno.workshop.ini is a folder, not a regular file"));
                                   })(check);
                      const SettingsView *view = check.find<SettingsView>();
                      bool boxesOff = view != nullptr;
                      // boxesOff starts false with no view, and any missing or enabled box makes
                      // it false, so both boxes must be found and disabled.
                      for (const char *name : {"settings-launch-at-login", "settings-background-scans"}) {
                          const auto *box = view ? view->findChild<QCheckBox *>(QString::fromLatin1(name)) : nullptr;
                          boxesOff = boxesOff && box && !box->isEnabled();
                      }
                      check.expect(boxesOff, QStringLiteral("the login item and background scans not to be changed"));
                      check.expect(!UserDefaults::notKeptText(), QStringLiteral("the tool's own settings kept again"));
                  }});

    registry.add({QStringLiteral("settings-privacy-loading"), size,
                  [] {
                      Setup setup{SettingsView::privacy, calm()};
                      setup.operations.telemetryStatus = &neverFlag;
                      return scene(setup);
                  },
                  settingsShow(SettingsView::privacy, "the telemetry status being read",
                               [](const SettingsView &v, const AppModel &m) {
                                   // The read must still be outstanding, with the switch off and
                                   // no error shown anywhere, since nothing has answered yet.
                                   return callUnderWay() && v.telemetryReadRuns() && !v.telemetryEnabled() && !m.error()
                                       && !shows(v, "settings-telemetry-error");
                               })});
    registry.add({QStringLiteral("settings-privacy-loaded"), size,
                  [] {
                      Setup setup{SettingsView::privacy, calm()};
                      setup.operations.telemetryStatus = &telemetryOn;
                      return scene(setup);
                  },
                  settingsShow(SettingsView::privacy, "telemetry on", [](const SettingsView &v, const AppModel &m) {
                      return v.telemetryEnabled() && !m.error();
                  })});
    registry.add({QStringLiteral("settings-privacy-failed"), size,
                  [] {
                      Setup setup{SettingsView::privacy, calm()};
                      setup.operations.telemetryStatus = &failTelemetry;
                      return scene(setup);
                  },
                  settingsShow(SettingsView::privacy, "the telemetry status's failure under the switch, with Retry",
                               [](const SettingsView &v, const AppModel &m) {
                                   const QString failure = v.telemetryReadError().value_or(QString());
                                   // The failure must carry both the view's prefix and the thrown
                                   // text, and the model's error must be the same string, so the
                                   // failure reaches both places.
                                   return failure.startsWith(PrivacyRules::readFailedPrefix)
                                       && failure.contains(QStringLiteral("no status line")) && m.error() == failure
                                       && shows(v, "settings-telemetry-error") && shows(v, "settings-telemetry-retry");
                               })});
    registry.add({QStringLiteral("settings-privacy-saving"), size,
                  [] {
                      Setup setup{SettingsView::privacy, calm()};
                      setup.after = [](SettingsView *view) {
                          // Turning telemetry on starts the change through neverTelemetry, which
                          // stays held. Forgetting is started alongside it and detached, so both
                          // are in flight when the check runs.
                          view->setTelemetryPreference(true);
                          Async::detach(view->forgetTelemetryState());
                      };
                      return scene(setup);
                  },
                  settingsShow(SettingsView::privacy, "telemetry being turned on and forgotten",
                               [](const SettingsView &v, const AppModel &) {
                                   return v.telemetryEnabled() && v.telemetrySyncInFlight()
                                       && v.telemetryForgetInFlight();
                               })});

    registry.add({QStringLiteral("settings-storage-loading"), size,
                  [] {
                      Setup setup{SettingsView::storage, calm()};
                      setup.operations.storage.status = &neverStatus;
                      return scene(setup);
                  },
                  settingsShow(SettingsView::storage, "the storage status being read",
                               [](const SettingsView &v, const AppModel &) {
                                   // The status never arrives, so the pane is loading and has not
                                   // loaded.
                                   return v.storageView()->isLoading() && !v.storageView()->hasLoaded();
                               })});
    registry.add(
        {QStringLiteral("settings-storage-loaded"), size,
         [] {
             // What the demo library's engine holds of its backups, read
             // before the window is made so that the pane shows it at once.
             RetentionStatus status;
             // The engine's status is read before the window is made, so the pane can answer at
             // once. If the read fails, an empty status is used, which then fails the check's
             // non-zero counts.
             if (!ScreenshotLibrary::runModelTask(readEngineStatus(&status)))
                 status = RetentionStatus();
             Setup setup{SettingsView::storage, calm()};
             // status is captured by value, and each call answers with a fresh copy of it.
             setup.operations.storage.status = [status] { return answerWith(status); };
             return scene(setup);
         },
         settingsShow(SettingsView::storage, "the storage policy read", [](const SettingsView &v, const AppModel &) {
             const StorageSettingsView *storage = v.storageView();
             // The demo library's backups, as its engine reports them.
             const RetentionStatus &status = storage->status();
             return storage->hasLoaded() && !storage->isLoading() && !storage->errorText()
                 && status.usage.snapshotCount > 0 && status.usage.bundleCount > 0
                 && storage->keepPerApp() == status.policy.keepPerApp;
         })});
    registry.add({QStringLiteral("settings-storage-failed"), size,
                  [] {
                      Setup setup{SettingsView::storage, calm()};
                      setup.operations.storage.status = &failStatus;
                      return scene(setup);
                  },
                  settingsShow(SettingsView::storage, "the storage status's failure, its values unknown",
                               [](const SettingsView &v, const AppModel &) {
                                   const auto *bytes = v.storageView()->findChild<QLabel *>(
                                       QStringLiteral("storage-usage-bytes"));
                                   // After a failed read the pane has not loaded, its error
                                   // carries the thrown text, and the usage label shows
                                   // StorageRules::unknownValue rather than a number.
                                   return !v.storageView()->hasLoaded()
                                       && v.storageView()->errorText().value_or(QString()).contains(
                                           QStringLiteral("database is locked"))
                                       && bytes && bytes->text() == StorageRules::unknownValue;
                               })});
    registry.add(
        {QStringLiteral("settings-storage-saving"), size,
         [] {
             Setup setup{SettingsView::storage, calm()};
             setup.operations.storage.setPolicy = &neverSetPolicy;
             setup.after = [](SettingsView *view) {
                 // calm() reports keepPerApp 3, so one step up gives 4, the value the check
                 // expects. The save then never answers, which keeps the pane working.
                 if (auto *keep = view->storageView()->findChild<QSpinBox *>(QStringLiteral("storage-keep-per-app")))
                     keep->stepUp();
             };
             return scene(setup);
         },
         settingsShow(SettingsView::storage, "a new policy being saved", [](const SettingsView &v, const AppModel &) {
             return v.storageView()->isWorking() && v.storageView()->keepPerApp() == 4;
         })});

    registry.add({QStringLiteral("settings-developer-off"), size,
                  [] {
                      return scene({SettingsView::developer, calm()});
                  },
                  settingsShow(SettingsView::developer, "the workbench off", [](const SettingsView &v, const AppModel &) {
                      // The default workbench state loaded by calm() has the workbench off.
                      return !v.developerView()->state().workbenchEnabled;
                  })});
    registry.add(
        {QStringLiteral("settings-developer-loaded"), tall,
         [] {
             Setup setup{SettingsView::developer, calm()};
             setup.operations.workbench.load = &workbenchOn;
             // The inspection is detached after the window shows and answers at once with
             // answerReport's summary, which the check matches by its opening words.
             setup.after = [](SettingsView *view) { Async::detach(view->developerView()->runInspection()); };
             return scene(setup);
         },
         settingsShow(SettingsView::developer, "the workbench's inspection", [](const SettingsView &v, const AppModel &) {
             const DeveloperWorkbenchSettingsView *developer = v.developerView();
             return developer->state().workbenchEnabled && developer->state().projectFolders.size() == 2
                 && developer->inspectionSummary().startsWith(QStringLiteral("Inspected Homebrew formulae"));
         })});
    registry.add(
        {QStringLiteral("settings-developer-failed"), tall,
         [] {
             Setup setup{SettingsView::developer, calm()};
             // The folders are cleared and Python turned on before both the inspection and the
             // update plan are started, and both fail, so each summary must begin with its failure
             // prefix.
             setup.operations.workbench.load = [] {
                 DeveloperWorkbenchState state = workbenchOn();
                 state.projectFolders.clear();
                 state.pythonEnabled = true;
                 return state;
             };
             setup.operations.workbench.inspect = &failReport;
             setup.operations.workbench.planUpdates = &failReport;
             setup.after = [](SettingsView *view) {
                 Async::detach(view->developerView()->runInspection());
                 Async::detach(view->developerView()->runUpdatePlan());
             };
             return scene(setup);
         },
         settingsShow(SettingsView::developer, "the inspection and the update plan failed",
                      [](const SettingsView &v, const AppModel &) {
                          const DeveloperWorkbenchSettingsView *developer = v.developerView();
                          return developer->inspectionSummary().startsWith(WorkbenchRules::inspectionFailedPrefix)
                              && developer->updatePlanSummary().startsWith(WorkbenchRules::updatePlanFailedPrefix);
                      })});
    registry.add(
        {QStringLiteral("settings-developer-saving"), tall,
         [] {
             Setup setup{SettingsView::developer, calm()};
             setup.operations.workbench.load = &workbenchOn;
             // The inspection is held, so the view stays inspecting and callUnderWay() is true
             // when the check runs.
             setup.operations.workbench.inspect = &neverReport;
             setup.after = [](SettingsView *view) { Async::detach(view->developerView()->runInspection()); };
             return scene(setup);
         },
         settingsShow(SettingsView::developer, "an inspection under way", [](const SettingsView &v, const AppModel &) {
             return v.developerView()->isInspecting() && callUnderWay();
         })});
}
