/*
 * Decision rules for the app cards. They pick the border colour for a trust state and what the
 * trailing action area shows, from the update state and the model's holds. They also build the
 * accessibility label, version group, badge style and collaboration texts, plus the checks and
 * confirmation texts behind Re-install and Uninstall. Most rules read only the record and the
 * values passed in. The Caskroom checks look at the file system, under roots that
 * setCaskroomRoots() can replace.
 */
#include "cards/CardRules.h"

#include "kit/VarnoColor.h"
#include "platform/PlainText.h"
#include "records/UpdateMechanism.h"

#include <QFileInfo>
#include <QRegularExpression>

namespace CardRules {

namespace {

// A symbol area with no help or accessible texts; every other field keeps ActionArea's default.
ActionArea symbolArea(const char *symbol, ColorPair color)
{
    ActionArea area;
    area.kind = ActionArea::Kind::symbol;
    area.symbol = QString::fromLatin1(symbol);
    area.color = std::move(color);
    return area;
}

// Adds help, an accessible name and an optional description; the unmeasured case passes the same
// text as both help and description.
ActionArea symbolArea(const char *symbol, ColorPair color, const QString &help, const QString &name,
                      const QString &description = QString())
{
    ActionArea area = symbolArea(symbol, std::move(color));
    area.help = help;
    area.accessibleName = name;
    area.accessibleDescription = description;
    return area;
}

ActionArea kindOnly(ActionArea::Kind kind)
{
    ActionArea area;
    area.kind = kind;
    return area;
}

// An empty list means the default Homebrew roots are used.
QStringList &caskroomRootOverride()
{
    static QStringList roots;
    return roots;
}

} // namespace

const QString notCheckedText = QStringLiteral(
    "Not checked means VARNO classified the app but has not independently confirmed its latest version (common "
    "for App Store without the mas CLI, or vendor self-updaters without a version probe). This is honest "
    "ignorance — not a green bill of health.");

PostureTone toneFor(AppTrustState state)
{
    return AppTrustPresenter::tone(state);
}

// Outdated and updating states get the warning colour at 0.25, at-risk and failed ones the danger
// colour at 0.3. Every other state breaks out of the switch to the plain border at full strength.
BorderColor borderFor(AppTrustState state)
{
    switch (state) {
    case AppTrustState::outdatedTrusted:
    case AppTrustState::updating:
        return {VarnoColor::warning(), 0.25};
    case AppTrustState::outdatedAtRisk:
    case AppTrustState::failed:
        return {VarnoColor::danger(), 0.3};
    case AppTrustState::currentCommunityVerified:
    case AppTrustState::currentLocallyVerified:
    case AppTrustState::currentUnverified:
    case AppTrustState::queued:
    case AppTrustState::skipped:
        break;
    }
    return {VarnoColor::border(), 1.0};
}

QString effectiveUpdateMode(const AppRecord &app)
{
    return app.update_mode.value_or(QStringLiteral("auto"));
}

// Joins the name, the status and at most one extra part chosen by version-check status. For
// example, an outdated app at 1.2 with 1.3 out reads "Name, status, installed 1.2, latest 1.3". An
// outdated app missing either version gets no extra part, and neither does any other status.
QString accessibilityCardLabel(const AppRecord &app, const QString &statusText)
{
    QStringList parts{PlainText::forField(app.app_name), statusText};
    const QString status = app.versionCheckStatus();
    if (status == QStringLiteral("unmeasured")) {
        parts.append(QStringLiteral("version not independently checked"));
    } else if (status == QStringLiteral("unknown")) {
        parts.append(QStringLiteral("version status unknown"));
    } else if (status == QStringLiteral("catalog_stale")) {
        parts.append(QStringLiteral("catalog latest older than installed"));
    } else if (status == QStringLiteral("outdated") && app.current_version && app.latest_version) {
        parts.append(QStringLiteral("installed ") + PlainText::forField(*app.current_version)
                     + QStringLiteral(", latest ") + PlainText::forField(*app.latest_version));
    }
    return parts.join(QStringLiteral(", "));
}

// Non-idle update states decide first. Only idle, or a done update whose app is still outdated
// once no run is updating, reaches the chain below. That chain is tried in order: in-app button,
// then the unmeasured, unknown and catalog-stale symbols, vendor self-managed, seal, verified path
// and update button, and otherwise a default area.
ActionArea actionAreaFor(const AppRecord &app, const UpdateState &state, const Holds &holds)
{
    switch (state.kind()) {
    case UpdateState::Kind::queued:
        return symbolArea("clock", VarnoColor::textSecondary());
    case UpdateState::Kind::running:
        return kindOnly(ActionArea::Kind::progress);
    case UpdateState::Kind::done:
        // An update that landed speaks for the app until the library is read
        // again at the run's end; an app outdated after that (a newer
        // version came out, or it was adopted rather than updated) is
        // offered its update.
        if (app.isOutdated() && !holds.isUpdating)
            break;
        // A finished update shows the seal, else the verified path, else a plain checkmark.
        if (app.green_seal.value_or(false))
            return kindOnly(ActionArea::Kind::greenSeal);
        if (app.verified_path.value_or(false))
            return kindOnly(ActionArea::Kind::verifiedPath);
        return symbolArea("checkmark", VarnoColor::success());
    case UpdateState::Kind::skipped:
        return symbolArea("arrow.uturn.forward", VarnoColor::textTertiary());
    case UpdateState::Kind::failed:
        return symbolArea("exclamationmark.triangle", VarnoColor::danger());
    case UpdateState::Kind::quitDenied:
        return symbolArea("hand.raised", VarnoColor::warning());
    case UpdateState::Kind::idle:
        break;
    }

    // The in-app button comes before every status symbol, so an app whose own updater can be
    // triggered never shows the unmeasured or unknown symbol. A hold from its own updater disables
    // it and supplies both the help and the description.
    if (AppTrustPresenter::canTriggerInAppUpdate(app)) {
        ActionArea area = kindOnly(ActionArea::Kind::checkInAppButton);
        area.enabled = !holds.ownUpdater;
        area.help = holds.ownUpdater.value_or(QStringLiteral("Check for Update in App"));
        area.accessibleName = QStringLiteral("Check in App — ") + PlainText::forField(app.app_name);
        area.accessibleDescription = holds.ownUpdater.value_or(QStringLiteral("Open the app’s own updater"));
        return area;
    }
    if (app.isUnmeasured())
        return symbolArea("questionmark.circle", VarnoColor::warning(), notCheckedText, QStringLiteral("Not checked"),
                          notCheckedText);
    if (app.isUnknownStatus())
        return symbolArea("ellipsis.circle", VarnoColor::textTertiary(),
                          QStringLiteral("Version status not yet known for this managed app."),
                          QStringLiteral("Version status unknown"));
    if (app.isCatalogStale())
        return symbolArea("arrow.down.to.line.compact", VarnoColor::textTertiary(),
                          QStringLiteral("Installed version is newer than the catalog latest — catalog lag, not an "
                                         "available update."),
                          QStringLiteral("Catalog behind installed version"));
    if (AppTrustPresenter::isVendorSelfManaged(app))
        return symbolArea("arrow.triangle.2.circlepath", VarnoColor::success(),
                          QStringLiteral("Updated by the vendor — VARNO observes only."),
                          QStringLiteral("Self-updating, version confirmed"));
    const bool outdated = app.isOutdated();
    // Seal and verified path mark only apps that are not outdated; an outdated app with a seal
    // falls through to the update button.
    if (app.green_seal.value_or(false) && !outdated)
        return kindOnly(ActionArea::Kind::greenSeal);
    if (app.verified_path.value_or(false) && !outdated)
        return kindOnly(ActionArea::Kind::verifiedPath);
    if (outdated) {
        // Disabled while a change hold exists, whose reason replaces the help; the button is red
        // only when the record's status colour is at risk.
        ActionArea area = kindOnly(ActionArea::Kind::updateButton);
        area.enabled = !holds.change;
        area.help = holds.change.value_or(QStringLiteral("Update this app through VARNO"));
        area.accessibleName = QStringLiteral("Update ") + PlainText::forField(app.app_name);
        area.accessibleDescription = area.help;
        area.isRisk = app.statusColor() == AppStatusColor::atRisk;
        return area;
    }
    // An up-to-date app with neither seal nor verified path gets a default-constructed area.
    return {};
}

// Versions go through shortVersion with a limit of 24. An outdated app carries both versions, a
// current one only its installed version, and one with no or an empty installed version gets an
// empty group.
VersionGroup versionGroupFor(const AppRecord &app)
{
    constexpr int limit = 24;
    if (app.isOutdated())
        return {VersionGroup::Kind::outdated, PosturePresenter::shortVersion(app.current_version, limit),
                PosturePresenter::shortVersion(app.latest_version, limit)};
    if (app.current_version && !app.current_version->isEmpty())
        return {VersionGroup::Kind::current, PosturePresenter::shortVersion(app.current_version, limit), QString()};
    return {};
}

// Unlisted labels get the accent colour; SPARK alone uses the hover surface at full strength
// instead of a 0.1 tint.
BadgeStyle mechanismBadgeStyle(const QString &label)
{
    if (label == QStringLiteral("BREW"))
        return {VarnoColor::warning(), 0.1, VarnoColor::attention()};
    if (label == QStringLiteral("MAS"))
        return {VarnoColor::info(), 0.1, VarnoColor::info()};
    if (label == QStringLiteral("SPARK"))
        return {VarnoColor::surfaceHover(), 1.0, VarnoColor::textSecondary()};
    if (label == QStringLiteral("SELF"))
        return {VarnoColor::success(), 0.1, VarnoColor::success()};
    return {VarnoColor::accent(), 0.1, VarnoColor::accent()};
}

QString collaborationText(qint64 count)
{
    return QString::number(count) + QLatin1Char('x');
}

// A count of 1 gives "Verified by 1 community endpoint"; any other count, 0 included, takes the
// plural.
QString collaborationHelp(qint64 count)
{
    return QStringLiteral("Verified by ") + QString::number(count) + QStringLiteral(" community endpoint")
        + (count == 1 ? QString() : QStringLiteral("s"));
}

QString incidentAccessibilityLabel(AppIncident::Kind kind, const QString &cause)
{
    return QStringLiteral("Update ") + AppIncident::rawValue(kind) + QStringLiteral(": ") + cause;
}

// Refuses ".", ".." and a leading '-' before the pattern. The pattern then admits only lower-case
// letters, digits and _.@+- over the whole token, with at least one character, so an empty token
// fails. The token is later joined to a Caskroom root as a path component.
bool isSafeCaskToken(const QString &token)
{
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral("[a-z0-9_.@+-]+")));
    if (token == QStringLiteral(".") || token == QStringLiteral("..") || token.startsWith(QLatin1Char('-')))
        return false;
    return pattern.match(token).hasMatch();
}

