/*
 * Turns the Environment screen's raw readings into verdicts and sentences as pure functions that
 * hold no state. summary ranks the checks of a Snapshot and returns the first one that fails, and
 * the other helpers each map one status, version string, address or extension record to the text
 * or choice the view shows. The view calls them again on each render with its current snapshot and
 * probe results, so a change in any reading is reflected only once the view renders again.
 */
#include "screens/EnvironmentRules.h"

#include "records/RetentionStatus.h"
#include "services/LaunchAgentManager.h"

#include <QRegularExpression>

namespace EnvironmentRules {

// The checks run in a fixed order and the first one that fails decides the verdict. For example,
// with fda false and the agent not enabled, the verdict is "Permissions incomplete" and the agent
// is not mentioned. Storage is looked at only once every other check passes, and even then the
// tone stays orange.
PosturePresentation summary(const Snapshot &snapshot)
{
    if (!snapshot.fda)
        return {QStringLiteral("Permissions incomplete"),
                QStringLiteral("Full Disk Access is missing, so some provenance and removal context will be incomplete."),
                PostureTone::orange};
    // Only the raw value 1 passes this check. Any other agent status, including requires approval
    // and unconfirmed, gives this verdict.
    if (snapshot.agentStatus != enabled)
        return {QStringLiteral("Background scan needs attention"),
                QStringLiteral("VARNO can still run manually, but background scanning is not currently active."),
                PostureTone::orange};
    // The login item matters only when the preference asks for it. With the preference off, a
    // disabled login item passes.
    if (snapshot.launchAtLoginPref && snapshot.loginItemStatus != enabled)
        return {QStringLiteral("Login launch pending approval"),
                QStringLiteral("You asked VARNO to open at login, but macOS has not enabled it yet."),
                PostureTone::orange};
    // Any positive byte count gives the storage verdict. A count of 0 falls through to the green
    // verdict.
    if (snapshot.backupReclaimableBytes >= 1)
        return {QStringLiteral("Environment ready — storage can be reclaimed"),
                QStringLiteral("VARNO can free ") + RetentionStatus::formatBytes(snapshot.backupReclaimableBytes)
                    + QStringLiteral(" of old backups — see Settings → Storage."),
                PostureTone::orange};
    return {QStringLiteral("Environment ready"),
            QStringLiteral("Core permissions and background services are in place."), PostureTone::green};
}

QString fullDiskAccessDetail(bool granted, bool receiptsFolderExists)
{
    // Denied wins over the folder check: granted false with no receipts folder still reads as
    // denied.
    if (!granted)
        return QStringLiteral("Denied. Brusk can't read PKG receipts — Clean Remove won't have full context.");
    if (!receiptsFolderExists)
        return QStringLiteral("Nothing to read. This system has no /private/var/db/receipts, so there are no PKG "
                              "receipts for Brusk to use.");
    return QStringLiteral("Granted. Brusk can read /private/var/db/receipts for provenance.");
}

QString agentDetail(int status)
{
    // Any value other than the five named statuses falls to the default sentence.
    switch (status) {
    case notRegistered:
        return QStringLiteral("Not registered. Brusk can't scan while the app is closed.");
    case enabled:
        return QStringLiteral("Running every hour. Logs at ~/Library/Logs/VARNO/scan.err.");
    case requiresApproval:
        return QStringLiteral("Waiting for your approval in System Settings.");
    case notFound:
        return QStringLiteral("Background agent bundle not found in this build. This is normal in some local development "
                              "runs.");
    case unconfirmed:
        return LaunchAgentManager::unconfirmedText();
    default:
        return QStringLiteral("Unknown state.");
    }
}

QString loginItemDetail(int status)
{
    // Only approval and enabled have sentences of their own. Not registered, not found and every
    // other value read as "Disabled."
    if (status == requiresApproval)
        return QStringLiteral("Approval required in System Settings.");
    if (status == enabled)
        return QStringLiteral("Active.");
    return QStringLiteral("Disabled.");
}

QString currentVersionLabel(const std::optional<QString> &shortVersion, const std::optional<QString> &build)
{
    // A short version that is missing, empty or "?" counts as a development build whatever the
    // build number is.
    if (!shortVersion || shortVersion->isEmpty() || *shortVersion == QLatin1String("?"))
        return QStringLiteral("Currently running a development build");
    // The build is added only when it is present, non-empty and different from the short version.
    // With short "2.1" and build "2.1" the result is "Currently running v2.1"; with build "314" it
    // is "Currently running v2.1 (314)".
    if (build && !build->isEmpty() && *build != *shortVersion)
        return QStringLiteral("Currently running v") + *shortVersion + QStringLiteral(" (") + *build + QLatin1Char(')');
    return QStringLiteral("Currently running v") + *shortVersion;
}

std::optional<QString> engineLine(const std::optional<QString> &engineVersion)
{
    // No line is returned for a missing or empty version, so the view hides the label.
    if (!engineVersion || engineVersion->isEmpty())
        return std::nullopt;
    return QStringLiteral("Engine: ") + *engineVersion;
}

QString updateHint(SelfUpdate selfUpdate)
{
    // canCheck breaks out of the switch to the shared last return, which is also where any
    // unlisted value ends up.
    switch (selfUpdate) {
    case SelfUpdate::canCheck:
        break;
    case SelfUpdate::noFeed:
        return QStringLiteral("This build has no update feed, so VARNO can't check for updates itself.");
    case SelfUpdate::cannotCheck:
        return QStringLiteral("VARNO's updater can't check for updates right now.");
    }
    return QStringLiteral("Menu bar panel → \"Update VARNO\", or Workshop menu VARNO → Check for Updates…");
}

QString updateNote(const QString &domain)
{
    return QStringLiteral("Scan / Update all only patch *other* apps — not VARNO itself. Manual: ") + domain
        + QStringLiteral(" DMG + SHA256.");
}

QString websiteDomain(const QString &website)
{
    const QUrl url(website);
    // When the string parses without a host, for instance a bare domain that QUrl reads as a path,
    // the input is returned unchanged.
    return url.host().isEmpty() ? website : url.host();
}

QUrl downloadUrl(const QString &website)
{
    // Strict parsing and the scheme check reject malformed or relative addresses. The empty QUrl
    // returned then is invalid, and the view's button does nothing on click.
    QUrl url(website, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty())
        return QUrl();
    url.setFragment(QStringLiteral("download"));
    return url;
}

bool eseIsActive(const QString &state)
{
    // The pattern is compiled once. The lookarounds accept only a match with no letter directly
    // before or after it. "deactivated" fails because "de" comes before "activated". With the
    // case-insensitive option the class also covers capitals, so "Deactivated" fails as well.
    static const QRegularExpression word(QStringLiteral("(?<![a-z])(enabled|activated)(?![a-z])"),
                                         QRegularExpression::CaseInsensitiveOption);
    return word.match(state).hasMatch();
}

QString eseTitle(const ESE &extension)
{
    // An extension with no name is shown by its bundle id.
    return extension.name.isEmpty() ? extension.bundleId : extension.name;
}

QString eseDetail(const ESE &extension)
{
    const QString separator = QStringLiteral(" \u00B7 ");
    // An empty version shows as an em dash, so the three parts stay separated by middle dots.
    return extension.bundleId + separator + (extension.version.isEmpty() ? QStringLiteral("\u2014") : extension.version)
        + separator + categoryLabel(extension.category);
}

QString categoryLabel(ESE::Category category)
{
    switch (category) {
    case ESE::Category::networkFilter:
        return QStringLiteral("Network filter");
    case ESE::Category::endpointSecurity:
        return QStringLiteral("Endpoint security");
    case ESE::Category::driverExtension:
        return QStringLiteral("Driver extension");
    // unknown breaks out to the generic "Extension" label.
    case ESE::Category::unknown:
        break;
    }
    return QStringLiteral("Extension");
}

std::optional<QString> categoryNote(ESE::Category category)
{
    // Only the two categories here carry a note. Every other category returns nothing, and the
    // view adds no footnote for it.
    if (category == ESE::Category::networkFilter)
        return QStringLiteral("May block Sparkle feed polls and GitHub downloads.");
    if (category == ESE::Category::endpointSecurity)
        return QStringLiteral("May quarantine downloaded DMGs or slow subprocess calls.");
    return std::nullopt;
}

ExtensionsContent extensionsContent(bool loading, bool empty)
{
    // Loading takes precedence, so a refresh over an earlier list shows "probing" again until it
    // ends.
    if (loading)
        return ExtensionsContent::probing;
    if (empty)
        return ExtensionsContent::none;
    return ExtensionsContent::list;
}

} // namespace EnvironmentRules
