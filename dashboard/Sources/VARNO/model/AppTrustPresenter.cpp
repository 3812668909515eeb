/*
 * Turns an app record, its update state and its incident into the verdict a card or drawer shows:
 * state, title, detail, evidence lines, community count and mechanism label. make() chooses by
 * update state first. Idle and done fall through to the self-updating texts and then to settled(),
 * which judges the record by outdatedness, incident, seal and verified path. The remaining
 * functions classify the mechanism and the vendor's own updating and are shared with the cards. No
 * state is kept between calls.
 */
#include "model/AppTrustPresenter.h"

#include "model/ModelText.h"
#include "model/PosturePresenter.h"
#include "platform/PlainText.h"
#include "records/UpdateMechanism.h"

namespace {

// Absent and empty text count alike as no text.
bool hasText(const std::optional<QString> &text)
{
    return text && !text->isEmpty();
}

// Each version is cut to 20 characters by shortVersion before the arrow joins them.
QString versions(const AppRecord &app)
{
    return PosturePresenter::shortVersion(app.current_version, 20) + QStringLiteral(" → ")
        + PosturePresenter::shortVersion(app.latest_version, 20);
}

// A count of 1 gives "Verified by 1 endpoint"; a count of 3 gives "Verified by 3 endpoints".
QString endpoints(qint64 count)
{
    return QStringLiteral("Verified by ") + QString::number(count) + QStringLiteral(" endpoint")
        + (count == 1 ? QString() : QStringLiteral("s"));
}

// Seal and verified-path flags stay false here; only settled() turns them on.
AppTrustPresentation presentation(AppTrustState state, const QString &title, const QString &detail,
                                  const QStringList &evidence, qint64 collaborationCount, const QString &mechanism)
{
    AppTrustPresentation result;
    result.state = state;
    result.title = title;
    result.detail = detail;
    result.evidence = evidence;
    result.collaborationCount = collaborationCount;
    result.mechanismLabel = mechanism;
    return result;
}

} // namespace