// A non-empty override replaces both default roots; setting an empty list brings the defaults
// back.
QStringList caskroomRoots()
{
    const QStringList &override = caskroomRootOverride();
    if (!override.isEmpty())
        return override;
    return {QStringLiteral("/opt/homebrew/Caskroom"), QStringLiteral("/usr/local/Caskroom")};
}

void setCaskroomRoots(const QStringList &roots)
{
    caskroomRootOverride() = roots;
}

// True as soon as any root holds an entry named after the token, whether file or folder.
bool isCaskInstalled(const QString &token)
{
    for (const QString &root : caskroomRoots()) {
        if (QFileInfo::exists(root + QLatin1Char('/') + token))
            return true;
    }
    return false;
}

// Being busy, a mechanism other than cask, or a missing or refused token each gives false before
// the file system is looked at. The Caskroom check runs last.
bool canReinstall(const AppRecord &app, bool busy)
{
    if (busy)
        return false;
    if (!UpdateMechanism::is(app.update_mechanism, QLatin1StringView("cask")))
        return false;
    if (!app.cask_token || !isSafeCaskToken(*app.cask_token))
        return false;
    return isCaskInstalled(*app.cask_token);
}

// Refuses while busy, without an install path, for bundle IDs beginning com.apple. or com.system.,
// and for paths starting with any listed system prefix. Every other app may be uninstalled.
bool canUninstall(const AppRecord &app, bool busy)
{
    if (busy)
        return false;
    if (!app.install_path || app.install_path->isEmpty())
        return false;
    if (app.bundle_id.startsWith(QStringLiteral("com.apple.")) || app.bundle_id.startsWith(QStringLiteral("com.system.")))
        return false;
    for (const char *prefix : {"/System", "/usr/bin", "/usr/lib", "/usr/sbin"}) {
        if (app.install_path->startsWith(QLatin1StringView(prefix)))
            return false;
    }
    return true;
}

