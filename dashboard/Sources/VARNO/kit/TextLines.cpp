#include "kit/TextLines.h"

#include <QFontMetricsF>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace {

bool isBlank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

qsizetype skipBlanks(const QString &text, qsizetype from)
{
    while (from < text.size() && isBlank(text.at(from)))
        ++from;
    return from;
}

qsizetype wordEnd(const QString &text, qsizetype from)
{
    while (from < text.size() && !isBlank(text.at(from)))
        ++from;
    return from;
}

// How much of `word` (whole characters, at least one) fits `width`.
qsizetype fittingStart(const QFontMetricsF &metrics, const QString &word, qreal width)
{
    QList<qsizetype> ends;
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, word);
    while (graphemes.toNextBoundary() > 0)
        ends.append(graphemes.position());
    if (ends.isEmpty())
        return word.size();
    // The advance of a start grows with its length: the longest that fits.
    const auto fits = [&](qsizetype end) { return metrics.horizontalAdvance(word.left(end)) <= width; };
    const auto past = std::partition_point(ends.cbegin(), ends.cend(), fits);
    return past == ends.cbegin() ? ends.first() : *(past - 1);
}

} // namespace

namespace TextLines {

QStringList wrapped(const QString &text, const QFont &font, int maxLines, int width)
{
    QStringList lines;
    const QFontMetricsF metrics(font);
    const bool noRoom = width < 1;
    const qreal available = std::max(1, width);
    const auto fits = [&](const QString &line) { return !noRoom && metrics.horizontalAdvance(line) <= available; };
    QString whole = text;
    whole.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    const QStringList paragraphs = whole.split(QLatin1Char('\n'));
    for (qsizetype p = 0; p < paragraphs.size(); ++p) {
        const QString &paragraph = paragraphs.at(p);
        qsizetype start = skipBlanks(paragraph, 0);
        do {
            if (maxLines > 0 && lines.size() == maxLines - 1) {
                // The last line allowed: the rest of the paragraph, elided
                // when it does not fit or when more of the text follows.
                const QString rest = paragraph.mid(start);
                QString shown = metrics.elidedText(rest, Qt::ElideRight, available);
                if (p + 1 < paragraphs.size() && shown == rest)
                    shown = metrics.elidedText(rest + QStringLiteral("…"), Qt::ElideRight, available);
                lines.append(shown);
                return lines;
            }
            // As many whole words as fit; a first word wider than the line
            // breaks where the line ends.
            qsizetype end = start;
            for (qsizetype next = start; next < paragraph.size();) {
                const qsizetype after = wordEnd(paragraph, next);
                const QString line = paragraph.mid(start, after - start);
                if (end == start) {
                    if (noRoom || fits(line)) {
                        end = after;
                    } else {
                        end = start + fittingStart(metrics, line, available);
                        break;
                    }
                } else if (fits(line)) {
                    end = after;
                } else {
                    break;
                }
                next = skipBlanks(paragraph, after);
            }
            lines.append(paragraph.mid(start, end - start));
            start = skipBlanks(paragraph, end);
        } while (start < paragraph.size());
    }
    return lines;
}

} // namespace TextLines
