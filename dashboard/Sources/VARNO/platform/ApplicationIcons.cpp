/*
 * Finds an icon image for an app id by reading the desktop entry named after it, resolving its
 * Icon key through icon themes and pixmap directories, and decoding the file found. Callers share
 * one ApplicationIconSource, made on first use as DesktopEntryIcons and replaceable under a mutex;
 * MapApplicationIcons is an in-memory source that also counts lookups per id. File reads go
 * through readIconThemeFile, which caps their size and refuses non-regular files.
 */
#include "platform/ApplicationIcons.h"

#include "base/Logging.h"
#include "base/RegularFile.h"
#include "platform/VarnoPaths.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QMutexLocker>
#include <QStandardPaths>

namespace {

QMutex sharedMutex;
std::shared_ptr<ApplicationIconSource> sharedSource;

QStringList defaultDataDirs()
{
    QStringList dirs;
    dirs.append(VarnoPaths::dataHome());
    // Following the XDG base directory rules, an unset or empty XDG_DATA_DIRS means
    // /usr/local/share and /usr/share; the user's data home is searched before them.
    QString system = qEnvironmentVariable("XDG_DATA_DIRS");
    if (system.isEmpty())
        system = QStringLiteral("/usr/local/share:/usr/share");
    for (const QString &dir : system.split(QLatin1Char(':'), Qt::SkipEmptyParts))
        dirs.append(dir);
    return dirs;
}

// The first `limit` bytes of a file of an icon theme or a desktop entry,
// which may be links: followed; but something other than a regular file at the end (a
// FIFO would block the read for good) is refused, and the log says so.
std::optional<QByteArray> readIconThemeFile(const QString &path, qint64 limit)
{
    const QString resolved = QFileInfo(path).canonicalFilePath();
    // A path that cannot be resolved, such as a missing file, gives an empty canonical path, and
    // the original path is read instead.
    const QString readable = resolved.isEmpty() ? path : resolved;
    QString error;
    auto bytes = RegularFile::readHead(readable, limit, &error);
    // A warning is logged only when describeNonRegular gives a description; other failed reads
    // return nullopt without one.
    if (!bytes && !RegularFile::describeNonRegular(readable).isEmpty())
        qCWarning(lcVarno, "%s can't be used: %s", qUtf8Printable(path), qUtf8Printable(error));
    return bytes;
}

std::optional<QImage> loadIconImage(const QString &path)
{
    auto bytes = readIconThemeFile(path, 32 * 1024 * 1024);
    if (!bytes)
        return std::nullopt;
    QBuffer buffer(&*bytes);
    buffer.open(QIODevice::ReadOnly);
    // The suffix is only a hint: setDecideFormatFromContent lets the bytes decide, so a misnamed
    // file still decodes.
    QImageReader reader(&buffer, QFileInfo(path).suffix().toLower().toLatin1());
    reader.setDecideFormatFromContent(true);
    // Vector icons are rendered at a size that stays sharp on the cards.
    if (reader.format() == "svg" || path.endsWith(QStringLiteral(".svg"), Qt::CaseInsensitive))
        reader.setScaledSize(QSize(256, 256));
    QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    return image;
}

} // namespace

namespace ApplicationIcons {

std::shared_ptr<ApplicationIconSource> shared()
{
    QMutexLocker lock(&sharedMutex);
    // Made on first use; setShared may replace it, and callers already holding the old source keep
    // it alive through their shared_ptr.
    if (!sharedSource)
        sharedSource = std::make_shared<DesktopEntryIcons>();
    return sharedSource;
}

void setShared(std::shared_ptr<ApplicationIconSource> source)
{
    QMutexLocker lock(&sharedMutex);
    sharedSource = std::move(source);
}

} // namespace ApplicationIcons

DesktopEntryIcons::DesktopEntryIcons(QStringList dataDirs, QString themeName)
    : m_dataDirs(dataDirs.isEmpty() ? defaultDataDirs() : std::move(dataDirs))
    , m_themeName(std::move(themeName))
{
}

bool DesktopEntryIcons::isUsableId(const QString &bundleId)
{
    // The id becomes a file name under applications/, so a slash, NUL, "." or ".." is refused
    // before it can point elsewhere.
    return !bundleId.isEmpty() && !bundleId.contains(QLatin1Char('/')) && !bundleId.contains(QChar(0))
        && bundleId != QStringLiteral(".") && bundleId != QStringLiteral("..");
}

