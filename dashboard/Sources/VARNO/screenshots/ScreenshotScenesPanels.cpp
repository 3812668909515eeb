// The first-run overlay in each phase, the Diagnostics sheet and the Workshop
// Environment screen in their states, over the engine stand-in's demo library.
// The sheets' work is scripted, so that the pictures do not depend on the
// machine that takes them.

#include "screenshots/ScreenshotRegistry.h"

#include "base/Async.h"
#include "engine/CLIBootstrapError.h"
#include "model/AppModel.h"
#include "model/LibraryState.h"
#include "records/AppRecord.h"
#include "records/UpdateMechanism.h"
#include "screens/DiagnosticsView.h"
#include "screens/EnvironmentView.h"
#include "screens/OnboardingView.h"
#include "screenshots/ScreenshotHeldCalls.h"
#include "services/DiagnosticsReport.h"

#include <qcoro/qcorotask.h>

namespace {

QCoro::Task<QString> neverText()
{
    co_await heldCall();
    co_return QString();
}

// Like neverText but yields a default ShellOutcome, so it fits the health-check slot of the
// operations.
QCoro::Task<DiagnosticsReport::ShellOutcome> neverOutcome()
{
    co_await heldCall();
    co_return DiagnosticsReport::ShellOutcome();
}

// What the report and a forced scan would say of the demo library: its
// records, their statuses and the window's outdated count.
struct DemoFigures {
    // One per demo record walked, so it equals the sum of the six status counters.
    qsizetype records = 0;
    // Counted from isOutdated(), not from the status string, so it may differ from
    // statuses.outdated; the report and scan log print this figure.
    qsizetype outdated = 0;
    VersionStatusCounts statuses;
    // Holds only the first outdated record met; it stays empty when no record is outdated.
    QString outdatedLine; // "  <id>: <current> → <latest> (<mechanism>)"
    // Holds only the first record whose status is "current" and that isOutdated() rejects.
    QString currentLine;  // "  <id>: current (<mechanism>)"
};

// Walks ScreenshotLibrary::demoRecords() once and tallies the statuses and sample lines. The
// report, the scan log and the results check all call it, so their numbers are not written by hand
// and stay in step with the records.
DemoFigures demoFigures()
{
    DemoFigures figures;
    // A record with no update_mechanism is shown as "none" in both sample lines.
    const auto mechanism = [](const AppRecord &app) { return app.update_mechanism.value_or(QStringLiteral("none")); };
    for (const AppRecord &app : ScreenshotLibrary::demoRecords()) {
        ++figures.records;
        // Any status other than the five named strings falls to unknown, so a new status string is
        // still counted.
        const QString status = app.versionCheckStatus();
        if (status == QLatin1String("current"))
            ++figures.statuses.current;
        else if (status == QLatin1String("outdated"))
            ++figures.statuses.outdated;
        else if (status == QLatin1String("unmeasured"))
            ++figures.statuses.unmeasured;
        else if (status == QLatin1String("catalog_stale"))
            ++figures.statuses.catalogStale;
        else if (status == QLatin1String("excluded"))
            ++figures.statuses.excluded;
        else
            ++figures.statuses.unknown;
        // Example: with outdated records a then b, outdated ends at 2 and outdatedLine is built
        // from a alone; a missing version prints as "?".
        if (app.isOutdated()) {
            ++figures.outdated;
            if (figures.outdatedLine.isEmpty())
                figures.outdatedLine = QStringLiteral("  %1: %2 \u2192 %3 (%4)")
                                           .arg(app.bundle_id, app.current_version.value_or(QStringLiteral("?")),
                                                app.latest_version.value_or(QStringLiteral("?")), mechanism(app));
        } else if (status == QLatin1String("current") && figures.currentLine.isEmpty()) {
            // An outdated record never reaches this branch, even if its status string were
            // "current".
            figures.currentLine = QStringLiteral("  %1: current (%2)").arg(app.bundle_id, mechanism(app));
        }
    }
    return figures;
}

// Fixed report text with its eight figures filled from demoFigures().
QString sampleReport()
{
    const DemoFigures figures = demoFigures();
    // The arg() calls fill %1 to %8 in template order, which puts unknown before catalogStale,
    // unlike the struct. The results check looks for "apps outdated (UI semantics): N" plus a
    // newline, with N from demoFigures(), so that line's wording must change together with that
    // check.
    return QStringLiteral("VARNO Workshop support report\n"
                          "Generated: 2026-03-04 10:00:00 +0000\n"
                          "\n"
                          "=== APP ===\n"
                          "Version: 0.9.14 (30)\n"
                          "Bundle: ~/Applications/VARNO.app\n"
                          "\n"
                          "=== CLI ===\n"
                          "Installed version: 2.3.0\n"
                          "Bundled version: 2.3.0\n"
                          "Manifest: verified (14 files)\n"
                          "\n"
                          "=== varno list --json --all (canonical UI source) ===\n"
                          "Returned: %1 record(s)\n"
                          "  apps outdated (UI semantics): %2\n"
                          "  version_check_status: current=%3 outdated=%4 unmeasured=%5 unknown=%6 catalog_stale=%7 "
                          "excluded=%8\n"
                          "\n"
                          "=== SCAN LOG (last 40 lines of ~/Library/Logs/VARNO/scan.err) ===\n"
                          "(empty)\n")
        .arg(figures.records)
        .arg(figures.outdated)
        .arg(figures.statuses.current)
        .arg(figures.statuses.outdated)
        .arg(figures.statuses.unmeasured)
        .arg(figures.statuses.unknown)
        .arg(figures.statuses.catalogStale)
        .arg(figures.statuses.excluded);
}

// What a forced scan of the demo library prints.
QString sampleScanLog()
{
    // Example: 3 records with 1 outdated and 1 current give the header "Scanning 3 apps…", the two
    // sample lines and "Done: 1 outdated.".
    const DemoFigures figures = demoFigures();
    QString log = QStringLiteral("Scanning %1 apps\u2026\n").arg(figures.records);
    // A sample line that stayed empty is skipped, so the log has between zero and two record
    // lines.
    for (const QString &line : {figures.outdatedLine, figures.currentLine}) {
        if (!line.isEmpty())
            log += line + QLatin1Char('\n');
    }
    // The results check matches this closing sentence with the same outdated count, so the two
    // strings must change together.
    return log + QStringLiteral("Done: %1 outdated.\n").arg(figures.outdated);
}

// Health-check text with one failing line; the results scene pairs it with false, and its check
// expects healthFailed() and the "[FAIL] Database integrity" line.
QString sampleDoctor()
{
    return QStringLiteral("[exit 1]\n"
                          "stdout: VARNO engine 2.3.0 health check\n"
                          "  [ok] Python 3.11.2\n"
                          "  [ok] Data folder\n"
                          "  [ok] Log folder\n"
                          "  [ok] Database schema\n"
                          "  [FAIL] Database integrity: row 14 missing from index\n"
                          "Found 1 problem(s).\n"
                          "stderr: ");
}

// Only gather depends on loading: it holds, or returns sampleReport() at once. The health check,
// forced scan and repair are always held here, so any of them started on these operations stays
// pending.
DiagnosticsOperations scripted(bool loading)
{
    DiagnosticsOperations operations;
    if (loading)
        operations.gather = neverText;
    else
        operations.gather = []() -> QCoro::Task<QString> { co_return sampleReport(); };
    operations.healthCheck = neverOutcome;
    operations.forceScan = neverText;
    operations.repair = neverText;
    return operations;
}

// Without setUp every operation except gather stays held. With setUp the three held ones are
// swapped for ones that finish at once with sample text, and setUp runs on the built view to start
// them.
QWidget *diagnostics(bool loading, const std::function<void(DiagnosticsView *, AppModel *)> &setUp = {})
{
    AppModel *model = ScreenshotLibrary::demoModel();
    DiagnosticsOperations operations = scripted(loading);
    if (setUp) {
        // Each operation is set before the view is built, because the view receives the operations
        // at construction.
        operations.healthCheck = []() -> QCoro::Task<DiagnosticsReport::ShellOutcome> {
            co_return DiagnosticsReport::ShellOutcome{sampleDoctor(), false};
        };
        operations.forceScan = []() -> QCoro::Task<QString> { co_return sampleScanLog(); };
        operations.repair = []() -> QCoro::Task<QString> {
            co_return QStringLiteral(
                "Repair succeeded. CLI reinstalled from bundle.\nOld scan.err rotated to scan.err.prev.");
        };
    }
    auto *view = new DiagnosticsView(model, operations);
    // Parenting the model to the view ties the model's lifetime to the view under Qt's object
    // ownership.
    model->setParent(view);
    // setUp runs only after construction, since it calls the view's run methods.
    if (setUp)
        setUp(view, model);
    return new ScreenshotHoldingScene(view);
}

// Shows the report while the health check and forced scan started here hold, so the running check
// finds both still running.
QWidget *runningDiagnostics()
{
    AppModel *model = ScreenshotLibrary::demoModel();
    auto *view = new DiagnosticsView(model, scripted(false));
    model->setParent(view);
    // The tasks are handed to Async::detach rather than awaited, because this factory is an
    // ordinary function, not a coroutine.
    Async::detach(view->runHealthCheck());
    Async::detach(view->runForceScan());
    return new ScreenshotHoldingScene(view);
}

// The given model becomes the view's child, and showPreview puts the overlay into the phase the
// preview names.
QWidget *onboarding(const OnboardingView::Preview &preview, AppModel *model)
{
    auto *view = new OnboardingView(model, OnboardingEnvironment());
    model->setParent(view);
    view->showPreview(preview);
    return view;
}

// Unlike demoModel() this starts with no demo records and with the onboarding flag off; the
// failed-summary scene builds on it.
AppModel *emptyModel()
{
    auto *model = new AppModel(ScreenshotLibrary::quietServices());
    model->setShowOnboarding(false);
    return model;
}

// Answers every Environment query at once: full disk access granted, agent and login item enabled,
// no extensions and a default retention status. setLoginItem maps true to enabled and false to
// notRegistered, and events are dropped.
EnvironmentServices quietSystem()
{
    EnvironmentServices services;
    services.hasFullDiskAccess = [] { return true; };
    services.agentStatus = [] { return EnvironmentRules::enabled; };
    services.loginItemStatus = [] { return EnvironmentRules::enabled; };
    services.probeExtensions = []() -> QCoro::Task<QList<ESE>> { co_return QList<ESE>(); };
    services.retentionStatus = []() -> QCoro::Task<RetentionStatus> { co_return RetentionStatus(); };
    services.setLoginItem = [](bool enabled) {
        return enabled ? EnvironmentRules::enabled : EnvironmentRules::notRegistered;
    };
    services.recordEvent = [](const QString &) {};
    return services;
}

// When detectionIncomplete is set, every record whose update mechanism is "mas" is removed before
// the view is built. Only the attention scene sets it, and only that scene's check expects the
// detection banner visible.
QWidget *environment(const EnvironmentRules::Snapshot &snapshot, const QList<ESE> &extensions, bool loading,
                     bool detectionIncomplete)
{
    AppModel *model = ScreenshotLibrary::demoModel();
    if (detectionIncomplete) {
        QList<AppRecord> apps;
        for (const AppRecord &app : model->apps()) {
            if (!UpdateMechanism::is(app.update_mechanism, QLatin1StringView("mas")))
                apps.append(app);
        }
        // The filtered list replaces the model's records, so the view sees them from its first
        // read.
        model->setApps(apps);
    }
    auto *view = new EnvironmentView(model, quietSystem());
    model->setParent(view);
    view->showPreview(snapshot, extensions, loading);
    return view;
}

// Three extensions, one per category; the second has no name or version, and the third is in a
// terminated state. The attention check expects exactly three.
QList<ESE> sampleExtensions()
{
    return {ESE{QStringLiteral("com.example.netguard.extension"), QStringLiteral("MLZF7K7B5R"),
                QStringLiteral("NetGuard Filter"), QStringLiteral("5.5.3"), QStringLiteral("activated enabled"),
                ESE::Category::networkFilter},
            ESE{QStringLiteral("com.example.sentinel.agent"), QStringLiteral("X9E956P446"), QString(), QString(),
                QStringLiteral("activated enabled"), ESE::Category::endpointSecurity},
            ESE{QStringLiteral("com.example.dock.driver"), QStringLiteral("ABCDE12345"), QStringLiteral("Dock Driver"),
                QStringLiteral("1.2"), QStringLiteral("terminated waiting to uninstall on reboot"),
                ESE::Category::driverExtension}};
}

// The first-run overlay in `phase`, with `also` holding.
std::function<void(ScreenshotCheck &)> onboardingShows(OnboardingPhase phase, const char *what,
                                                       std::function<bool(const OnboardingView &)> also)
{
    // The phase picks which screen must be visible: setup, discovering, and any other phase maps
    // to the summary screen.
    return [phase, what, also](ScreenshotCheck &check) {
        const OnboardingView *view = check.find<OnboardingView>();
        const QWidget *screen = !view               ? nullptr
            : phase == OnboardingPhase::setup       ? view->setupPhaseView()
            : phase == OnboardingPhase::discovering ? view->discoveryPhaseView()
                                                    : view->summaryPhaseView();
        // A missing view makes the condition false without dereferencing it, and screen is then
        // null too.
        check.expect(view && view->phase() == phase && screen && screen->isVisibleTo(view),
                     QStringLiteral("the overlay's %1 screen").arg(QLatin1String(what)));
        // Kept as a separate expectation, so a failure tells a wrong phase apart from wrong
        // content; also runs only when view is non-null.
        check.expect(view && also(*view), QStringLiteral("what the %1 screen shows").arg(QLatin1String(what)));
    };
}

// The Diagnostics sheet with `state` holding.
std::function<void(ScreenshotCheck &)> diagnosticsShow(const char *what,
                                                       std::function<bool(const DiagnosticsView &)> state)
{
    return [what, state](ScreenshotCheck &check) {
        const DiagnosticsView *view = check.find<DiagnosticsView>();
        // The && stops before state() when no DiagnosticsView is found.
        check.expect(view && state(*view), QString::fromLatin1(what));
    };
}

// The Environment screen with `state` holding.
std::function<void(ScreenshotCheck &)> environmentShows(const char *what,
                                                        std::function<bool(const EnvironmentView &)> state)
{
    return [what, state](ScreenshotCheck &check) {
        const EnvironmentView *view = check.find<EnvironmentView>();
        // The && stops before state() when no EnvironmentView is found.
        check.expect(view && state(*view), QString::fromLatin1(what));
    };
}

} // namespace

