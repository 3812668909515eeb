/*
 * Condenses a PostureSnapshot into the status lines of the menu bar, the status strip and the
 * Diagnostics sheet, each a title with a PostureTone, and gives each tone its word, symbol and
 * accessible label. Each builder tests its cases in a fixed order and the first that holds
 * decides: an unreadable library, then an error, then a scan never run, then the counts. Recency
 * texts count whole minutes from the snapshot's `now`, and shortVersion shortens version texts by
 * user-perceived characters so no cut splits one.
 */
#include "model/PosturePresenter.h"

#include "platform/PlainText.h"

#include <QTextBoundaryFinder>

#include <cmath>

namespace {

// Whole minutes from date to now, truncated toward zero (negative for a date
// in the future).
qint64 minutesSince(const QDateTime &date, const QDateTime &now)
{
    // Integer division truncates toward zero: 90 seconds gives 1, while 59 seconds, or a date 30
    // seconds ahead, gives 0 and so reads "just now".
    return date.msecsTo(now) / 60000;
}

// Offsets of the user-perceived characters' boundaries, 0 and size() included.
QList<qsizetype> graphemeBoundaries(const QString &text)
{
    QList<qsizetype> boundaries;
    boundaries.append(0);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    // toNextBoundary returns -1 once no boundary is left, ending the loop; the check below makes
    // sure the list closes with size().
    for (qsizetype next = finder.toNextBoundary(); next > 0; next = finder.toNextBoundary())
        boundaries.append(next);
    if (boundaries.last() != text.size())
        boundaries.append(text.size());
    return boundaries;
}

const QString kJustNowSentence = QStringLiteral("Brusk app check: just now");

} // namespace

