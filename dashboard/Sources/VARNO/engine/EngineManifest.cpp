/*
 * Checks an install folder against the bundle's cli-manifest.json. parse() turns the manifest's
 * "files" object into path and SHA-256 entries and rejects any path that could leave the folder.
 * verify() reads each listed file and compares its digest, stopping at the first failure. Every
 * failure, from a missing manifest to a wrong digest, is thrown as a CLIBootstrapError
 * hashMismatch, with "(manifest)" as the file when the manifest itself is at fault. Files in the
 * folder that the manifest does not list are not looked at.
 */
#include "engine/EngineManifest.h"

#include "base/RegularFile.h"
#include "engine/CLIBootstrapError.h"
#include "platform/MainBundle.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

namespace EngineManifest {

std::optional<QString> bundledManifestPath()
{
    return MainBundle::urlForResource(QStringLiteral("cli-manifest"), QStringLiteral("json"));
}

QString sha256Hex(const QByteArray &bytes)
{
    // Lower-case hex of the 32-byte digest, 64 characters.
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

namespace {

// Its parentheses let errorDescription() show it without adding another pair.
const QString manifestFile = QStringLiteral("(manifest)");

// A path relative to the install folder that names something inside it.
bool isInsidePath(const QString &path)
{
    // For example, "bin/varno" passes, but "/etc/x", "a//b", "a/./b", "../x" and "a/" fail; the
    // trailing slash in "a/" leaves an empty last part.
    if (path.isEmpty() || path.startsWith(QLatin1Char('/')) || path.contains(QChar(u'\0')))
        return false;
    for (const QStringView part : QStringView(path).split(QLatin1Char('/'))) {
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return false;
    }
    return true;
}

} // namespace

// A "files" object with no members yields an empty list, and verify() then has nothing to check.
QList<Entry> parse(const QByteArray &bytes)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    // The actual value is empty because there is no digest to report.
    if (parseError.error != QJsonParseError::NoError)
        throw CLIBootstrapError::hashMismatch(manifestFile, QStringLiteral("(parseable manifest)"), QString());

    const auto invalidFiles = [&] {
        return CLIBootstrapError::hashMismatch(manifestFile, QStringLiteral("(valid files entry)"), QString());
    };
    // The top level must be a JSON object with at least one key.
    if (!document.isObject() || document.object().isEmpty())
        throw invalidFiles();
    const QJsonValue filesValue = document.object().value(QLatin1String("files"));
    if (!filesValue.isObject())
        throw invalidFiles();
    const QJsonObject files = filesValue.toObject();
    QList<Entry> entries;
    entries.reserve(files.size());
    for (auto it = files.constBegin(); it != files.constEnd(); ++it) {
        // A single non-string hash or escaping path rejects the whole manifest, so no entry is
        // checked from a manifest that is only partly valid.
        if (!it.value().isString() || !isInsidePath(it.key()))
            throw invalidFiles();
        entries.append(Entry{it.key(), it.value().toString()});
    }
    return entries;
}

void verify(const std::optional<QString> &manifestPath, const QString &installDir)
{
    // A build without a manifest cannot vouch for its engine: that is a
    // failed check, not a skipped one.
    if (!manifestPath || !QFileInfo::exists(*manifestPath))
        throw CLIBootstrapError::hashMismatch(manifestFile, QStringLiteral("(parseable manifest)"),
                                              QStringLiteral("(missing)"));

    QFile manifest(*manifestPath);
    if (!manifest.open(QIODevice::ReadOnly))
        throw CLIBootstrapError::hashMismatch(manifestFile, QStringLiteral("(parseable manifest)"), QString());
    // Parse failures propagate from here unchanged.
    const QList<Entry> entries = parse(manifest.readAll());

    const QDir root(installDir);
    for (const Entry &entry : entries) {
        const QString &relative = entry.path;
        const QString &expected = entry.sha256;
        const QString path = root.filePath(relative);
        const QFileInfo info(path);
        // A missing file reports "(missing)" as its actual digest.
        if (!info.exists())
            throw CLIBootstrapError::hashMismatch(relative, expected, QStringLiteral("(missing)"));
        // Only a regular file is read: a FIFO there would block the check
        // for good, a link could lead anywhere.
        QFile file;
        if (!info.isFile() || !RegularFile::openFile(file, path, RegularFile::Access::read))
            throw CLIBootstrapError::hashMismatch(relative, expected, QStringLiteral("(unreadable)"));
        const QByteArray content = file.readAll();
        // A read that fails part-way is reported rather than hashing a truncated file.
        if (file.error() != QFileDevice::NoError)
            throw CLIBootstrapError::hashMismatch(relative, expected, QStringLiteral("(unreadable)"));
        const QString actual = sha256Hex(content);
        // The comparison ignores case, so a manifest written in upper-case hex still matches.
        if (actual.toLower() != expected.toLower())
            throw CLIBootstrapError::hashMismatch(relative, expected, actual);
    }
}

} // namespace EngineManifest