namespace AppTrustPresenter {

// Queued, skipped and unverified verdicts share the neutral tone, as does any value outside the
// enumerators, which reaches the return after the switch.
PostureTone tone(AppTrustState state)
{
    switch (state) {
    case AppTrustState::currentCommunityVerified:
    case AppTrustState::currentLocallyVerified:
        return PostureTone::green;
    case AppTrustState::outdatedTrusted:
    case AppTrustState::updating:
        return PostureTone::orange;
    case AppTrustState::outdatedAtRisk:
    case AppTrustState::failed:
        return PostureTone::red;
    case AppTrustState::currentUnverified:
    case AppTrustState::queued:
    case AppTrustState::skipped:
        break;
    }
    return PostureTone::neutral;
}

// Own-updater and no action both fall through to the update wording.
QString runningTitle(AppAction action)
{
    switch (action) {
    case AppAction::restore:
        return QStringLiteral("Restoring now");
    case AppAction::reinstall:
        return QStringLiteral("Reinstalling now");
    case AppAction::uninstall:
        return QStringLiteral("Uninstalling now");
    case AppAction::ownUpdater:
    case AppAction::none:
        break;
    }
    return QStringLiteral("Updating now");
}

AppTrustPresentation make(const AppRecord &app, const UpdateState &updateState,
                          const std::optional<AppIncident> &incident, const VendorUpdaters &vendorUpdaters,
                          const RemediationRegistry &registry, AppAction action)
{
    const QString mechanism = mechanismLabel(app.update_mechanism);
    // Clamped so that an absent or negative community count becomes 0. For example, -2 gives 0,
    // which keeps the presentation's count never negative.
    const qint64 count = std::max<qint64>(app.community_sha256_count.value_or(0), 0);
    const QStringList evidence = evidenceLines(app, count);
    // Every branch shares the same evidence, count and mechanism label through this lambda; only
    // state, title and detail vary.
    auto verdict = [&](AppTrustState state, const QString &title, const QString &detail) {
        return presentation(state, title, detail, evidence, count, mechanism);
    };

    // An app that updates itself shows its own texts at rest; work under way
    // on it, or how that ended, comes first.
    const auto selfUpdating = [&]() -> std::optional<AppTrustPresentation> {
        // The vendor rule is tested before Sparkle, so an app matching both is labelled SELF.
        if (isVendorSelfManaged(app)) {
            const QString title = QStringLiteral("Self-updating via ") + vendorDisplayName(app, vendorUpdaters);
            AppTrustPresentation result;
            if (app.isOutdated())
                result = verdict(AppTrustState::outdatedTrusted, title,
                                 PosturePresenter::shortVersion(app.current_version, 20)
                                     + QStringLiteral(" — update available"));
            else if (app.isUnmeasured())
                result = verdict(AppTrustState::currentUnverified, title,
                                 QStringLiteral("Vendor updater present — version not independently checked"));
            else
                result = verdict(AppTrustState::currentLocallyVerified, title,
                                 QStringLiteral("Vendor handles updates — version confirmed"));
            // Overrides whatever label the recorded mechanism gave.
            result.mechanismLabel = QStringLiteral("SELF");
            return result;
        }
        // A Sparkle built-in app reads as locally verified even when outdated, since VARNO cannot
        // poll its updater.
        if (UpdateMechanism::is(app.update_mechanism, QLatin1StringView("sparkle_internal"))) {
            AppTrustPresentation result = verdict(AppTrustState::currentLocallyVerified,
                                                  QStringLiteral("Self-updates via Sparkle"),
                                                  QStringLiteral(
                                                      "Use the app’s own “Check for Updates” — VARNO can’t poll it."));
            result.mechanismLabel = QStringLiteral("SPARK");
            return result;
        }
        return std::nullopt;
    };

    // Work under way or its ending is shown before any at-rest verdict. Only idle and done reach
    // the self-updating texts.
    switch (updateState.kind()) {
    case UpdateState::Kind::queued:
        // For example, position 2 of total 5 reads "2 of 5".
        return verdict(AppTrustState::queued, QStringLiteral("Queued"),
                       QString::number(updateState.position()) + QStringLiteral(" of ")
                           + QString::number(updateState.total()));
    case UpdateState::Kind::running:
        return verdict(AppTrustState::updating, runningTitle(action), updateState.text());
    // With an incident, the registry's cause replaces the state's own text.
    case UpdateState::Kind::skipped:
        if (incident)
            return verdict(AppTrustState::skipped, QStringLiteral("Update skipped"), registry.cause(incident->code));
        return verdict(AppTrustState::skipped, QStringLiteral("Skipped"), updateState.text());
    case UpdateState::Kind::failed:
        // A failed update on an app that is no longer outdated does not show the failure text; it
        // reads as unverified until the next scan.
        if (!app.isOutdated())
            return verdict(AppTrustState::currentUnverified, QStringLiteral("Mechanism re-evaluating"),
                           QStringLiteral("VARNO will reclassify this app on the next scan."));
        // A skipped incident keeps the failed tone but says "Update skipped".
        if (incident && incident->kind == AppIncident::Kind::skipped)
            return verdict(AppTrustState::failed, QStringLiteral("Update skipped"), registry.cause(incident->code));
        if (incident)
            return verdict(AppTrustState::failed, QStringLiteral("Update failed"), registry.cause(incident->code));
        // With no incident, the state's failure text is cut to 88 characters.
        return verdict(AppTrustState::failed, QStringLiteral("Update failed"),
                       PosturePresenter::shortVersion(updateState.text(), 88));
    case UpdateState::Kind::quitDenied:
        // A refusal to quit maps to the skipped state, so its tone is neutral.
        return verdict(AppTrustState::skipped, QStringLiteral("Couldn't quit it"), updateState.text());
    case UpdateState::Kind::idle:
        if (auto own = selfUpdating())
            return *own;
        return settled(app, incident, mechanism, count, evidence, registry);
    case UpdateState::Kind::done:
        if (auto own = selfUpdating())
            return *own;
        // A finished update speaks for itself: the incident it may have left is not shown.
        return settled(app, std::nullopt, mechanism, count, evidence, registry);
    }
    // Reached only for a kind outside the listed enumerators.
    return settled(app, incident, mechanism, count, evidence, registry);
}

AppTrustPresentation settled(const AppRecord &app, const std::optional<AppIncident> &incident, const QString &mechanism,
                             qint64 collaborationCount, const QStringList &evidence, const RemediationRegistry &registry)
{
    auto verdict = [&](AppTrustState state, const QString &title, const QString &detail) {
        return presentation(state, title, detail, evidence, collaborationCount, mechanism);
    };
    if (app.isOutdated()) {
        // For an outdated app, a skipped incident is tested before other incidents, and both are
        // tested before the at-risk colour.
        if (incident && incident->kind == AppIncident::Kind::skipped)
            return verdict(AppTrustState::skipped, QStringLiteral("Update skipped"), registry.cause(incident->code));
        if (incident)
            return verdict(AppTrustState::failed, QStringLiteral("Update failed"), registry.cause(incident->code));
        // The record's at-risk colour is consulted only for an outdated app with no incident.
        if (app.statusColor() == AppStatusColor::atRisk)
            return verdict(AppTrustState::outdatedAtRisk, QStringLiteral("Update needs review"), versions(app));
        return verdict(AppTrustState::outdatedTrusted, QStringLiteral("Update available"), versions(app));
    }
    // The seal takes precedence over the verified path. For example, with both flags true, only
    // showsSeal is set.
    const bool seal = app.green_seal.value_or(false);
    const bool path = !seal && app.verified_path.value_or(false);
    if (seal || path) {
        // A count of 0 gives the local verdict; a count of 1 or more gives the community verdict
        // with the endpoint count.
        AppTrustPresentation result = collaborationCount < 1
            ? verdict(AppTrustState::currentLocallyVerified, QStringLiteral("Locally verified"),
                      QStringLiteral("Trust signals recorded on this Mac"))
            : verdict(AppTrustState::currentCommunityVerified, QStringLiteral("Verified with community consensus"),
                      endpoints(collaborationCount));
        result.showsSeal = seal;
        result.showsVerifiedPath = path;
        return result;
    }
    return verdict(AppTrustState::currentUnverified, QStringLiteral("Current, trust data still forming"),
                   QStringLiteral("No local verification record yet"));
}

// Lines follow a fixed order: team, checksum, domain, consensus. The placeholder line appears only
// when none of these applies.
QStringList evidenceLines(const AppRecord &app, qint64 collaborationCount)
{
    QStringList lines;
    if (hasText(app.last_team_id))
        lines << QStringLiteral("Team ID continuity recorded");
    if (hasText(app.last_sha256))
        lines << QStringLiteral("Checksum captured");
    if (hasText(app.last_cdn_domain))
        lines << QStringLiteral("Source domain: ") + PlainText::forField(*app.last_cdn_domain);
    if (collaborationCount >= 1)
        lines << QStringLiteral("Community checksum consensus: ") + QString::number(collaborationCount);
    if (lines.isEmpty())
        lines << QStringLiteral("No trust evidence recorded yet");
    return lines;
}

// Tests run in this order, and sparkle_internal also maps to SPARK. Absent or unrecognised
// mechanisms fall to TRIG.
QString mechanismLabel(const std::optional<QString> &mechanism)
{
    if (UpdateMechanism::is(mechanism, QLatin1StringView("cask")))
        return QStringLiteral("BREW");
    if (UpdateMechanism::is(mechanism, QLatin1StringView("mas")))
        return QStringLiteral("MAS");
    if (UpdateMechanism::is(mechanism, QLatin1StringView("sparkle"))
        || UpdateMechanism::is(mechanism, QLatin1StringView("sparkle_internal")))
        return QStringLiteral("SPARK");
    if (UpdateMechanism::is(mechanism, QLatin1StringView("vendor_self_update")))
        return QStringLiteral("SELF");
    return QStringLiteral("TRIG");
}

// The first present flag decides, even when it is false. For example, a self_managed value of
// false returns false whatever vendor_self_update holds.
bool updatesItselfThroughVendor(const AppRecord &app)
{
    if (app.self_managed)
        return *app.self_managed;
    if (app.vendor_self_update)
        return *app.vendor_self_update;
    return UpdateMechanism::is(app.update_mechanism, QLatin1StringView("vendor_self_update"));
}

// An absent can_trigger_self_update means the app's updater is never asked.
bool canTriggerInAppUpdate(const AppRecord &app)
{
    if (!app.can_trigger_self_update.value_or(false))
        return false;
    return updatesItselfThroughVendor(app) || app.update_mode.value_or(QStringLiteral("auto")) == QStringLiteral("self");
}

// A false vendor flag returns false from updatesItselfThroughVendor, but the mechanism test and
// the named-updater test that follow can still return true.
bool isVendorSelfManaged(const AppRecord &app)
{
    if (app.update_mode.value_or(QStringLiteral("auto")) == QStringLiteral("self"))
        return true;
    // A false flag still leaves the rules below.
    if (updatesItselfThroughVendor(app)
        || UpdateMechanism::is(app.update_mechanism, QLatin1StringView("vendor_self_update")))
        return true;
    return hasText(app.vendor_updater_name) && UpdateMechanism::isUnknown(app.update_mechanism);
}

QString vendorDisplayName(const AppRecord &app, const VendorUpdaters &vendorUpdaters)
{
    // The key is trimmed, so a name of only spaces counts as absent.
    const QString key = app.vendor_updater_name.value_or(QString()).trimmed();
    if (key.isEmpty())
        return QStringLiteral("vendor updater");
    if (const std::optional<QString> name = vendorUpdaters.displayName(key))
        return *name;
    // With no registry entry, underscores become spaces before capitalisation.
    return ModelText::capitalized(PlainText::forField(key).replace(QLatin1Char('_'), QLatin1Char(' ')));
}

} // namespace AppTrustPresenter
