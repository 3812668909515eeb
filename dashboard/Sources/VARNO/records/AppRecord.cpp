/*
 * Decodes the engine's per-app JSON objects into AppRecord and derives each record's version-check
 * status and colour. The table kFieldKeys pairs every JSON key with a Field value; fromJson walks
 * the table and decodeField sends each value to the StrictJson reader that matches the member's
 * type. The enum, the table and the switch must be kept in step when a field is added. For status,
 * isExcluded, isOutdatedLegacy and derivedStatus form the fallback chain used when the engine gave
 * no status of its own. statusFacts works everything out once, and each single predicate calls it
 * afresh.
 */
#include "records/AppRecord.h"

#include "records/StrictJson.h"
#include "records/UpdateMechanism.h"
#include "records/VersionCompare.h"

namespace {

// Same rule as in the adopt flow: a present empty text counts as absent.
bool nonEmpty(const std::optional<QString> &text)
{
    return text && !text->isEmpty();
}

// Whether the text, lowercased, equals the lower-case ASCII word: without
// allocating for ASCII text; other text is lowercased in full, since some
// characters lowercase to ASCII letters (the Kelvin sign to "k").
bool lowercasedEquals(QStringView text, QLatin1StringView word)
{
    // Any code unit at or above 0x80 sends the text down the full-lowercasing path; "Latest" stays
    // on the ASCII path.
    bool ascii = true;
    for (const QChar c : text) {
        if (c.unicode() >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (!ascii)
        return text.toString().toLower() == word;
    // The size check lets texts of a different length fail before any comparison; "Latest" against
    // "latest" is 6 against 6 and compares equal ignoring case.
    return text.size() == word.size() && text.compare(word, Qt::CaseInsensitive) == 0;
}

bool lowercasedEquals(const std::optional<QString> &text, QLatin1StringView word)
{
    // An absent text becomes an empty view, which never equals the non-empty words passed here.
    return lowercasedEquals(text ? QStringView(*text) : QStringView(), word);
}

// The enumerators are spelled exactly like the JSON keys, because VARNO_FIELD stringizes the
// enumerator's name to get its key.
enum class Field {
    bundle_id,
    app_name,
    current_version,
    latest_version,
    update_mechanism,
    vendor_updater_name,
    cask_token,
    mas_id,
    cask_match_confidence,
    last_updated,
    last_sha256,
    last_cdn_domain,
    last_team_id,
    last_update_source,
    update_count,
    community_sha256_count,
    version_first_seen,
    risk_score,
    risk_tier,
    install_path,
    user_ignored,
    unmanaged_state,
    update_mode,
    self_managed,
    vendor_self_update,
    can_trigger_self_update,
    trigger_kind,
    green_seal,
    verified_path,
    last_incident_code,
    last_incident_kind,
    last_incident_at,
    latest_source,
    version_check_status,
};

struct FieldKey {
    QLatin1StringView key;
    Field field;
};

// VARNO_FIELD(app_name) expands to {"app_name", Field::app_name}, so a key and its enumerator
// cannot drift apart; the macro is undefined right after the table.
#define VARNO_FIELD(name)                     \
    FieldKey                                  \
    {                                         \
        QLatin1StringView(#name), Field::name \
    }
// The table's order is the decode order: bundle_id and app_name come first, so a record missing
// either is rejected before anything else is read.
constexpr FieldKey kFieldKeys[] = {
    VARNO_FIELD(bundle_id),
    VARNO_FIELD(app_name),
    VARNO_FIELD(current_version),
    VARNO_FIELD(latest_version),
    VARNO_FIELD(update_mechanism),
    VARNO_FIELD(vendor_updater_name),
    VARNO_FIELD(cask_token),
    VARNO_FIELD(mas_id),
    VARNO_FIELD(cask_match_confidence),
    VARNO_FIELD(last_updated),
    VARNO_FIELD(last_sha256),
    VARNO_FIELD(last_cdn_domain),
    VARNO_FIELD(last_team_id),
    VARNO_FIELD(last_update_source),
    VARNO_FIELD(update_count),
    VARNO_FIELD(community_sha256_count),
    VARNO_FIELD(version_first_seen),
    VARNO_FIELD(risk_score),
    VARNO_FIELD(risk_tier),
    VARNO_FIELD(install_path),
    VARNO_FIELD(user_ignored),
    VARNO_FIELD(unmanaged_state),
    VARNO_FIELD(update_mode),
    VARNO_FIELD(self_managed),
    VARNO_FIELD(vendor_self_update),
    VARNO_FIELD(can_trigger_self_update),
    VARNO_FIELD(trigger_kind),
    VARNO_FIELD(green_seal),
    VARNO_FIELD(verified_path),
    VARNO_FIELD(last_incident_code),
    VARNO_FIELD(last_incident_kind),
    VARNO_FIELD(last_incident_at),
    VARNO_FIELD(latest_source),
    VARNO_FIELD(version_check_status),
};
#undef VARNO_FIELD

// Returns the array by reference, so the range-for in fromJson keeps the array's fixed size.
constexpr const auto &fieldKeys()
{
    return kFieldKeys;
}

// Each case calls the reader that matches the member's type (requiredText, optionalText,
// optionalInteger or optionalBool); a false result from any reader rejects the whole record in
// fromJson.
bool decodeField(AppRecord &r, Field field, QJsonValueConstRef v)
{
    using namespace StrictJson;
    switch (field) {
    case Field::bundle_id:
        return requiredText(v, r.bundle_id);
    case Field::app_name:
        return requiredText(v, r.app_name);
    case Field::current_version:
        return optionalText(v, r.current_version);
    case Field::latest_version:
        return optionalText(v, r.latest_version);
    case Field::update_mechanism:
        return optionalText(v, r.update_mechanism);
    case Field::vendor_updater_name:
        return optionalText(v, r.vendor_updater_name);
    case Field::cask_token:
        return optionalText(v, r.cask_token);
    case Field::mas_id:
        return optionalText(v, r.mas_id);
    case Field::cask_match_confidence:
        return optionalText(v, r.cask_match_confidence);
    case Field::last_updated:
        return optionalText(v, r.last_updated);
    case Field::last_sha256:
        return optionalText(v, r.last_sha256);
    case Field::last_cdn_domain:
        return optionalText(v, r.last_cdn_domain);
    case Field::last_team_id:
        return optionalText(v, r.last_team_id);
    case Field::last_update_source:
        return optionalText(v, r.last_update_source);
    case Field::update_count:
        return optionalInteger(v, r.update_count);
    case Field::community_sha256_count:
        return optionalInteger(v, r.community_sha256_count);
    case Field::version_first_seen:
        return optionalText(v, r.version_first_seen);
    case Field::risk_score:
        return optionalInteger(v, r.risk_score);
    case Field::risk_tier:
        return optionalText(v, r.risk_tier);
    case Field::install_path:
        return optionalText(v, r.install_path);
    case Field::user_ignored:
        return optionalInteger(v, r.user_ignored);
    case Field::unmanaged_state:
        return optionalText(v, r.unmanaged_state);
    case Field::update_mode:
        return optionalText(v, r.update_mode);
    case Field::self_managed:
        return optionalBool(v, r.self_managed);
    case Field::vendor_self_update:
        return optionalBool(v, r.vendor_self_update);
    case Field::can_trigger_self_update:
        return optionalBool(v, r.can_trigger_self_update);
    case Field::trigger_kind:
        return optionalText(v, r.trigger_kind);
    case Field::green_seal:
        return optionalBool(v, r.green_seal);
    case Field::verified_path:
        return optionalBool(v, r.verified_path);
    case Field::last_incident_code:
        return optionalText(v, r.last_incident_code);
    case Field::last_incident_kind:
        return optionalText(v, r.last_incident_kind);
    case Field::last_incident_at:
        return optionalText(v, r.last_incident_at);
    case Field::latest_source:
        return optionalText(v, r.latest_source);
    case Field::version_check_status:
        return optionalText(v, r.version_check_status);
    }
    return false;
}

} // namespace

std::optional<AppRecord> AppRecord::fromJson(const QJsonObject &object)
{
    // One lookup per known key (the object's keys are kept sorted, so each
    // lookup is a binary search without allocating, and the value is read in
    // place); unknown keys are ignored.
    AppRecord record;
    const auto end = object.constEnd();
    // Keys the table does not list are never looked at, and fields whose keys are missing keep
    // their nullopt defaults.
    for (const auto &[key, field] : fieldKeys()) {
        const auto found = object.constFind(key);
        if (found == end) {
            // Only the two identity fields are required; any other missing key just leaves that
            // field absent.
            if (field == Field::bundle_id || field == Field::app_name)
                return std::nullopt;
            continue;
        }
        // One wrong-typed value rejects the whole record, not just that field.
        if (!decodeField(record, field, *found))
            return std::nullopt;
    }
    return record;
}

std::optional<QList<AppRecord>> AppRecord::listFromJson(const QJsonArray &array)
{
    // fromJson is applied to each element; one failing element makes the whole list nothing.
    return StrictJson::decodeArray<AppRecord>(array, &AppRecord::fromJson);
}

bool AppRecord::isExcluded() const
{
    // Any non-zero value excludes, negatives included; update_mode must be exactly "ignore", case
    // included.
    if (user_ignored && *user_ignored != 0)
        return true;
    return update_mode && *update_mode == QLatin1String("ignore");
}

bool AppRecord::isOutdatedLegacy() const
{
    // Without both a current and a latest version there is nothing to compare, so the record is
    // not outdated.
    if (!nonEmpty(current_version) || !nonEmpty(latest_version))
        return false;
    // "latest" and "unknown" in any letter case are placeholders rather than versions, so they are
    // never compared.
    if (lowercasedEquals(latest_version, QLatin1StringView("latest"))
        || lowercasedEquals(latest_version, QLatin1StringView("unknown")))
        return false;
    // Only a strictly ascending order counts; an equal or newer current version is not outdated.
    return VersionCompare::compare(*current_version, *latest_version) == ComparisonResult::orderedAscending;
}

bool AppRecord::isLegacySelfManagedBucket() const
{
    return UpdateMechanism::is(update_mechanism, QLatin1StringView("vendor_self_update"))
        || UpdateMechanism::is(update_mechanism, QLatin1StringView("sparkle_internal"));
}

QLatin1StringView AppRecord::derivedStatus() const
{
    // Rule order matters: exclusion beats everything, and outdated is tested before current.
    if (isExcluded())
        return QLatin1StringView("excluded");
    if (isOutdatedLegacy())
        return QLatin1StringView("outdated");
    // Any non-empty latest_version that is not outdated means current, placeholders included:
    // latest "unknown" with current "2.0" fails the outdated rule and lands here.
    if (nonEmpty(latest_version))
        return QLatin1StringView("current");
    // A present flag decides this step on its own; when it is false, the bucket and "mas" checks
    // below can still give unmeasured.
    if (self_managed) {
        if (*self_managed)
            return QLatin1StringView("unmeasured");
    } else if (vendor_self_update) {
        if (*vendor_self_update)
            return QLatin1StringView("unmeasured");
    } else if (UpdateMechanism::is(update_mechanism, QLatin1StringView("vendor_self_update"))) {
        return QLatin1StringView("unmeasured");
    }
    if (isLegacySelfManagedBucket())
        return QLatin1StringView("unmeasured");
    if (UpdateMechanism::is(update_mechanism, QLatin1StringView("mas")))
        return QLatin1StringView("unmeasured");
    // No version source and no self-updating or App Store sign.
    return QLatin1StringView("unknown");
}

QString AppRecord::versionCheckStatus() const
{
    // A non-empty engine status wins even for an excluded record, whereas statusFacts reports
    // excluded records through their colour alone.
    if (nonEmpty(version_check_status))
        return version_check_status->toLower();
    return QString(derivedStatus());
}

AppRecord::StatusFacts AppRecord::statusFacts() const
{
    StatusFacts facts;
    // An excluded record keeps all four status flags false.
    const bool excluded = isExcluded();
    if (!excluded) {
        // The effective status, read once: the engine's own when it gave a
        // non-empty one, else the one the other fields give.
        const bool engineStatus = nonEmpty(version_check_status);
        // derivedStatus runs only when the engine gave no status, so the status is worked out at
        // most once.
        const QLatin1StringView derived = engineStatus ? QLatin1StringView() : derivedStatus();
        const auto statusIs = [&](QLatin1StringView word) {
            // The engine's word is compared ignoring case, so "OUTDATED" sets outdated.
            return engineStatus ? lowercasedEquals(version_check_status, word) : derived == word;
        };
        facts.outdated = statusIs(QLatin1StringView("outdated"));
        facts.unmeasured = statusIs(QLatin1StringView("unmeasured"));
        facts.unknownStatus = statusIs(QLatin1StringView("unknown"));
        // Only the engine's own status can be "catalog_stale"; derivedStatus never yields it.
        facts.catalogStale = statusIs(QLatin1StringView("catalog_stale"));
    }
    // Because an excluded record's flags stay false, it still counts as verified when both
    // last_sha256 and last_team_id are non-empty.
    facts.verified = !(facts.unmeasured || facts.unknownStatus || facts.outdated || facts.catalogStale)
        && nonEmpty(last_sha256) && nonEmpty(last_team_id);
    // The colour follows a priority order: excluded, then a high or critical risk tier in any
    // case, then outdated, unchecked and catalog stale. An engine status outside the four words,
    // such as "current", keeps the default colour.
    if (excluded)
        facts.color = AppStatusColor::muted;
    else if (lowercasedEquals(risk_tier, QLatin1StringView("high"))
             || lowercasedEquals(risk_tier, QLatin1StringView("critical")))
        facts.color = AppStatusColor::atRisk;
    else if (facts.outdated)
        facts.color = AppStatusColor::outdated;
    else if (facts.unmeasured || facts.unknownStatus)
        facts.color = AppStatusColor::unchecked;
    else if (facts.catalogStale)
        facts.color = AppStatusColor::muted;
    return facts;
}

bool AppRecord::isOutdated() const
{
    // Each predicate recomputes the full set of facts; code that asks several of them for one
    // record should call statusFacts once instead.
    return statusFacts().outdated;
}

bool AppRecord::isUnmeasured() const
{
    return statusFacts().unmeasured;
}

bool AppRecord::isUnknownStatus() const
{
    return statusFacts().unknownStatus;
}

bool AppRecord::isCatalogStale() const
{
    return statusFacts().catalogStale;
}

bool AppRecord::isVerified() const
{
    return statusFacts().verified;
}

AppStatusColor AppRecord::statusColor() const
{
    return statusFacts().color;
}
