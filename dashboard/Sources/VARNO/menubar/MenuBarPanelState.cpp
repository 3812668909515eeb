/*
 * Takes one snapshot of the model and derives from it the body the panel shows and all its texts.
 * of() copies flags, counts, posture and holds, and builds the run's progress from the model's
 * running tally. state() applies its tests in a fixed order. The remaining functions turn a
 * PanelProgress or counts into strings and fractions. The overloads that take a hash of update
 * states first build a PanelProgress with progressOf and then hand it to the PanelProgress forms,
 * so both paths produce the same texts.
 */
#include "menubar/MenuBarPanelState.h"

#include "model/AppModel.h"
#include "model/LibraryState.h"
#include "platform/PlainText.h"

// updateProgress is left empty here; the progress field is filled instead, from the tally.
PanelSnapshot PanelSnapshot::of(const AppModel &model)
{
    PanelSnapshot snapshot;
    snapshot.isUpdating = model.isUpdating();
    snapshot.isScanning = model.isScanning();
    snapshot.isPaused = model.isPaused();
    snapshot.error = model.error();
    snapshot.apps = model.apps();
    snapshot.lastScanDate = model.lastScanDate();
    snapshot.hasEverScanned = model.hasEverScanned();
    snapshot.library = model.libraryState();
    snapshot.hasDetectionFailure = model.hasDetectionFailure();
    snapshot.hasLibrary = model.hasLibrary();
    // Not the map itself: a copy held here would make the model copy it
    // whole at its next change.
    const AppModel::UpdateRunTally &tally = model.updateRunTally();
    PanelProgress progress;
    progress.entries = tally.entries;
    progress.finished = tally.finished;
    // Only the first id in the tally's running list is shown. Its name falls back to the bundle id
    // when firstRecord finds no record.
    if (!tally.running.isEmpty()) {
        const QString &bundleId = tally.running.constFirst();
        const AppRecord *app = model.firstRecord(bundleId);
        progress.running = true;
        progress.runningId = bundleId;
        progress.runningName = app ? app->app_name : bundleId;
        progress.runningStatus = model.updateState(bundleId).text();
    }
    snapshot.progress = progress;
    // Counted once per library by the model, with the posture the status
    // strip reads too.
    const AppModel::LibraryCounts &counts = model.libraryCounts();
    snapshot.outdatedCount = counts.outdated;
    snapshot.urgentCount = counts.urgent;
    snapshot.atRiskCount = counts.atRisk;
    snapshot.sensingGapCount = counts.sensingGap;
    snapshot.unmeasuredCount = counts.unmeasured;
    snapshot.posture = PosturePresenter::menuBar(model.postureSnapshot());
    snapshot.updateRunHold = model.updateRunHold();
    snapshot.scanHold = model.scanHold();
    return snapshot;
}

