#pragma once

#include "records/AppRecord.h"
#include "sheets/UpdateFlowView.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <algorithm>
#include <utility>

// The whole lists the update-run sheet makes app by app from its rules
// (UpdateFlowView::sectionOf() and stateSortRank()), worked out afresh over a
// library: what the tests hold the sheet's rows to.
namespace UpdateRunOracle {

// The apps taking part: the library's first record of each bundle id whose
// section is the main list, in library order (ids of the map without a
// record give none).
inline QList<AppRecord> activeApps(const QList<AppRecord> &apps, const QHash<QString, UpdateState> &updateProgress)
{
    QList<AppRecord> active;
    QSet<QString> seen;
    for (const AppRecord &app : apps) {
        if (seen.contains(app.bundle_id))
            continue;
        seen.insert(app.bundle_id);
        if (UpdateFlowView::sectionOf(app, updateProgress, false) == UpdateFlowView::Section::main)
            active.append(app);
    }
    return active;
}

// The active apps stably sorted by rank.
inline QList<AppRecord> displayOrder(const QList<AppRecord> &activeApps, const QHash<QString, UpdateState> &updateProgress)
{
    QList<std::pair<int, AppRecord>> keyed;
    keyed.reserve(activeApps.size());
    for (const AppRecord &app : activeApps)
        keyed.append({UpdateFlowView::stateSortRank(UpdateState::of(updateProgress, app.bundle_id)), app});
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    QList<AppRecord> ordered;
    ordered.reserve(keyed.size());
    for (const auto &[rank, app] : std::as_const(keyed))
        ordered.append(app);
    return ordered;
}

// The waiting apps whose bundle id has no row among queueApps, in waiting's
// order, one per bundle id (its first record).
inline QList<AppRecord> waitingSectionApps(const QList<AppRecord> &waiting, const QList<AppRecord> &queueApps)
{
    QSet<QString> queued;
    for (const AppRecord &app : queueApps)
        queued.insert(app.bundle_id);
    QList<AppRecord> left;
    for (const AppRecord &app : waiting) {
        if (queued.contains(app.bundle_id))
            continue;
        queued.insert(app.bundle_id); // one row per bundle id
        left.append(app);
    }
    return left;
}

} // namespace UpdateRunOracle
