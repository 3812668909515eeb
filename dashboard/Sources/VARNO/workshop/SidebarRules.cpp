/*
 * Pure functions that turn filters, counts, tool health and the macOS update status into the
 * sidebar's row order, help texts, dot tones, accessible names and footer line. None of them keeps
 * state except the two row lists and the shared help text, each built once on first call and
 * returned by reference. The view asks for the counts once per redraw (`LibraryFilters::counts`)
 * and passes them to the counts overload of `rowDotColor`; the model overload takes the counts
 * itself for callers that have none yet. Texts that describe counts (`accessibilityValue`,
 * `mechanismSubtitle`, `countText`) share the same singular-versus-plural and zero rules.
 */
#include "workshop/SidebarRules.h"

#include "model/AppModel.h"
#include "platform/Workspace.h"
#include "workshop/LibraryFilters.h"

namespace SidebarRules {

namespace {

// The help shared by the Homebrew, App Store and Sparkle rows; a function-local static, so the
// returned reference stays valid for the program's life.
const QString &mechanismHelp()
{
    static const QString text = QStringLiteral(
        "Shows how many installed apps VARNO sees on this mechanism, plus how many need updates.");
    return text;
}

} // namespace

// This order is the Library section's top-to-bottom order, and so the order Up and Down arrows
// step through.
const QList<AppFilter> &libraryRows()
{
    static const QList<AppFilter> rows{AppFilter::all, AppFilter::outdated, AppFilter::atRisk, AppFilter::unmeasured,
                                       AppFilter::verified};
    return rows;
}

const QList<AppFilter> &mechanismRows()
{
    return AppFilters::mechanismBuckets();
}

// A linear search of the short mechanism list; the view uses it to choose a row's height.
bool isMechanismRow(AppFilter filter)
{
    return mechanismRows().contains(filter);
}

// Every enumerator shown has a case, so the trailing empty string is only reached for a value
// outside them.
QString rowHelp(AppFilter filter)
{
    switch (filter) {
    case AppFilter::all:
        return QStringLiteral("All Apps");
    case AppFilter::outdated:
        return QStringLiteral("Outdated");
    case AppFilter::atRisk:
        return QStringLiteral("At Risk highlights apps VARNO believes need urgent attention.");
    case AppFilter::unmeasured:
        return QStringLiteral("Not checked means VARNO classified the app but has not independently confirmed its "
                              "latest version (common for App Store without the mas CLI, or vendor self-updaters "
                              "without a version probe). This is honest ignorance — not a green bill of health.");
    case AppFilter::verified:
        return QStringLiteral("Verified means VARNO has local provenance evidence for the app's update path (checksum "
                              "and Team ID) and an independent version check completed.");
    case AppFilter::brew:
    case AppFilter::mas:
    case AppFilter::sparkle:
        return mechanismHelp();
    case AppFilter::selfManaged:
        return QStringLiteral("Apps that update themselves through a vendor mechanism. VARNO only marks them current "
                              "when an independent version source confirmed it — otherwise they appear under Not "
                              "checked.");
    }
    return QString();
}

// A missing tone means the row takes whatever fallback the caller gives; All Apps and every
// mechanism filter land here through `default`.
std::optional<Tone> libraryDot(AppFilter filter)
{
    switch (filter) {
    case AppFilter::outdated:
    case AppFilter::unmeasured:
        return Tone::caution;
    case AppFilter::atRisk:
        return Tone::risk;
    case AppFilter::verified:
        return Tone::good;
    default:
        return std::nullopt;
    }
}

// Only exactly 1 is singular: 0 gives "0 apps", 1 gives "1 app", 2 gives "2 apps".
QString accessibilityValue(qsizetype count)
{
    return QString::number(count) + (count == 1 ? QStringLiteral(" app") : QStringLiteral(" apps"));
}

// The presence of `total`, not the filter, picks the form: count 6 with total 12 gives "<title>, 6
// updates · 12 apps", count 12 without total gives "<title>, 12 apps".
QString rowAccessibleName(AppFilter filter, qsizetype count, std::optional<qsizetype> total)
{
    return AppFilters::title(filter) + QStringLiteral(", ")
        + (total ? mechanismSubtitle(count, *total) : accessibilityValue(count));
}

QString unknownAccessibilityValue()
{
    return QStringLiteral("not known");
}

QString unknownRowAccessibleName(AppFilter filter)
{
    return AppFilters::title(filter) + QStringLiteral(", ") + unknownAccessibilityValue();
}

// A pending count below 1, negatives included, drops the updates part: (0, 12) gives "12 apps",
// (1, 3) gives "1 update · 3 apps", and a total of 1 still reads "1 apps".
QString mechanismSubtitle(qsizetype pending, qsizetype total)
{
    const QString apps = QString::number(total) + QStringLiteral(" apps");
    if (pending < 1)
        return apps;
    return QString::number(pending) + (pending == 1 ? QStringLiteral(" update") : QStringLiteral(" updates"))
        + QStringLiteral(" \u00B7 ") + apps;
}

// Zero and negative counts both give an empty string, which the views treat as "draw no count".
QString countText(qsizetype count)
{
    return count >= 1 ? QString::number(count) : QString();
}

// The empty and unknown checks come first, so a healthy tool with no apps still shows grey; only a
// known, unhealthy tool with apps is orange.
Tone mechanismDot(const MechanismHealth &health, qsizetype total)
{
    if (total == 0 || health.isUnknown())
        return Tone::neutral;
    if (health.isHealthy())
        return Tone::good;
    return Tone::caution;
}

Tone rowDotColor(const AppModel &model, AppFilter filter, const std::optional<Tone> &fallback)
{
    return rowDotColor(LibraryFilters::counts(model), model.brewHealth(), model.masHealth(), filter, fallback);
}

// Health is read only for Homebrew and App Store; Sparkle and Self-managed are decided from counts
// alone.
Tone rowDotColor(const LibraryFilters::Counts &counts, const MechanismHealth &brewHealth,
                 const MechanismHealth &masHealth, AppFilter filter, const std::optional<Tone> &fallback)
{
    switch (filter) {
    case AppFilter::all:
    case AppFilter::outdated:
    case AppFilter::atRisk:
    case AppFilter::verified:
    case AppFilter::unmeasured:
        return fallback.value_or(Tone::neutral);
    case AppFilter::brew:
        return mechanismDot(brewHealth, counts.total.value(AppFilter::brew));
    case AppFilter::mas:
        // Not checked holds only for apps that are not excluded.
        if (counts.anyUnchecked.value(AppFilter::mas))
            return Tone::caution;
        return mechanismDot(masHealth, counts.total.value(AppFilter::mas));
    case AppFilter::sparkle:
        return counts.total.value(AppFilter::sparkle) > 0 ? Tone::good : Tone::neutral;
    case AppFilter::selfManaged:
        if (counts.total.value(AppFilter::selfManaged) == 0)
            return Tone::neutral;
        return counts.anyUnchecked.value(AppFilter::selfManaged) ? Tone::caution : Tone::good;
    }
    return Tone::neutral;
}

// The headline is compared character for character; any other wording, or a detail being present,
// is not matched and the status falls to the up-to-date branch.
bool isCheckUnavailable(const MacOSUpdateStatus &status)
{
    return status.availableCount == 0 && status.headline == QLatin1String("macOS update check unavailable")
        && !status.detail.has_value();
}

// Pending updates are tested first, so a count of 1 or more is orange whatever the headline says.
Tone systemDotColor(const MacOSUpdateStatus &status)
{
    if (status.availableCount >= 1)
        return Tone::caution;
    if (isCheckUnavailable(status))
        return Tone::neutral;
    return Tone::good;
}

QString systemSecondary(const MacOSUpdateStatus &status)
{
    if (status.availableCount >= 1) {
        return status.availableCount == 1
            ? QStringLiteral("1 update available")
            : QString::number(status.availableCount) + QStringLiteral(" updates available");
    }
    if (isCheckUnavailable(status))
        return QStringLiteral("Can't check right now");
    return QStringLiteral("Up to date");
}

// With settings unavailable the reason is appended after a space instead of the click hint, e.g.
// "macOS appears up to date. " followed by the platform's reason.
QString systemHelp(const MacOSUpdateStatus &status, bool settingsAvailable)
{
    QString said;
    if (status.availableCount >= 1)
        said = QStringLiteral("macOS updates are available.");
    else if (isCheckUnavailable(status))
        said = QStringLiteral("VARNO couldn't query Software Update right now.");
    else
        said = QStringLiteral("macOS appears up to date.");
    if (!settingsAvailable)
        return said + QLatin1Char(' ') + Workspace::systemSettingsUnavailableReason();
    return said + QStringLiteral(" Click to open Software Update.");
}

QUrl softwareUpdateSettingsUrl()
{
    return QUrl(QStringLiteral("x-apple.systempreferences:com.apple.preferences.softwareupdate"));
}

// An empty date string counts as unknown, the same as a missing one.
QString footerDateLine(const std::optional<QString> &installedDate)
{
    if (!installedDate || installedDate->isEmpty())
        return QStringLiteral("VARNO updated recently");
    return QStringLiteral("VARNO updated ") + *installedDate;
}

} // namespace SidebarRules