bool isUnclassified(const AppRecord &app)
{
    return UpdateMechanism::isUnknown(app.update_mechanism);
}

// Re-install names the cask token in its message, falling back to the app name when the token is
// missing or empty. Only uninstall sets destructive, and its message depends on whether the app's
// mechanism is cask.
Confirmation confirmationFor(AppLifecycleAction action, const AppRecord &app)
{
    Confirmation confirmation;
    switch (action) {
    case AppLifecycleAction::reinstall: {
        const QString token = app.cask_token && !app.cask_token->isEmpty() ? *app.cask_token : app.app_name;
        confirmation.title = QStringLiteral("Re-install ") + PlainText::forField(app.app_name) + QLatin1Char('?');
        confirmation.message = QStringLiteral("This will run \u201cbrew reinstall --cask ") + PlainText::forField(token)
            + QStringLiteral("\u201d and may overwrite app settings.");
        confirmation.confirmTitle = QStringLiteral("Re-install");
        break;
    }
    case AppLifecycleAction::uninstall:
        confirmation.title = QStringLiteral("Uninstall ") + PlainText::forField(app.app_name) + QLatin1Char('?');
        confirmation.message = UpdateMechanism::is(app.update_mechanism, QLatin1StringView("cask"))
            ? QStringLiteral(
                "This will run \u201cbrew uninstall --cask\u201d for this app. Homebrew will remove the app and "
                "its Caskroom metadata.")
            : QStringLiteral("This will move the app bundle to Trash. If a PKG receipt is present, tracked "
                             "preferences, caches, and launch agents will also be moved to Trash; otherwise only "
                             "the bundle is removed.");
        confirmation.confirmTitle = QStringLiteral("Uninstall");
        confirmation.destructive = true;
        break;
    }
    return confirmation;
}

} // namespace CardRules
