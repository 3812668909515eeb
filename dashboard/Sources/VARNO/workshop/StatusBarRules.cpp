/*
 * Turns the model's library counts into the status strip's four cells: each cell has its caption,
 * value colour, tooltip, accessible name and count. Counts come from one LibraryFilters::Counts,
 * so a view can take them once and read every cell from them. The snapshot overloads hand the
 * posture chip the model's own posture, optionally with these counts laid over it.
 */
#include "workshop/StatusBarRules.h"

#include "kit/VarnoColor.h"
#include "model/AppModel.h"
#include "workshop/LibraryFilters.h"

#include <QStringList>

namespace StatusBarRules {

namespace {

const QString &verifiedSentence()
{
    // Built once, on the first call, and returned by reference, so every tooltip shares the one
    // string.
    static const QString text = QStringLiteral("Verified means VARNO has local provenance evidence for the app's update "
                                               "path (checksum and Team ID) and an independent version check completed.");
    return text;
}

const QString &atRiskSentence()
{
    static const QString text = QStringLiteral("At Risk highlights apps VARNO believes need urgent attention.");
    return text;
}

} // namespace

const QList<Cell> &cells()
{
    // This order is the strip's left-to-right order; StatusBarView keeps its widgets by position
    // in this list, so reordering it reorders the strip.
    static const QList<Cell> list{Cell::tracked, Cell::outdated, Cell::verified, Cell::atRisk};
    return list;
}

QString label(Cell cell)
{
    switch (cell) {
    case Cell::tracked:
        return QStringLiteral("TRACKED");
    case Cell::outdated:
        return QStringLiteral("OUTDATED");
    case Cell::verified:
        return QStringLiteral("VERIFIED");
    case Cell::atRisk:
        return QStringLiteral("AT RISK");
    }
    // Reached only for a value outside the four enumerators.
    return QString();
}

ColorPair valueColor(Cell cell)
{
    switch (cell) {
    case Cell::tracked:
        return VarnoColor::accent();
    case Cell::outdated:
        return VarnoColor::attention();
    case Cell::verified:
        return VarnoColor::success();
    case Cell::atRisk:
        return VarnoColor::dangerText();
    }
    return VarnoColor::textPrimary();
}

QString tooltip(const QString &label)
{
    // Matched against the exact caption text, so "Verified" or "at risk" falls through and returns
    // itself.
    if (label == QLatin1String("VERIFIED"))
        return verifiedSentence();
    if (label == QLatin1String("AT RISK"))
        return atRiskSentence();
    return label;
}

namespace {

QString wordsCapitalised(const QString &label)
{
    // Splitting on single spaces keeps empty words from doubled spaces, so the spacing survives;
    // "AT RISK" becomes "At Risk".
    QStringList words = label.split(QLatin1Char(' '));
    for (QString &word : words) {
        if (!word.isEmpty())
            word = word.left(1).toUpper() + word.mid(1).toLower();
    }
    return words.join(QLatin1Char(' '));
}

} // namespace

QString accessibleLabel(const QString &label, qsizetype value)
{
    return wordsCapitalised(label) + QStringLiteral(": ") + QString::number(value);
}

QString unknownValue()
{
    return QStringLiteral("—");
}

QString unknownAccessibleLabel(const QString &label)
{
    return wordsCapitalised(label) + QStringLiteral(": not known");
}

qsizetype count(const AppModel &model, Cell cell)
{
    // Takes fresh counts on every call; to read several cells, take counts once and use the Counts
    // overload.
    return count(LibraryFilters::counts(model), cell);
}

qsizetype count(const LibraryFilters::Counts &counts, Cell cell)
{
    switch (cell) {
    case Cell::tracked:
        return counts.all;
    case Cell::outdated:
        return counts.outdated;
    case Cell::verified:
        return counts.verified;
    case Cell::atRisk:
        return counts.atRisk;
    }
    return 0;
}

PostureSnapshot snapshot(const AppModel &model)
{
    // The model's own posture, as the menu-bar panel reads it.
    return model.postureSnapshot();
}

PostureSnapshot snapshot(const AppModel &model, const LibraryFilters::Counts &counts)
{
    // What the model says of its library, with these counts.
    PostureSnapshot s = model.postureSnapshot();
    // Only these three fields are replaced; every other field stays as the model reported it.
    s.outdatedCount = counts.outdated;
    s.atRiskCount = counts.atRisk;
    s.sensingGapCount = counts.sensingGap;
    return s;
}

} // namespace StatusBarRules
