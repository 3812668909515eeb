/*
 * Decides which library records each filter keeps and counts them, either one filter per call by
 * scanning the model or all filters together in one pass. Search text is trimmed and lowered once,
 * then looked for in each record's name or bundle id. filteredIndices() gives the matching
 * positions, and filteredApps() copies the records at those positions, so both keep library order.
 * counts(model) keeps one static answer and reuses it while the model's libraryRevision() is
 * unchanged and not zero.
 */
#include "workshop/LibraryFilters.h"

#include "model/AppModel.h"

#include <QLocale>
#include <QVarLengthArray>

#include <algorithm>

namespace LibraryFilters {

namespace {

// A filter is a mechanism filter only if it appears in AppFilters::mechanismBuckets(); count() and
// totalCount() treat those filters differently.
bool isMechanism(AppFilter filter)
{
    return AppFilters::mechanismBuckets().contains(filter);
}

template<typename Predicate>
qsizetype countIf(const AppModel &model, Predicate predicate)
{
    const QList<AppRecord> &apps = model.apps();
    return qsizetype(std::count_if(apps.cbegin(), apps.cend(), predicate));
}

} // namespace

bool contains(AppFilter filter, const AppRecord &record)
{
    // Each enum value is handled. The final return is reached only for a value outside the enum.
    switch (filter) {
    case AppFilter::all:
        return true;
    case AppFilter::outdated:
        return record.isOutdated();
    case AppFilter::atRisk:
        return record.statusColor() == AppStatusColor::atRisk;
    case AppFilter::verified:
        return record.isVerified();
    case AppFilter::unmeasured:
        return record.isUnmeasured();
    case AppFilter::brew:
    case AppFilter::mas:
    case AppFilter::sparkle:
    case AppFilter::selfManaged:
        return AppFilters::onMechanism(filter, record);
    }
    return false;
}

QString searchQuery(const QString &searchText)
{
    return QLocale().toLower(searchText.trimmed());
}

namespace {

bool matchesIn(const QLocale &locale, const AppRecord &record, const QString &query)
{
    // The query is expected already lowered by searchQuery(), so only the record's fields are
    // lowered here. For example, search text "  Foo " becomes "foo", which matches an app_name of
    // "FooBar".
    if (query.isEmpty())
        return true;
    return locale.toLower(record.app_name).contains(query) || locale.toLower(record.bundle_id).contains(query);
}

} // namespace

bool matchesQuery(const AppRecord &record, const QString &query)
{
    return matchesIn(QLocale(), record, query);
}

QList<qsizetype> filteredIndices(const QList<AppRecord> &apps, AppFilter filter, const QString &searchText)
{
    const QLocale locale;
    // This is the same query searchQuery() builds, but one locale serves every record in the loop.
    const QString query = locale.toLower(searchText.trimmed());
    QList<qsizetype> indices;
    for (qsizetype i = 0; i < apps.size(); ++i) {
        const AppRecord &record = apps.at(i);
        if (contains(filter, record) && matchesIn(locale, record, query))
            indices.append(i);
    }
    return indices;
}

QList<AppRecord> apps(const AppModel &model, AppFilter filter)
{
    QList<AppRecord> kept;
    for (const AppRecord &record : model.apps()) {
        if (contains(filter, record))
            kept.append(record);
    }
    return kept;
}

bool matchesSearch(const AppRecord &record, const QString &searchText)
{
    return matchesQuery(record, searchQuery(searchText));
}

QList<AppRecord> filteredApps(const AppModel &model, AppFilter filter, const QString &searchText)
{
    QList<AppRecord> kept;
    const QList<AppRecord> &all = model.apps();
    // Records are copied only for the positions that passed, in library order.
    for (const qsizetype index : filteredIndices(all, filter, searchText))
        kept.append(all.at(index));
    return kept;
}

qsizetype count(const AppModel &model, AppFilter filter)
{
    // For a mechanism bucket the count is its outdated apps. For example, a bucket of 5 apps with
    // 2 outdated gives count 2 and totalCount 5.
    if (isMechanism(filter))
        return countIf(model,
                       [filter](const AppRecord &r) { return AppFilters::onMechanism(filter, r) && r.isOutdated(); });
    // The all filter keeps every record, so its count is the list size without scanning.
    if (filter == AppFilter::all)
        return model.apps().size();
    return countIf(model, [filter](const AppRecord &r) { return contains(filter, r); });
}

std::optional<qsizetype> totalCount(const AppModel &model, AppFilter filter)
{
    if (!isMechanism(filter))
        return std::nullopt;
    return countIf(model, [filter](const AppRecord &r) { return AppFilters::onMechanism(filter, r); });
}

} // namespace LibraryFilters