// Each scene is registered with a name, a size, a factory that builds its widget and a check that
// runs on the built widget.
void registerPanelsScreenshotScenes(ScreenshotRegistry &registry)
{
    const QSize window(1100, 720);
    registry.add(
        {QStringLiteral("onboarding-setup"), window,
         [] {
             // The check expects setupStep() to equal the 2 passed here.
             return onboarding({OnboardingPhase::setup, 2, 0, QString(), true, false}, ScreenshotLibrary::demoModel());
         },
         onboardingShows(OnboardingPhase::setup, "setup",
                         [](const OnboardingView &view) { return view.setupStep() == 2; })});
    registry.add(
        {QStringLiteral("onboarding-discovering"), window,
         [] {
             AppModel *model = ScreenshotLibrary::demoModel();
             // An empty demo list gives an empty name, so constLast() is never called on an empty
             // list.
             const QString last = model->apps().isEmpty() ? QString() : model->apps().constLast().app_name;
             return onboarding({OnboardingPhase::discovering, 4, int(model->apps().size()), last, true, false}, model);
         },
         onboardingShows(OnboardingPhase::discovering, "discovery", [](const OnboardingView &view) {
             // The appsFound() > 0 term keeps the check from passing when the demo library is
             // empty.
             return view.appsFound() == ScreenshotLibrary::demoRecords().size() && view.appsFound() > 0
                 && view.namePillText() == ScreenshotLibrary::demoRecords().constLast().app_name;
         })});
    registry.add(
        {QStringLiteral("onboarding-summary"), window,
         [] {
             // The summary scenes passing true in the fifth field expect brewFound(); the empty
             // and failed ones pass false.
             return onboarding({OnboardingPhase::done, 4, 0, QString(), true, false}, ScreenshotLibrary::demoModel());
         },
         onboardingShows(OnboardingPhase::done, "summary",
                         [](const OnboardingView &view) { return view.managedAppsCount() > 0 && view.brewFound(); })});
    registry.add({QStringLiteral("onboarding-summary-empty"), window,
                  [] {
                      // The demo's scan on record, and a list that holds no app.
                      AppModel *model = ScreenshotLibrary::demoModel();
                      // The check expects the empty summary kind with no try-again button.
                      model->setApps({});
                      return onboarding({OnboardingPhase::done, 4, 0, QString(), false, false}, model);
                  },
                  onboardingShows(OnboardingPhase::done, "summary", [](const OnboardingView &view) {
                      return view.managedAppsCount() == 0 && !view.brewFound()
                          && view.summaryKind() == OnboardingRules::SummaryKind::empty
                          && view.summaryTitleText() == QStringLiteral("Brusk found no apps on your Mac")
                          && !view.tryAgainButton()->isVisibleTo(&view);
                  })});
    registry.add({QStringLiteral("onboarding-summary-failed"), window,
                  [] {
                      // The engine failed its start-up check: nothing was read.
                      AppModel *model = emptyModel();
                      // Both the error text and the read failure are set; the check expects the
                      // engine-failed summary, with try-again and diagnostics buttons and a path
                      // line mentioning the startup check.
                      model->setError(
                          CLIBootstrapError::selftestFailed(70, QStringLiteral("self-test broken")).errorDescription());
                      model->noteLibraryReadFailed(LibraryRecord::ReadFailure::engineUnavailable);
                      return onboarding({OnboardingPhase::done, 4, 0, QString(), false, false}, model);
                  },
                  onboardingShows(OnboardingPhase::done, "summary", [](const OnboardingView &view) {
                      return view.summaryKind() == OnboardingRules::SummaryKind::engineFailed
                          && view.summaryTitleText() == QStringLiteral("Brusk couldn't look at your apps")
                          && view.tryAgainButton()->isVisibleTo(&view) && view.diagnosticsButton()->isVisibleTo(&view)
                          && view.pathLineText().contains(QStringLiteral("startup check"));
                  })});

    // The Diagnostics scenes use the view's minimum width, so the sheet is shown at its narrowest.
    const QSize sheet(DiagnosticsView::kMinimumWidth, 680);
    registry.add({QStringLiteral("diagnostics-loading"), sheet, [] { return diagnostics(true); },
                  diagnosticsShow("the report being gathered", [](const DiagnosticsView &view) {
                      return view.isLoading() && view.skeletonView()->isVisibleTo(&view);
                  })});
    registry.add({QStringLiteral("diagnostics-report"), sheet, [] { return diagnostics(false); },
                  diagnosticsShow("the report", [](const DiagnosticsView &view) {
                      return !view.isLoading()
                          && view.reportText().contains(QStringLiteral("VARNO Workshop support report"))
                          && !view.isHealthRunning() && !view.isScanRunning();
                  })});
    registry.add({QStringLiteral("diagnostics-running"), sheet, [] { return runningDiagnostics(); },
                  diagnosticsShow("the health check and the scan under way", [](const DiagnosticsView &view) {
                      return view.isHealthRunning() && view.isScanRunning();
                  })});
    // Taller than the other sheet scenes, with room for the repair, health and scan results
    // together.
    registry.add(
        {QStringLiteral("diagnostics-results"), QSize(DiagnosticsView::kMinimumWidth, 1000),
         [] {
             // Repair, health check and forced scan are started in that order on the operations
             // that finish at once.
             return diagnostics(false, [](DiagnosticsView *view, AppModel *) {
                 Async::detach(view->runRepair());
                 Async::detach(view->runHealthCheck());
                 Async::detach(view->runForceScan());
             });
         },
         diagnosticsShow("the repair's, the health check's and the scan's results", [](const DiagnosticsView &view) {
             // demoFigures() is recomputed here, so the expected count matches the report and scan
             // log built from the same records.
             return view.repairResult().startsWith(QStringLiteral("Repair succeeded.")) && view.healthFailed()
                 && view.healthReport().contains(QStringLiteral("[FAIL] Database integrity"))
                 && view.scanLog().contains(QStringLiteral("Done: %1 outdated.").arg(demoFigures().outdated))
                 && view.reportText().contains(
                     QStringLiteral("apps outdated (UI semantics): %1\n").arg(demoFigures().outdated));
         })});

    const QSize environmentSize(600, 900);
    registry.add({QStringLiteral("environment-ready"), environmentSize,
                  [] {
                      // The check expects full disk access, both statuses enabled and the
                      // detection banner hidden.
                      return environment({true, EnvironmentRules::enabled, EnvironmentRules::enabled, true, 0}, {},
                                         false, false);
                  },
                  environmentShows("every check passed", [](const EnvironmentView &view) {
                      return !view.isLoading() && view.fda() && view.agentStatus() == EnvironmentRules::enabled
                          && view.loginItemStatus() == EnvironmentRules::enabled
                          && !view.detectionBanner()->isVisibleTo(&view);
                  })});
    registry.add(
        {QStringLiteral("environment-loading"), environmentSize,
         [] {
             // Only loading is set, and the check asks for nothing but isLoading().
             return environment({true, EnvironmentRules::notRegistered, EnvironmentRules::notRegistered, false, 0}, {},
                                true, false);
         },
         environmentShows("the checks being read", [](const EnvironmentView &view) { return view.isLoading(); })});
    registry.add({QStringLiteral("environment-attention"), QSize(600, 1150),
                  [] {
                      // Full disk access off, both statuses needing approval, the sample
                      // extensions and the incomplete detection; the check expects each of these.
                      return environment({false, EnvironmentRules::requiresApproval, EnvironmentRules::requiresApproval,
                                          true, 734003200},
                                         sampleExtensions(), false, true);
                  },
                  environmentShows("what needs attention", [](const EnvironmentView &view) {
                      return !view.isLoading() && !view.fda() && view.eses().size() == 3
                          && view.agentStatus() == EnvironmentRules::requiresApproval
                          && view.detectionBanner()->isVisibleTo(&view);
                  })});
    registry.add({QStringLiteral("environment-reclaimable"), environmentSize,
                  [] {
                      // The check expects backupReclaimableBytes() to report the 1536 passed in
                      // the snapshot's fifth field.
                      return environment({true, EnvironmentRules::enabled, EnvironmentRules::notRegistered, false, 1536},
                                         {}, false, false);
                  },
                  environmentShows("space to reclaim", [](const EnvironmentView &view) {
                      return !view.isLoading() && view.backupReclaimableBytes() == 1536;
                  })});
    // A machine without the receipts folder whose service manager does not answer.
    registry.add(
        {QStringLiteral("environment-unconfirmed"), environmentSize,
         [] {
             // The check expects full disk access with the agent status unconfirmed.
             return environment({true, EnvironmentRules::unconfirmed, EnvironmentRules::notRegistered, false, 0, false},
                                {}, false, false);
         },
         environmentShows("a registration nothing confirms", [](const EnvironmentView &view) {
             return !view.isLoading() && view.fda() && view.agentStatus() == EnvironmentRules::unconfirmed;
         })});
}
