/*
 * Finds the app's bundle folder, either from the executable's location (…/Contents/MacOS) or from
 * an override, and reads its Info.plist. The answer and the parsed dictionary live in one
 * process-wide BundleState guarded by its mutex, so path(), infoDictionary() and setPathOverride()
 * can be called from any thread. Both path() and infoDictionary() go through resolvedPath(), which
 * detects at most once until setPathOverride() clears the cache. The resource and text lookups
 * build on those two.
 */
#include "platform/MainBundle.h"

#include "platform/PropertyList.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>

namespace {

struct BundleState {
    QMutex mutex;
    bool resolved = false;
    std::optional<QString> override;
    std::optional<QString> path;
    std::optional<QVariantMap> info;
};

BundleState &state()
{
    // A function-local static is constructed on first use, and C++ makes that construction
    // thread-safe.
    static BundleState s;
    return s;
}

std::optional<QString> detectBundle()
{
    // applicationDirPath() needs an application object; before one exists there is no bundle, and
    // that answer is cached too.
    if (!QCoreApplication::instance())
        return std::nullopt;
    const QDir macOS(QCoreApplication::applicationDirPath());
    if (macOS.dirName() != QLatin1String("MacOS"))
        return std::nullopt;
    QDir contents = macOS;
    if (!contents.cdUp() || contents.dirName() != QLatin1String("Contents"))
        return std::nullopt;
    QDir bundle = contents;
    if (!bundle.cdUp())
        return std::nullopt;
    return bundle.absolutePath();
}

// The caller must hold s.mutex. The result is kept even when it is nothing, until
// setPathOverride() sets resolved back to false.
std::optional<QString> resolvedPath(BundleState &s)
{
    if (!s.resolved) {
        // An override is used as given, without checking that it looks like a bundle.
        s.path = s.override ? s.override : detectBundle();
        s.resolved = true;
    }
    return s.path;
}

} // namespace

namespace MainBundle {

std::optional<QString> path()
{
    BundleState &s = state();
    QMutexLocker lock(&s.mutex);
    return resolvedPath(s);
}

std::optional<QString> resourcesPath()
{
    const auto bundle = path();
    if (!bundle)
        return std::nullopt;
    return *bundle + QStringLiteral("/Contents/Resources");
}

QVariantMap infoDictionary()
{
    BundleState &s = state();
    QMutexLocker lock(&s.mutex);
    if (!s.info) {
        // Storing an empty map before parsing means a missing or unreadable Info.plist is also
        // cached, so it is not read again on every call.
        s.info = QVariantMap();
        if (const auto bundle = resolvedPath(s)) {
            const auto parsed = PropertyList::parseFile(*bundle + QStringLiteral("/Contents/Info.plist"));
            // A property list whose top-level value is not a dictionary leaves the empty map.
            if (parsed.ok() && parsed.value.typeId() == QMetaType::QVariantMap)
                s.info = parsed.value.toMap();
        }
    }
    return *s.info;
}

std::optional<QString> infoString(const QString &key)
{
    const QVariant value = infoDictionary().value(key);
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

QString websiteAddress()
{
    // A value that is not text, or is only blanks, falls back to the built-in address.
    const QString configured = infoString(QStringLiteral("VARNOWebsiteURL")).value_or(QString()).trimmed();
    return configured.isEmpty() ? QStringLiteral("https://varno.org") : configured;
}

std::optional<QString> urlForResource(const QString &name, const QString &extension)
{
    const auto resources = resourcesPath();
    if (!resources || name.isEmpty())
        return std::nullopt;
    // For example, name "scan" with extension "plist" gives "scan.plist"; an empty extension uses
    // the name unchanged.
    const QString fileName = extension.isEmpty() ? name : name + QLatin1Char('.') + extension;
    const QFileInfo file(*resources + QLatin1Char('/') + fileName);
    if (!file.isFile())
        return std::nullopt;
    return file.absoluteFilePath();
}

void setPathOverride(std::optional<QString> bundlePath)
{
    BundleState &s = state();
    QMutexLocker lock(&s.mutex);
    s.override = std::move(bundlePath);
    s.resolved = false;
    // The next lookup detects again: from the new override, or from the executable's location when
    // bundlePath is nothing.
    s.info.reset();
}

} // namespace MainBundle