std::optional<QString> DesktopEntryIcons::iconKey(const QString &desktopFile)
{
    // A desktop entry is small; anything past 256 KiB is not read.
    const auto bytes = readIconThemeFile(desktopFile, 256 * 1024);
    if (!bytes)
        return std::nullopt;
    bool inEntry = false;
    for (const QByteArray &rawLine : bytes->split('\n')) {
        const QString line = QString::fromUtf8(rawLine).trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            // Only keys inside the [Desktop Entry] group count; any other group header stops
            // matching until that header comes again.
            inEntry = line == QStringLiteral("[Desktop Entry]");
            continue;
        }
        if (!inEntry || !line.startsWith(QStringLiteral("Icon")))
            continue;
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        // The key must be exactly Icon, so Icon[de] or IconName are skipped; the first plain Icon
        // key decides, and an empty value gives no icon.
        if (equals < 0 || line.left(equals).trimmed() != QStringLiteral("Icon"))
            continue;
        const QString value = line.mid(equals + 1).trimmed();
        if (value.isEmpty())
            return std::nullopt;
        return value;
    }
    return std::nullopt;
}

std::optional<QString> DesktopEntryIcons::iconFile(const QString &iconName) const
{
    if (QDir::isAbsolutePath(iconName))
        return QFileInfo(iconName).isFile() ? std::optional(iconName) : std::nullopt;
    // A relative name with a slash is neither a theme icon name nor an absolute path, and is
    // refused.
    if (iconName.contains(QLatin1Char('/')))
        return std::nullopt;
    QStringList themes;
    if (!m_themeName.isEmpty() && !m_themeName.contains(QLatin1Char('/')))
        themes.append(m_themeName);
    themes.append(QStringLiteral("hicolor"));
    static const QStringList sizes = {QStringLiteral("512x512"), QStringLiteral("256x256"), QStringLiteral("128x128"),
                                      QStringLiteral("96x96"),   QStringLiteral("64x64"),   QStringLiteral("48x48"),
                                      QStringLiteral("32x32")};
    QStringList bases;
    bases.append(VarnoPaths::inHome(QStringLiteral(".icons")));
    for (const QString &dir : m_dataDirs)
        bases.append(dir + QStringLiteral("/icons"));
    // Order: configured theme, then hicolor; per theme, ~/.icons then each data dir's icons; per
    // base, PNGs from 512x512 down, then the scalable SVG. E.g.
    // /usr/share/icons/hicolor/512x512/apps/NAME.png is tried before
    // /usr/share/icons/hicolor/scalable/apps/NAME.svg.
    for (const QString &theme : themes) {
        for (const QString &base : bases) {
            for (const QString &size : sizes) {
                const QString png = base + QLatin1Char('/') + theme + QLatin1Char('/') + size + QStringLiteral("/apps/")
                    + iconName + QStringLiteral(".png");
                if (QFileInfo(png).isFile())
                    return png;
            }
            const QString svg = base + QLatin1Char('/') + theme + QStringLiteral("/scalable/apps/") + iconName
                + QStringLiteral(".svg");
            if (QFileInfo(svg).isFile())
                return svg;
        }
    }
    // Only when no theme holds the icon are the pixmaps directories tried, PNG, then SVG, then
    // XPM.
    for (const QString &dir : m_dataDirs) {
        for (const char *extension : {".png", ".svg", ".xpm"}) {
            const QString pixmap = dir + QStringLiteral("/pixmaps/") + iconName + QLatin1StringView(extension);
            if (QFileInfo(pixmap).isFile())
                return pixmap;
        }
    }
    return std::nullopt;
}

std::optional<QImage> DesktopEntryIcons::iconFor(const QString &bundleId)
{
    if (!isUsableId(bundleId))
        return std::nullopt;
    for (const QString &dir : m_dataDirs) {
        const QString entry = dir + QStringLiteral("/applications/") + bundleId + QStringLiteral(".desktop");
        if (!QFileInfo(entry).isFile())
            continue;
        // The first data dir holding the entry decides: if its Icon key or file can't be found,
        // later dirs are not tried.
        const std::optional<QString> key = iconKey(entry);
        if (!key)
            return std::nullopt;
        const std::optional<QString> file = iconFile(*key);
        if (!file)
            return std::nullopt;
        return loadIconImage(*file);
    }
    return std::nullopt;
}

std::optional<QImage> MapApplicationIcons::iconFor(const QString &bundleId)
{
    QMutexLocker lock(&m_mutex);
    // Every call is counted, found or not, so lookups() shows how often an id was asked for.
    ++m_lookups[bundleId];
    const auto found = m_images.constFind(bundleId);
    if (found == m_images.cend())
        return std::nullopt;
    return *found;
}

void MapApplicationIcons::set(const QString &bundleId, const QImage &image)
{
    QMutexLocker lock(&m_mutex);
    m_images.insert(bundleId, image);
}

void MapApplicationIcons::remove(const QString &bundleId)
{
    QMutexLocker lock(&m_mutex);
    m_images.remove(bundleId);
}

int MapApplicationIcons::lookups(const QString &bundleId) const
{
    QMutexLocker lock(&m_mutex);
    return m_lookups.value(bundleId);
}
