/*
 * Holds the rules behind the provenance drawer and the restore sheet as plain functions of the
 * records. Dates are parsed in two shapes and shown as local days; anything unparsed is passed on
 * as text. The gate functions decide which lifecycle buttons appear and what their confirmations
 * say. The row and badge functions turn an AppRecord and its AppTrustPresentation into labelled
 * values. The restore functions rank loading, error, restored and backup state so that exactly one
 * view and one footer button win.
 */
#include "provenance/ProvenanceRules.h"

#include "model/AppModel.h"
#include "model/AppTrustPresenter.h"
#include "platform/PlainText.h"
#include "records/EngineDate.h"
#include "records/UpdateMechanism.h"

#include <QRegularExpression>

namespace ProvenanceRules {

namespace {

// Shown wherever a version, date or other field is missing, so an absent value reads as a dash and
// not as a blank.
const QString kDash = QStringLiteral("—");

// A present but empty string counts as missing, just like nullopt.
bool isPresentAndNonEmpty(const std::optional<QString> &text)
{
    return text && !text->isEmpty();
}

} // namespace

// --- Dates --------------------------------------------------------------------

std::optional<QDateTime> parseCompactTimestamp(const QString &text)
{
    // Anchored at both ends, so extra characters anywhere make the match fail; the six groups are
    // year, month, day, hour, minute and second.
    static const QRegularExpression shape(QStringLiteral(R"(^(\d{4})(\d{2})(\d{2})-(\d{2})(\d{2})(\d{2})$)"));
    const QRegularExpressionMatch match = shape.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const QDate date(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
    const QTime time(match.captured(4).toInt(), match.captured(5).toInt(), match.captured(6).toInt());
    // The regex accepts any digits, so a month of 13 or an hour of 24 is rejected here through
    // QDate and QTime validity.
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    // The digits are read as wall-clock time in the machine's zone, not UTC; the combined moment
    // is checked once more before it is returned.
    const QDateTime moment(date, time, Qt::LocalTime);
    if (!moment.isValid())
        return std::nullopt;
    return moment;
}

QString formatDay(const QDateTime &moment, const QLocale &locale)
{
    // Converting to local time first means a moment stored in another zone shows the day the user
    // saw it, which can differ by one near midnight.
    return locale.toString(moment.toLocalTime().date(), QStringLiteral("MMM d, yyyy"));
}

QString historyDate(const QString &timestamp, const QLocale &locale)
{
    // Text that EngineDate cannot parse is not dropped; it goes through PlainText::forField and is
    // shown as it stands.
    if (const auto moment = EngineDate::parse(timestamp))
        return formatDay(*moment, locale);
    return PlainText::forField(timestamp);
}

QString backupDate(const QString &timestamp, const QLocale &locale)
{
    // The compact backup shape is tried before the engine's shape, so a folder-style name never
    // reaches EngineDate.
    if (const auto moment = parseCompactTimestamp(timestamp))
        return formatDay(*moment, locale);
    if (const auto moment = EngineDate::parse(timestamp))
        return formatDay(*moment, locale);
    return PlainText::forField(timestamp);
}

// --- Gates ----------------------------------------------------------------------

QString noLongerAllowedText(AppLifecycleAction action, const AppRecord &app)
{
    // Any action other than reinstall gets the uninstall wording, since the enum has only these
    // two values.
    if (action == AppLifecycleAction::reinstall)
        return QStringLiteral("Brusk can't re-install ") + app.app_name
            + QStringLiteral(" — VARNO no longer sees it as a Homebrew cask.");
    return QStringLiteral("Brusk won't uninstall ") + app.app_name
        + QStringLiteral(" — it has no known location, or it is part of the system.");
}

UpdateSlot updateSlot(const AppRecord &app)
{
    // The in-app check wins even over an outdated record, so a self-updating app is never offered
    // the plain Update slot.
    if (AppTrustPresenter::canTriggerInAppUpdate(app))
        return UpdateSlot::checkInApp;
    if (app.isOutdated())
        return UpdateSlot::update;
    return UpdateSlot::none;
}

bool canReinstall(const AppRecord &app, bool busy)
{
    // Both conditions are needed: a cask mechanism without a token, or with an empty one, cannot
    // be re-installed.
    return !busy && UpdateMechanism::is(app.update_mechanism, QLatin1StringView("cask"))
        && isPresentAndNonEmpty(app.cask_token);
}

bool canUninstall(const AppRecord &app, bool busy)
{
    if (busy || !isPresentAndNonEmpty(app.install_path))
        return false;
    // A bundle id that starts with either reserved prefix is refused before the path is examined.
    if (app.bundle_id.startsWith(QStringLiteral("com.apple.")) || app.bundle_id.startsWith(QStringLiteral("com.system.")))
        return false;
    // These are raw string prefixes: "/usr/local/bin/x" passes, while "/Systemx" and "/usr/binx"
    // are refused as well, because the separator is not checked.
    for (const char *prefix : {"/System", "/usr/bin", "/usr/lib", "/usr/sbin"}) {
        if (app.install_path->startsWith(QLatin1String(prefix)))
            return false;
    }
    return true;
}

QString actionIdentity(AppLifecycleAction action)
{
    // Gives the fixed identifier that the caller uses to tell the two actions apart.
    return action == AppLifecycleAction::reinstall ? QStringLiteral("reinstall") : QStringLiteral("uninstall");
}

QString confirmationTitle(std::optional<AppLifecycleAction> action, const AppRecord &app)
{
    // With no pending action the dialog gets empty text instead of a guessed title.
    if (!action)
        return QString();
    if (*action == AppLifecycleAction::uninstall)
        return QStringLiteral("Uninstall ") + PlainText::forField(app.app_name) + QStringLiteral("?");
    return QStringLiteral("Re-install ") + PlainText::forField(app.app_name) + QStringLiteral("?");
}

QString confirmationMessage(std::optional<AppLifecycleAction> action, const AppRecord &app)
{
    if (!action)
        return QString();
    if (*action == AppLifecycleAction::uninstall) {
        // A cask app is removed through Homebrew; any other mechanism is described as a move to
        // Trash.
        if (UpdateMechanism::is(app.update_mechanism, QLatin1StringView("cask")))
            return QStringLiteral(
                "This will run \u201cbrew uninstall --cask\u201d for this app. Homebrew will remove the app "
                "and its Caskroom metadata.");
        return QStringLiteral("This will move the app bundle to Trash. If a PKG receipt is present, tracked "
                              "preferences, caches, and launch agents will also be moved to Trash; otherwise only "
                              "the bundle is removed.");
    }
    // The command names the cask token when there is one, else falls back to the app's name.
    return QStringLiteral("This will run \u201cbrew reinstall --cask ")
        + PlainText::forField(app.cask_token.value_or(app.app_name))
        + QStringLiteral("\u201d and may overwrite app settings.");
}

QString confirmButtonText(AppLifecycleAction action)
{
    return action == AppLifecycleAction::reinstall ? QStringLiteral("Re-install") : QStringLiteral("Uninstall");
}

// --- Header, current state and history ----------------------------------------

TrustBadge headerBadge(const AppTrustPresentation &presentation)
{
    // The seal is checked first, so when both flags are set the verified-path badge is never
    // chosen.
    if (presentation.showsSeal)
        return TrustBadge::seal;
    if (presentation.showsVerifiedPath)
        return TrustBadge::verifiedPath;
    return TrustBadge::none;
}

QList<StateRow> currentStateRows(const AppRecord &app, const AppTrustPresentation &presentation, const QLocale &locale)
{
    QList<StateRow> rows;
    // The record's texts as a person is shown them.
    const auto shown = [](const std::optional<QString> &text) { return PlainText::forField(text.value_or(kDash)); };
    rows.append({QStringLiteral("version"), shown(app.current_version), ValueColor::primary});
    rows.append({QStringLiteral("latest"), shown(app.latest_version),
                 app.isOutdated() ? ValueColor::warning : ValueColor::good});
    rows.append({QStringLiteral("mechanism"), presentation.mechanismLabel, ValueColor::primary});
    // A record with no update mode is labelled as "auto".
    rows.append({QStringLiteral("mode"), AppModel::updateModeLabel(app.update_mode.value_or(QStringLiteral("auto"))),
                 ValueColor::primary});
    // The trigger row needs three things together: the app updates itself through its vendor, it
    // may be triggered, and a trigger kind is known.
    if (AppTrustPresenter::updatesItselfThroughVendor(app) && app.can_trigger_self_update.value_or(false)
        && app.trigger_kind)
        rows.append({QStringLiteral("trigger"), shown(app.trigger_kind), ValueColor::good});
    const qint64 count = presentation.collaborationCount;
    // A count of 1 or more names the endpoints; at zero the row appears only when a local verdict
    // exists, and otherwise it is left out.
    if (count >= 1) {
        rows.append({QStringLiteral("community"), communityText(count), ValueColor::good});
    } else if (presentation.showsSeal || presentation.showsVerifiedPath) {
        rows.append({QStringLiteral("community"), QStringLiteral("local verification only"), ValueColor::secondary});
    }
    // A present timestamp gets the row even when empty; historyDate then passes the empty text
    // through.
    if (app.last_updated)
        rows.append({QStringLiteral("updated"), historyDate(*app.last_updated, locale), ValueColor::primary});
    if (isPresentAndNonEmpty(app.last_team_id))
        rows.append({QStringLiteral("teamID"), shown(app.last_team_id), ValueColor::identity});
    if (isPresentAndNonEmpty(app.last_cdn_domain))
        rows.append({QStringLiteral("cdn"), shown(app.last_cdn_domain), ValueColor::primary});
    if (isPresentAndNonEmpty(app.last_sha256))
        rows.append({QStringLiteral("sha256"), app.last_sha256->left(16) + QStringLiteral("..."), ValueColor::identity});
    return rows;
}

HistoryContent historyContent(bool isLoading, const std::optional<QString> &loadError, bool isEmpty)
{
    // The order matters: loading hides an error, and an error hides an empty list.
    if (isLoading)
        return HistoryContent::loading;
    if (loadError)
        return HistoryContent::error;
    if (isEmpty)
        return HistoryContent::empty;
    return HistoryContent::rows;
}

HistoryBadge historyBadge(const ProvenanceRecord &record, const AppTrustPresentation &presentation)
{
    // A row without a checksum gets no badge, whatever the presentation says.
    if (!record.sha256)
        return {};
    // The community count ranks above any local verdict; a count of 2 gives the text "2x" and the
    // spoken form "verified by 2 endpoints".
    if (presentation.collaborationCount >= 1)
        return {HistoryBadge::Kind::count, QString::number(presentation.collaborationCount) + QStringLiteral("x"),
                communityText(presentation.collaborationCount)};
    // A verified path is not a green seal: each verdict keeps its own badge.
    if (presentation.showsSeal)
        return {HistoryBadge::Kind::seal, QString(), QString()};
    if (presentation.showsVerifiedPath)
        return {HistoryBadge::Kind::verifiedPath, QString(), QString()};
    return {};
}

QString communityText(qint64 count)
{
    // Only a count of exactly 1 is singular, so zero reads "0 endpoints".
    return QStringLiteral("verified by ") + QString::number(count)
        + (count == 1 ? QStringLiteral(" endpoint") : QStringLiteral(" endpoints"));
}

QString historyVersion(const ProvenanceRecord &record)
{
    return PlainText::forField(record.to_version.value_or(kDash));
}

QString historyTimestamp(const ProvenanceRecord &record, const QLocale &locale)
{
    // A missing timestamp shows the dash; a present one goes through the same date rule as the
    // current-state row.
    return record.timestamp ? historyDate(*record.timestamp, locale) : kDash;
}

QString routingSentence(const QString &mechanismLabel)
{
    // The mechanism label is put into the sentence as given, with no escaping here.
    return QStringLiteral("VARNO routed this update via %1. Trust is strongest when local verification and community "
                          "checksum consensus agree. Your data stays local unless you explicitly opt in to sync.")
        .arg(mechanismLabel);
}

// --- Restore sheet --------------------------------------------------------------

RestoreContent restoreContent(bool isLoading, const std::optional<QString> &error, bool restored,
                              const std::optional<BackupRecord> &backup)
{
    // Earlier rules win: a restored flag outranks the backup, and a backup that exists but is
    // unavailable counts as no backup.
    if (isLoading)
        return RestoreContent::loading;
    if (error)
        return RestoreContent::error;
    if (restored)
        return RestoreContent::restored;
    if (backup && backup->available)
        return RestoreContent::ready;
    return RestoreContent::noBackup;
}

RestoreFooterButton restoreFooterButton(const std::optional<BackupRecord> &backup, bool restored,
                                        const std::optional<QString> &error)
{
    // Restore needs an available backup, with no success yet and no error; after a success only
    // Done remains, and every other state has no second button.
    if (backup && backup->available && !restored && !error)
        return RestoreFooterButton::restore;
    if (restored)
        return RestoreFooterButton::done;
    return RestoreFooterButton::none;
}

namespace {

QString lowercasedReason(const std::optional<BackupRecord> &backup)
{
    // A missing backup or missing reason yields an empty string, which matches no keyword below.
    return backup ? backup->reason.value_or(QString()).toLower() : QString();
}

} // namespace

bool reasonIsExpiry(const std::optional<BackupRecord> &backup)
{
    const QString reason = lowercasedReason(backup);
    // Mirrors the keyword order of reasonText, so "running, expired" counts as running and not as
    // expiry.
    return !reason.contains(QStringLiteral("too large")) && !reason.contains(QStringLiteral("running"))
        && !reason.contains(QStringLiteral("signature")) && reason.contains(QStringLiteral("expired"));
}

QString reasonText(const std::optional<BackupRecord> &backup, std::optional<qint64> retentionDays)
{
    const QString reason = lowercasedReason(backup);
    // Keywords are tested in a fixed order and the first hit wins; text with no keyword falls
    // through to the generic sentence.
    if (reason.contains(QStringLiteral("too large")))
        return QStringLiteral("This app is larger than 2 GB, so VARNO skipped the snapshot before updating.");
    if (reason.contains(QStringLiteral("running")))
        return QStringLiteral("The app is currently running. Quit it first, then try again.");
    if (reason.contains(QStringLiteral("signature")))
        return QStringLiteral("The backup’s signature no longer verifies, so Brusk won’t restore it.");
    if (reason.contains(QStringLiteral("expired"))) {
        // The retention age is the user's setting: name it only when known.
        if (retentionDays && *retentionDays > 0)
            return QStringLiteral("The backup has expired. VARNO keeps backups for %1 %2.")
                .arg(*retentionDays)
                .arg(*retentionDays == 1 ? QStringLiteral("day") : QStringLiteral("days"));
        return QStringLiteral("The backup has expired.");
    }
    return QStringLiteral("No local backup was found for this app.");
}

QString backupDateLine(const BackupRecord &backup, const QLocale &locale)
{
    // A missing timestamp becomes the empty string before it is formatted.
    return QStringLiteral("A backup from ") + backupDate(backup.timestamp.value_or(QString()), locale)
        + QStringLiteral(" is available.");
}

std::optional<QString> backupSizeLine(const BackupRecord &backup)
{
    if (!backup.bytes || *backup.bytes < 0)
        return std::nullopt;
    // Shifting right by 20 divides by 1,048,576 and truncates: 5,000,000 bytes shows "4 MB", and
    // anything under 1 MiB shows "0 MB".
    return QStringLiteral("Size: ") + QString::number(*backup.bytes >> 20) + QStringLiteral(" MB");
}

} // namespace ProvenanceRules
