#pragma once

#include <QRegularExpression>
#include <QString>

// What the checks that read the sources need of a source file's text.
namespace SourceText {

// The text with every comment made a blank and every string or character
// literal emptied, so that a check reads only code.
inline QString withoutCommentsAndStrings(const QString &source)
{
    static const QRegularExpression parts(QStringLiteral(
                                              "/\\*.*?\\*/|//[^\\n]*|\"(?:\\\\.|[^\"\\\\\\n])*\"|'(?:\\\\.|[^'\\\\\\n])'"),
                                          QRegularExpression::DotMatchesEverythingOption);
    QString text;
    qsizetype from = 0;
    QRegularExpressionMatchIterator it = parts.globalMatch(source);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        text += source.mid(from, match.capturedStart() - from);
        const QChar first = match.captured().at(0);
        text += first == QLatin1Char('"') ? QStringLiteral("\"\"")
            : first == QLatin1Char('\'')  ? QStringLiteral("' '")
                                          : QStringLiteral(" ");
        from = match.capturedEnd();
    }
    text += source.mid(from);
    return text;
}

} // namespace SourceText
