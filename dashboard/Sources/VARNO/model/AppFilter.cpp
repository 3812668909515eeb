/*
 * Maps each library filter to its title through one nine-row table, which title, fromTitle and
 * allCases all read, so the table's order is the order of allCases. Titles serve as identity both
 * ways and as the hash. The menu and mechanism buckets are fixed lists of their own, and
 * onMechanism tests a record against one mechanism bucket.
 */
#include "model/AppFilter.h"

#include "model/AppModel.h"
#include "records/AppRecord.h"
#include "records/UpdateMechanism.h"

#include <QHashFunctions>

#include <array>

namespace {

struct FilterTitle {
    AppFilter filter;
    const char16_t *title;
};

// The rows run in declaration order. A filter without a row would get an empty title from title()
// and could not be found by fromTitle.
constexpr std::array<FilterTitle, 9> kTitles{{
    {AppFilter::all, u"All Apps"},
    {AppFilter::outdated, u"Outdated"},
    {AppFilter::atRisk, u"At Risk"},
    {AppFilter::verified, u"Verified"},
    {AppFilter::unmeasured, u"Not checked"},
    {AppFilter::brew, u"Homebrew"},
    {AppFilter::mas, u"App Store"},
    {AppFilter::sparkle, u"Sparkle"},
    {AppFilter::selfManaged, u"Self-managed"},
}};

} // namespace

namespace AppFilters {

QString title(AppFilter filter)
{
    for (const FilterTitle &entry : kTitles) {
        if (entry.filter == filter)
            return QString::fromUtf16(entry.title);
    }
    return QString();
}

std::optional<AppFilter> fromTitle(const QString &title)
{
    for (const FilterTitle &entry : kTitles) {
        // The match is exact and case-sensitive; "outdated" finds nothing, and nothing is trimmed.
        if (title == QStringView(entry.title))
            return entry.filter;
    }
    return std::nullopt;
}

const QList<AppFilter> &allCases()
{
    // Built once, on the first call; the language makes this initialisation happen only once even
    // across threads.
    static const QList<AppFilter> cases = [] {
        QList<AppFilter> list;
        for (const FilterTitle &entry : kTitles)
            list.append(entry.filter);
        return list;
    }();
    return cases;
}

const QList<AppFilter> &menuBuckets()
{
    static const QList<AppFilter> buckets{AppFilter::all, AppFilter::outdated, AppFilter::atRisk, AppFilter::unmeasured,
                                          AppFilter::verified};
    return buckets;
}

const QList<AppFilter> &mechanismBuckets()
{
    static const QList<AppFilter> buckets{AppFilter::brew, AppFilter::mas, AppFilter::sparkle, AppFilter::selfManaged};
    return buckets;
}

// Homebrew matches the mechanism word "cask". Self-managed is decided by AppModel rather than by a
// mechanism word, and every non-mechanism filter gives false.
bool onMechanism(AppFilter filter, const AppRecord &record)
{
    switch (filter) {
    case AppFilter::brew:
        return UpdateMechanism::is(record.update_mechanism, QLatin1StringView("cask"));
    case AppFilter::mas:
        return UpdateMechanism::is(record.update_mechanism, QLatin1StringView("mas"));
    case AppFilter::sparkle:
        return UpdateMechanism::is(record.update_mechanism, QLatin1StringView("sparkle"));
    case AppFilter::selfManaged:
        return AppModel::isSelfManaged(record);
    default:
        return false;
    }
}

} // namespace AppFilters

// Hashing goes through title(), so each call searches the table and builds a string; equal filters
// get equal titles and therefore equal hashes.
size_t qHash(AppFilter filter, size_t seed) noexcept
{
    return qHash(AppFilters::title(filter), seed);
}
