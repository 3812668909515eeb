#pragma once

#include "TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <functional>

// What the checks that read the sources need of a source file's text.
namespace SourceText {

// A source's comments, string literals and character literals, in order.
inline QRegularExpressionMatchIterator commentsAndLiterals(const QString &source)
{
    static const QRegularExpression parts(QStringLiteral(
                                              "/\\*.*?\\*/|//[^\\n]*|\"(?:\\\\.|[^\"\\\\\\n])*\"|'(?:\\\\.|[^'\\\\\\n])'"),
                                          QRegularExpression::DotMatchesEverythingOption);
    return parts.globalMatch(source);
}

// The text with every comment made a blank and every string or character
// literal emptied, so that a check reads only code.
inline QString withoutCommentsAndStrings(const QString &source)
{
    QString text;
    qsizetype from = 0;
    QRegularExpressionMatchIterator it = commentsAndLiterals(source);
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

// Each string literal of a source (its quotes and escapes as written) and
// the line it starts on.
struct StringLiteral {
    QString text;
    qsizetype line = 0;
};

inline QList<StringLiteral> stringLiterals(const QString &source)
{
    QList<StringLiteral> literals;
    for (QRegularExpressionMatchIterator it = commentsAndLiterals(source); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        if (match.captured().startsWith(QLatin1Char('"')))
            literals.append({match.captured(), source.left(match.capturedStart()).count(QLatin1Char('\n')) + 1});
    }
    return literals;
}

// The folders of the app's sources, one row each of a check over them.
inline QStringList sourceFolders()
{
    const QDir root(VarnoTest::sourcePath(QStringLiteral("dashboard/Sources/VARNO")));
    return root.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
}

// What a check over one source folder found: how many files it read, and each
// fault that `faultsOf` names in one file's text, as "<path>: <fault>" with the
// path relative to the folder.
struct FolderFaults {
    int files = 0;
    QStringList faults;
};

// The same over a folder named from the project's root ("dashboard/Tests").
inline FolderFaults faultsUnder(const QString &folder,
                                const std::function<QStringList(const QString &path, const QString &source)> &faultsOf)
{
    const QDir dir(VarnoTest::sourcePath(folder));
    QDirIterator it(dir.path(), {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                    QDirIterator::Subdirectories);
    FolderFaults found;
    while (it.hasNext()) {
        const QString path = it.next();
        ++found.files;
        const QString source = QString::fromUtf8(VarnoTest::readFile(path));
        for (const QString &fault : faultsOf(path, source))
            found.faults << dir.relativeFilePath(path) + QStringLiteral(": ") + fault;
    }
    return found;
}

inline FolderFaults faultsInFolder(const QString &folder,
                                   const std::function<QStringList(const QString &path, const QString &source)> &faultsOf)
{
    return faultsUnder(QStringLiteral("dashboard/Sources/VARNO/") + folder, faultsOf);
}

// Every folder of sources, named from the project's root: the app's own
// folders, then the tests, the benchmarks and the fuzz targets.
inline QStringList everySourceFolder()
{
    QStringList folders;
    for (const QString &folder : sourceFolders())
        folders << QStringLiteral("dashboard/Sources/VARNO/") + folder;
    folders << QStringLiteral("dashboard/Tests") << QStringLiteral("dashboard/Benchmarks")
            << QStringLiteral("dashboard/Fuzz");
    return folders;
}

} // namespace SourceText