namespace LibraryFilters {

qsizetype Counts::count(AppFilter filter) const
{
    switch (filter) {
    case AppFilter::all:
        return all;
    case AppFilter::outdated:
        return outdated;
    case AppFilter::atRisk:
        return atRisk;
    case AppFilter::verified:
        return verified;
    case AppFilter::unmeasured:
        return unmeasured;
    default:
        // Mechanism filters fall here; QHash::value() gives 0 for a filter with no entry.
        return pending.value(filter);
    }
}

std::optional<qsizetype> Counts::totalCount(AppFilter filter) const
{
    if (!isMechanism(filter))
        return std::nullopt;
    return total.value(filter);
}

namespace {

// The counts of `apps`, each record's status taken from `statusOf(i)`.
template<typename StatusOf>
Counts countsWith(const QList<AppRecord> &apps, StatusOf statusOf)
{
    // Slot m of total, pending and anyUnchecked belongs to mechanisms[m]. Up to 8 buckets fit in
    // the arrays' inline storage.
    const QList<AppFilter> &mechanisms = AppFilters::mechanismBuckets();
    const qsizetype kMechanisms = mechanisms.size();
    // Per mechanism, in the order of the buckets; into the hashes at the end.
    QVarLengthArray<qsizetype, 8> total(kMechanisms, 0);
    QVarLengthArray<qsizetype, 8> pending(kMechanisms, 0);
    QVarLengthArray<bool, 8> anyUnchecked(kMechanisms, false);
    Counts c;
    c.all = apps.size();
    for (qsizetype i = 0; i < apps.size(); ++i) {
        const AppRecord &record = apps.at(i);
        const AppRecord::StatusFacts facts = statusOf(i);
        const bool outdated = facts.outdated;
        const bool unmeasured = facts.unmeasured;
        // Each bool adds 0 or 1.
        c.outdated += outdated;
        c.atRisk += facts.color == AppStatusColor::atRisk;
        c.verified += facts.verified;
        c.unmeasured += unmeasured;
        // A record that is both unmeasured and of unknown status still adds only 1.
        c.sensingGap += unmeasured || facts.unknownStatus;
        for (qsizetype m = 0; m < kMechanisms; ++m) {
            if (!AppFilters::onMechanism(mechanisms[m], record))
                continue;
            ++total[m];
            pending[m] += outdated;
            // Once any record in the bucket is unmeasured, the flag stays true.
            anyUnchecked[m] = anyUnchecked[m] || unmeasured;
        }
    }
    for (qsizetype m = 0; m < kMechanisms; ++m) {
        c.total.insert(mechanisms[m], total[m]);
        c.pending.insert(mechanisms[m], pending[m]);
        c.anyUnchecked.insert(mechanisms[m], anyUnchecked[m]);
    }
    return c;
}

} // namespace

Counts counts(const QList<AppRecord> &apps)
{
    // Each record's facts are worked out here, once per call.
    return countsWith(apps, [&apps](qsizetype i) { return apps.at(i).statusFacts(); });
}

const Counts &counts(const AppModel &model)
{
    // The sidebar, the toolbar and the status strip each ask on every change
    // the model publishes; the library changes far more rarely. Views live
    // on the GUI thread, so one kept answer serves them all.
    struct Kept {
        quint64 revision = 0;
        Counts counts;
    };
    static Kept kept;
    // A revision of 0 recomputes on every call. The kept answer is shared by every caller, and the
    // returned reference shows later recomputations.
    if (kept.revision != model.libraryRevision() || model.libraryRevision() == 0) {
        // This list is read with facts.at(i) in step with apps(), so it must hold one entry per
        // record, in the same order.
        const QList<AppRecord::StatusFacts> &facts = model.libraryStatusFacts();
        kept.counts = countsWith(model.apps(), [&facts](qsizetype i) { return facts.at(i); });
        kept.revision = model.libraryRevision();
    }
    return kept.counts;
}

} // namespace LibraryFilters
