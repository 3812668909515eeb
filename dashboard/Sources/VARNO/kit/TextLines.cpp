#include "kit/TextLines.h"

#include <QFontMetricsF>
#include <QTextLayout>

#include <algorithm>

namespace TextLines {

QStringList wrapped(const QString &text, const QFont &font, int maxLines, int width)
{
    QStringList lines;
    const QFontMetricsF metrics(font);
    const int available = std::max(1, width);
    QString whole = text;
    whole.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    const QStringList paragraphs = whole.split(QLatin1Char('\n'));
    bool truncated = false;
    for (qsizetype p = 0; p < paragraphs.size() && !truncated; ++p) {
        const QString &paragraph = paragraphs.at(p);
        QTextLayout layout(paragraph, font);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        for (;;) {
            QTextLine line = layout.createLine();
            if (!line.isValid())
                break;
            line.setLineWidth(available);
            if (maxLines > 0 && lines.size() == maxLines - 1) {
                // The last line allowed: the rest of the paragraph, elided
                // when it does not fit or when more paragraphs follow.
                const QString rest = paragraph.mid(line.textStart());
                QString shown = metrics.elidedText(rest, Qt::ElideRight, available);
                if (p + 1 < paragraphs.size() && shown == rest)
                    shown = metrics.elidedText(rest + QStringLiteral("…"), Qt::ElideRight, available);
                lines.append(shown);
                truncated = true;
                break;
            }
            lines.append(paragraph.mid(line.textStart(), line.textLength()).trimmed());
        }
        layout.endLayout();
        if (paragraph.isEmpty() && !truncated && lines.isEmpty())
            lines.append(QString());
    }
    if (lines.isEmpty())
        lines.append(QString());
    return lines;
}

} // namespace TextLines