namespace PosturePresenter {

Tone tone(PostureTone posture)
{
    switch (posture) {
    case PostureTone::green:
        return Tone::good;
    case PostureTone::orange:
        return Tone::caution;
    case PostureTone::red:
        return Tone::risk;
    case PostureTone::neutral:
        break;
    }
    return Tone::neutral;
}

PosturePresentation menuBar(const PostureSnapshot &model)
{
    // A library that could not be read is not known to be at risk: its
    // state is not known, as the counts beside it say.
    if (model.libraryReadFailed)
        return {QStringLiteral("status needs attention"), std::nullopt, PostureTone::neutral};
    // The read failure is tested before the error, so a model with both shows the neutral tone,
    // not red.
    if (model.error)
        return {QStringLiteral("status needs attention"), std::nullopt, PostureTone::red};
    if (!model.hasEverScanned)
        return {QStringLiteral("not scanned yet"), std::nullopt, PostureTone::neutral};
    // The menu bar has no at-risk case: any outdated app gives orange with the scan recency as
    // title, or "not scanned yet" when no date is stored.
    if (model.outdatedCount > 0)
        return {scanRecency(model.lastScanDate, QStringLiteral("not scanned yet"), model.now), std::nullopt,
                PostureTone::orange};
    // With nothing outdated, apps not fully checked keep the tone neutral instead of green, e.g. 3
    // gives "3 not fully checked".
    if (model.sensingGapCount > 0)
        return {QString::number(model.sensingGapCount) + QStringLiteral(" not fully checked"), std::nullopt,
                PostureTone::neutral};
    return {scanRecency(model.lastScanDate, QStringLiteral("status unknown"), model.now), std::nullopt,
            PostureTone::green};
}

PosturePresentation statusBar(const PostureSnapshot &model)
{
    // A library that could not be read is not known to be at risk: its
    // state is not known, as the counts beside it say.
    if (model.libraryReadFailed)
        return {QStringLiteral("Brusk needs inspection."), std::nullopt, PostureTone::neutral};
    if (model.error)
        return {QStringLiteral("Brusk needs inspection."), std::nullopt, PostureTone::red};
    if (!model.hasEverScanned)
        return {QStringLiteral("Brusk app check: not yet run"), std::nullopt, PostureTone::neutral};
    // At risk is tested before outdated, so a library with both is red; the two cases share the
    // scan sentence and differ only in tone.
    if (model.atRiskCount > 0)
        return {scanSentence(model.lastScanDate, kJustNowSentence, model.now), std::nullopt, PostureTone::red};
    if (model.outdatedCount > 0)
        return {scanSentence(model.lastScanDate, kJustNowSentence, model.now), std::nullopt, PostureTone::orange};
    if (model.sensingGapCount > 0)
        return {QString::number(model.sensingGapCount) + QStringLiteral(" not fully checked."), std::nullopt,
                PostureTone::neutral};
    return {scanSentence(model.lastScanDate, QStringLiteral("Scan status unknown."), model.now), std::nullopt,
            PostureTone::green};
}

PosturePresentation diagnostics(const PostureSnapshot &model, const QString &healthReport, const QString &repairResult)
{
    return diagnostics(model, healthReportShowsFailure(healthReport), repairResult);
}

bool healthReportShowsFailure(const QString &report)
{
    // A count of none ("0 failures", "0 failed checks") is a clean result.
    static const QRegularExpression noneFailed(QStringLiteral("(?<![0-9.])0\\s+fail[a-z]*"));
    // Lowering first lets the pattern and the final test catch "FAIL" and "Failed" alike. The
    // look-behind stops the 0 in "10 failures" or "1.0 fail" from counting as none, so those stay
    // and report a problem, while "0 failures" is removed.
    QString text = report.toLower();
    text.remove(noneFailed);
    return text.contains(QStringLiteral("fail"));
}

bool healthCheckFailed(const QString &report, bool ranCleanly)
{
    return !ranCleanly || healthReportShowsFailure(report);
}

PosturePresentation diagnostics(const PostureSnapshot &model, bool healthFailed, const QString &repairResult)
{
    // Cases run from the most serious: a visible error or unreadable library, a failed repair, a
    // failed health check, then a past scan; only a model that never scanned reaches the neutral
    // result.
    if (model.error || model.libraryReadFailed)
        return {QStringLiteral("Diagnostics confirm a visible failure"),
                QStringLiteral("The UI already sees an error; use the actions below to gather and repair evidence."),
                PostureTone::red};
    // A repair result containing "failed" in any letter case counts as a failed repair.
    if (!repairResult.isEmpty() && repairResult.toLower().contains(QStringLiteral("failed")))
        return {QStringLiteral("Repair attempt failed"),
                QStringLiteral("The bundled CLI could not be repaired automatically. The raw output below is the next "
                               "debugging step."),
                PostureTone::red};
    if (healthFailed)
        return {QStringLiteral("Health check found issues"),
                QStringLiteral("One or more local checks reported a problem. Review the report before trusting the "
                               "current library state."),
                PostureTone::orange};
    if (model.hasEverScanned)
        return {QStringLiteral("Diagnostics available"),
                QStringLiteral("This panel is the machine-level truth source when the interface and engine disagree."),
                PostureTone::green};
    return {QStringLiteral("No trusted baseline yet"),
            QStringLiteral("VARNO has not completed a trusted scan on this machine yet."), PostureTone::neutral};
}

const QRegularExpression &displayVersionPattern()
{
    // \s is Unicode white space, as in the rest of the app's text handling.
    static const QRegularExpression
        pattern(QStringLiteral(
                    "(?:,.*|\\+[0-9a-fA-F]{6,}|\\s*\\([0-9a-fA-F\\s]{6,}\\)|\\s*\\[[0-9a-fA-F]{6,}\\]|-g[0-9a-fA-F]{6,})$"),
                QRegularExpression::UseUnicodePropertiesOption);
    return pattern;
}

QString shortVersion(const std::optional<QString> &text, int limit)
{
    if (!text || text->isEmpty())
        return QStringLiteral("?");
    QString version = PlainText::forField(*text);
    // One suffix match anchored at the end is removed: "1.2.3,456" becomes "1.2.3" and
    // "2.0+abcdef12" becomes "2.0".
    const QRegularExpressionMatch match = displayVersionPattern().match(version);
    if (match.hasMatch())
        version.remove(match.capturedStart(), match.capturedLength());
    version = PlainText::trimBlanks(version);

    const QList<qsizetype> boundaries = graphemeBoundaries(version);
    const qsizetype count = boundaries.size() - 1;
    // Length is counted in graphemes, and the cuts below fall on their boundaries, so no surrogate
    // pair or combining sequence is split.
    if (count <= limit)
        return version;
    // Limits above 9 and 11 keep about half on each side; smaller ones keep 4 and 4. For limit 12
    // and 20 characters, head is 5 and tail 4, giving 5 + "…" + 4 = 10 characters.
    const int half = limit / 2;
    const qsizetype head = std::min<qsizetype>(limit > 9 ? half - 1 : 4, count);
    const qsizetype tail = std::min<qsizetype>(limit > 11 ? half - 2 : 4, count);
    return version.left(boundaries.at(head)) + QStringLiteral("…") + version.mid(boundaries.at(count - tail));
}

QString scanRecency(const std::optional<QDateTime> &date, const QString &unknown, const QDateTime &now)
{
    if (!date)
        return unknown;
    const qint64 minutes = minutesSince(*date, now);
    if (minutes < 1)
        return QStringLiteral("just now");
    return QString::number(minutes) + QStringLiteral("m ago");
}

QString scanSentence(const std::optional<QDateTime> &date, const QString &unknown, const QDateTime &now)
{
    if (!date)
        return unknown;
    const qint64 minutes = minutesSince(*date, now);
    if (minutes < 1)
        return kJustNowSentence;
    // Past 59 minutes the hours are truncated: 125 minutes reads "2h ago".
    if (minutes > 59)
        return QStringLiteral("Brusk app check: ") + QString::number(minutes / 60) + QStringLiteral("h ago");
    return QStringLiteral("Brusk app check: ") + QString::number(minutes) + QStringLiteral("m ago");
}

QString toneWord(PostureTone tone)
{
    switch (tone) {
    case PostureTone::green:
        return QStringLiteral("Healthy");
    case PostureTone::orange:
        return QStringLiteral("Attention needed");
    case PostureTone::red:
        return QStringLiteral("At risk");
    case PostureTone::neutral:
        break;
    }
    return QStringLiteral("Status unknown");
}

QString toneSymbol(PostureTone tone)
{
    switch (tone) {
    case PostureTone::green:
        return QStringLiteral("checkmark.seal.fill");
    case PostureTone::orange:
        return QStringLiteral("exclamationmark.triangle.fill");
    case PostureTone::red:
        return QStringLiteral("exclamationmark.octagon.fill");
    case PostureTone::neutral:
        break;
    }
    return QStringLiteral("questionmark.circle");
}

QString accessibleLabel(const PosturePresentation &posture)
{
    // E.g. the red title "Brusk needs inspection." is heard as "At risk. Brusk needs inspection."
    return toneWord(posture.tone) + QStringLiteral(". ") + posture.title;
}

} // namespace PosturePresenter
