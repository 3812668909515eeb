/*
 * Turns storage-retention, workbench and privacy values into the texts the Settings panes show and
 * the values they pass on, with no state of their own. The storage helpers choose singular or
 * plural and hide the reclaim parts when there is nothing to clear. The workbench helpers name
 * each source and policy, split the sources into machine-wide and per-project groups, and edit the
 * project-folder list. needsFolderWarning uses the per-project group, and addingFolders relies on
 * the state's normal form for the folder rule.
 */
#include "settings/SettingsRules.h"

namespace StorageRules {

QString snapshotsText(const RetentionUsage &usage)
{
    // The word is "app" only for exactly one bundle: 5 snapshots in 1 bundle give "5 across 1
    // app", and 0 bundles give "apps".
    return QStringLiteral("%1 across %2 %3")
        .arg(usage.snapshotCount)
        .arg(usage.bundleCount)
        .arg(usage.bundleCount == 1 ? QStringLiteral("app") : QStringLiteral("apps"));
}

bool showsReclaimable(const RetentionPlan &plan)
{
    return plan.count >= 1;
}

QString reclaimableText(const RetentionPlan &plan)
{
    // A count of 1 ends in "(1 snapshot)", and any other count in "snapshots".
    return RetentionStatus::formatBytes(plan.bytes) + QStringLiteral(" (") + QString::number(plan.count)
        + (plan.count == 1 ? QStringLiteral(" snapshot)") : QStringLiteral(" snapshots)"));
}

QString cleanupSentence(const RetentionPlan &plan)
{
    // When anything can be cleared, only the byte total is named and the snapshot count is left
    // out.
    if (plan.count < 1)
        return QStringLiteral("Nothing to clear right now \u2014 everything is within policy.");
    return QStringLiteral("VARNO can free ") + RetentionStatus::formatBytes(plan.bytes) + QStringLiteral(" ")
        + QStringLiteral("of old backups. Nothing has been deleted.");
}

bool showsPruneOnce(const RetentionPlan &plan)
{
    // The threshold matches showsReclaimable, so the reclaimable row and the prune action appear
    // together.
    return plan.count >= 1;
}

QString consentFooter(const RetentionConsent &consent)
{
    // Only a consent that was asked for and declined changes the footer; a consent that was never
    // asked for and one that was granted share the default text.
    if (consent.asked && !consent.granted)
        return QStringLiteral("You previously declined. VARNO is not deleting anything.");
    return QStringLiteral("VARNO does not delete backups until you say so.");
}

QString keepAccessibleValue(int keep)
{
    return QStringLiteral("%1 per app").arg(keep);
}

QString daysText(int days)
{
    return QStringLiteral("%1 days").arg(days);
}

QStringList policyArguments(int keep, int days)
{
    // The flags come in a fixed order: keep 3 and days 30 give --keep 3 --days 30.
    return {QStringLiteral("--keep"), QString::number(keep), QStringLiteral("--days"), QString::number(days)};
}

} // namespace StorageRules

namespace WorkbenchRules {

QString title(DeveloperSource source)
{
    switch (source) {
    case DeveloperSource::homebrewFormulae:
        return QStringLiteral("Homebrew formulae");
    case DeveloperSource::homebrewCasks:
        return QStringLiteral("Homebrew casks");
    case DeveloperSource::npm:
        return QStringLiteral("npm projects");
    case DeveloperSource::python:
        return QStringLiteral("Python runtimes");
    case DeveloperSource::vendorInstallers:
        return QStringLiteral("Vendor installers");
    }
    // A value outside the enum's cases gets an empty title.
    return QString();
}

QString subtitle(DeveloperSource source)
{
    switch (source) {
    case DeveloperSource::homebrewFormulae:
        return QStringLiteral("Formula-based tools and CLIs.");
    case DeveloperSource::homebrewCasks:
        return QStringLiteral("Desktop apps delivered through casks.");
    case DeveloperSource::npm:
        return QStringLiteral("JavaScript toolchains and lockfiles.");
    case DeveloperSource::python:
        return QStringLiteral("Virtualenvs, packages, and runtimes.");
    case DeveloperSource::vendorInstallers:
        return QStringLiteral("Updaters that ship outside package managers.");
    }
    return QString();
}

// A source in neither list is never counted by needsFolderWarning.
QList<DeveloperSource> machineWideSources()
{
    return {DeveloperSource::homebrewFormulae, DeveloperSource::homebrewCasks};
}

QList<DeveloperSource> perProjectSources()
{
    return {DeveloperSource::npm, DeveloperSource::python, DeveloperSource::vendorInstallers};
}

QString label(DeveloperUpdatePolicy policy)
{
    switch (policy) {
    case DeveloperUpdatePolicy::trackOnly:
        return QStringLiteral("Track only");
    case DeveloperUpdatePolicy::askBeforeUpdating:
        return QStringLiteral("Ask first");
    }
    return QString();
}

DeveloperUpdatePolicy shownPolicy(const QString &raw)
{
    // Any raw text other than the ask-first value shows as track-only, including an empty or
    // unknown one.
    return raw == DeveloperWorkbench::rawValue(DeveloperUpdatePolicy::askBeforeUpdating)
        ? DeveloperUpdatePolicy::askBeforeUpdating
        : DeveloperUpdatePolicy::trackOnly;
}

bool needsFolderWarning(const DeveloperWorkbenchState &state)
{
    // Listing a folder silences the warning. With no folders, an enabled npm source gives true,
    // while enabled Homebrew sources alone give false.
    if (!state.projectFolders.isEmpty())
        return false;
    for (const DeveloperSource source : perProjectSources()) {
        if (state.isEnabled(source))
            return true;
    }
    return false;
}

QStringList addingFolders(const QStringList &current, const QStringList &chosen)
{
    // The state's normal form holds the folder rule: no empty texts, no
    // duplicates, sorted by code point.
    DeveloperWorkbenchState state;
    // The concatenation may hold duplicates, which normalization removes: current /a plus chosen
    // /a and /b gives /a and /b.
    state.projectFolders = current + chosen;
    return state.normalized().projectFolders;
}

QStringList removingFolder(const QStringList &current, const QString &path)
{
    QStringList result;
    // Every exact, case-sensitive match is dropped and the order is kept; a path that is not
    // listed leaves an unchanged copy.
    for (const QString &folder : current) {
        if (folder != path)
            result.append(folder);
    }
    return result;
}

} // namespace WorkbenchRules

namespace PrivacyRules {

QString telemetryAction(bool enabled)
{
    return enabled ? QStringLiteral("opt-in") : QStringLiteral("opt-out");
}

} // namespace PrivacyRules