namespace MenuBarPanelText {

// Order decides ties. An update run shows the running body even while an error is held, and an
// error beats any library state. Only an empty or listed library reaches the counts: 3 outdated
// gives pending even with gaps, 0 outdated with 0 gaps gives clean, and 0 outdated with 2 gaps
// gives unmeasured. An empty library with zero counts is therefore clean.
PanelState state(const PanelSnapshot &s)
{
    if (s.isUpdating)
        return PanelState::running;
    if (s.error)
        return PanelState::error;
    switch (s.library) {
    case LibraryState::unread:
        return PanelState::reading;
    case LibraryState::engineUnavailable:
        return PanelState::engineUnavailable;
    case LibraryState::listFailed:
    case LibraryState::scanNotShown:
        return PanelState::loadFailed;
    case LibraryState::notScanned:
        return PanelState::needsScan;
    case LibraryState::empty:
    case LibraryState::listed:
        break;
    }
    // A library a scan found empty is as tidy as its counts say.
    if (s.outdatedCount > 0)
        return PanelState::pending;
    if (s.sensingGapCount == 0)
        return PanelState::clean;
    return PanelState::unmeasured;
}

// Reading is the only case not offered. Engine unavailable opens Diagnostics. Every other state,
// including ones no library body is shown for, gets the reload texts.
LibraryBody libraryBody(PanelState state)
{
    LibraryBody body;
    switch (state) {
    case PanelState::reading:
        body.headline = QStringLiteral("Reading the library…");
        body.detail = QStringLiteral("Brusk is reading what the engine has on record.");
        body.button = QStringLiteral("Reload");
        body.actionable = false;
        break;
    case PanelState::engineUnavailable:
        body.headline = LibraryStates::notLoadedHeadline();
        body.detail = QStringLiteral("The engine couldn't start. Open Diagnostics to see why.");
        body.button = QStringLiteral("Open Diagnostics");
        body.opensDiagnostics = true;
        break;
    default:
        body.headline = LibraryStates::notLoadedHeadline();
        body.detail = QStringLiteral("Data may be fine — reload the library.");
        body.button = QStringLiteral("Reload");
        break;
    }
    return body;
}

QString cleanHeadline(LibraryState library)
{
    return library == LibraryState::empty ? QStringLiteral("No apps found.") : QStringLiteral("All tidy.");
}

// Every entry is counted, and each final one adds 1 to finished. Only the first running entry in
// QHash iteration order is described, and that order is not insertion order. The name is found by
// a linear search over apps and stays the bundle id if no app matches.
PanelProgress progressOf(const QHash<QString, UpdateState> &progress, const QList<AppRecord> &apps)
{
    PanelProgress result;
    result.entries = progress.size();
    for (auto it = progress.cbegin(); it != progress.cend(); ++it) {
        result.finished += it->isFinal();
        if (result.running || it->kind() != UpdateState::Kind::running)
            continue;
        result.running = true;
        result.runningId = it.key();
        result.runningName = it.key();
        result.runningStatus = it->text();
        for (const AppRecord &app : apps) {
            if (app.bundle_id == it.key()) {
                result.runningName = app.app_name;
                break;
            }
        }
    }
    return result;
}

QString skipDescription(const PanelProgress &progress)
{
    if (!progress.running)
        return QString();
    return QStringLiteral("Skips ") + PlainText::forField(progress.runningName) + QLatin1Char('.');
}

QString progressHeadline(const PanelProgress &progress, bool isPaused)
{
    if (progress.running)
        return PlainText::forField(progress.runningName) + QStringLiteral(" — ") + progress.runningStatus;
    return isPaused ? QStringLiteral("Paused") : QStringLiteral("Working…");
}

// Three finished of five entries gives "3/5" here and 0.6 from progressFraction.
QString progressCounter(const PanelProgress &progress)
{
    if (progress.entries == 0)
        return QString();
    return QStringLiteral("%1/%2").arg(progress.finished).arg(progress.entries);
}

double progressFraction(const PanelProgress &progress)
{
    if (progress.entries == 0)
        return 0.0;
    return double(progress.finished) / double(progress.entries);
}

QString progressHeadline(const QHash<QString, UpdateState> &progress, const QList<AppRecord> &apps, bool isPaused)
{
    return progressHeadline(progressOf(progress, apps), isPaused);
}

// An empty app list is passed, since the counter and the fraction never use names.
QString progressCounter(const QHash<QString, UpdateState> &progress)
{
    return progressCounter(progressOf(progress, {}));
}

double progressFraction(const QHash<QString, UpdateState> &progress)
{
    return progressFraction(progressOf(progress, {}));
}

// With 2 urgent of 5 outdated it is offered. With 5 of 5 it is not, because it would do the same
// as Update all, and with 0 urgent it is not either.
bool shouldShowUrgentOnly(qsizetype urgentCount, qsizetype outdatedCount)
{
    return urgentCount > 0 && urgentCount < outdatedCount;
}

QString updateAllLabel(qsizetype outdatedCount)
{
    return QStringLiteral("Update all (%1)").arg(outdatedCount);
}

QString urgentOnlyLabel(qsizetype urgentCount)
{
    return QStringLiteral("Urgent only (%1)").arg(urgentCount);
}

// A positive count means date is before now ("… ago"); a negative one means it is later ("in …").
// Each unit truncates: 59 s is "59 sec.", 90 s is "1 min.", 10 days is "1 wk.", 45 days is "1 mo."
// (months of 30 days), and 400 days is "1 yr." (years of 365).
QString shortRelative(const QDateTime &date, const QDateTime &now)
{
    const qint64 seconds = date.secsTo(now);
    const bool future = seconds < 0;
    const qint64 magnitude = future ? -seconds : seconds;
    QString amount;
    if (magnitude < 60) {
        amount = QStringLiteral("%1 sec.").arg(magnitude);
    } else if (magnitude < 3600) {
        amount = QStringLiteral("%1 min.").arg(magnitude / 60);
    } else if (magnitude < 86400) {
        amount = QStringLiteral("%1 hr.").arg(magnitude / 3600);
    } else if (magnitude < 7 * 86400) {
        const qint64 days = magnitude / 86400;
        amount = days == 1 ? QStringLiteral("1 day") : QStringLiteral("%1 days").arg(days);
    } else if (magnitude < 30 * 86400) {
        amount = QStringLiteral("%1 wk.").arg(magnitude / (7 * 86400));
    } else if (magnitude < 365 * 86400) {
        amount = QStringLiteral("%1 mo.").arg(magnitude / (30 * 86400));
    } else {
        amount = QStringLiteral("%1 yr.").arg(magnitude / (365 * 86400));
    }
    return future ? QStringLiteral("in ") + amount : amount + QStringLiteral(" ago");
}

QString lastScanLabel(const std::optional<QDateTime> &lastScanDate, const QDateTime &now)
{
    if (!lastScanDate)
        return QStringLiteral("Last scan unknown");
    return QStringLiteral("Last scan ") + shortRelative(*lastScanDate, now);
}

QString unmeasuredHeadline(qsizetype sensingGapCount)
{
    return QStringLiteral("%1 not fully checked.").arg(sensingGapCount);
}

// The detail depends on whether any app is unmeasured, not on the gap count the headline shows.
QString unmeasuredDetail(qsizetype unmeasuredCount)
{
    return unmeasuredCount > 0
        ? QStringLiteral("Includes apps without an independent version source (MAS/self-managed).")
        : QStringLiteral("Some managed apps still lack a completed version check.");
}

QString unmeasuredAccessibleLabel(qsizetype sensingGapCount)
{
    return QStringLiteral("%1 apps not fully checked for updates. Open Workshop for details.").arg(sensingGapCount);
}

} // namespace MenuBarPanelText
