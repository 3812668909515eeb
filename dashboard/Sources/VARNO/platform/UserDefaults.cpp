#include "platform/UserDefaults.h"

#include "base/Logging.h"
#include "base/RegularFile.h"
#include "platform/VarnoPaths.h"

#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QSaveFile>
#include <QTemporaryDir>

#include <optional>

namespace UserDefaults {

namespace {

// What the app keeps here is a few dozen keys; a file far beyond that is not
// one it wrote, and reading it whole would hold up the start for minutes.
constexpr qint64 largestFile = 1024 * 1024;

struct SetAside {
    QString path;    // the defaults file set aside for this run
    QString standIn; // where this run keeps its defaults instead
};

QMutex setAsideMutex;

std::optional<SetAside> &setAside()
{
    static std::optional<SetAside> current;
    return current;
}

// Why the defaults file at `path` can't be used, or nothing when it can.
// QSettings reads the file as it finds it and, to write it, opens a lock file
// beside it (the path with ".lock" added) just as unchecked: a FIFO (or a
// device) at either would block it, and whoever asked, for good.
std::optional<QString> unusable(const QString &path, bool *readable)
{
    *readable = false;
    const QFileInfo file(path);
    if (file.exists() && !file.isFile())
        return QStringLiteral("the settings file %1 is not a regular file").arg(path);
    if (file.isFile() && file.size() > largestFile)
        return QStringLiteral("the settings file %1 is larger than 1 MiB (%2 bytes)").arg(path).arg(file.size());
    const QString lock = path + QStringLiteral(".lock");
    const QFileInfo lockFile(lock);
    if (lockFile.exists() && !lockFile.isFile()) {
        *readable = file.isFile();
        return QStringLiteral("the settings file's lock %1 is not a regular file").arg(lock);
    }
    return std::nullopt;
}

// A file of this run's own for the defaults, holding what the file set aside
// held where it can still be read (only its lock is unusable).
QString makeStandIn(const QString &path, bool readable)
{
    static QTemporaryDir folder;
    static int made = 0;
    const QString standIn = folder.filePath(QStringLiteral("org.varno.workshop-%1.ini").arg(++made));
    if (!readable)
        return standIn;
    QString error;
    const std::optional<QByteArray> held = RegularFile::readHead(QFileInfo(path).canonicalFilePath(), largestFile,
                                                                 &error);
    QSaveFile copy(standIn);
    if (!held || !copy.open(QIODevice::WriteOnly) || copy.write(*held) != held->size() || !copy.commit())
        qCWarning(lcVarno, "can't read the settings in %s for this run: %s", qUtf8Printable(path),
                  qUtf8Printable(held ? copy.errorString() : error));
    return standIn;
}

} // namespace

QString filePath()
{
    const QString explicitFile = qEnvironmentVariable("VARNO_SETTINGS_FILE");
    if (!explicitFile.isEmpty())
        return explicitFile;
    return VarnoPaths::configHome() + QStringLiteral("/VARNO/org.varno.workshop.ini");
}

std::unique_ptr<QSettings> open()
{
    const QString path = filePath();
    // A defaults file that can't be used is set aside for the rest of the
    // run: the app goes on with defaults kept in a private file (what the
    // file held, where it can still be read), and the log says so once.
    QString used = path;
    {
        QMutexLocker lock(&setAsideMutex);
        std::optional<SetAside> &current = setAside();
        if (!current || current->path != path) {
            bool readable = false;
            if (const std::optional<QString> reason = unusable(path, &readable)) {
                qCWarning(lcVarno, "%s: settings are not kept after this run", qUtf8Printable(*reason));
                current = SetAside{path, makeStandIn(path, readable)};
            }
        }
        if (current && current->path == path)
            used = current->standIn;
    }
    return std::make_unique<QSettings>(used, QSettings::IniFormat);
}

} // namespace UserDefaults
