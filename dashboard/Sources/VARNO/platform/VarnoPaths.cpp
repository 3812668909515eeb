#include "platform/VarnoPaths.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>

namespace {

QMutex overrideMutex;
std::optional<QString> homeOverride;

} // namespace

namespace VarnoPaths {

QString home()
{
    {
        QMutexLocker lock(&overrideMutex);
        if (homeOverride)
            return *homeOverride;
    }
    // QDir::homePath() reads $HOME on every call, so a test that sets HOME
    // before touching anything gets its own folder.
    return QDir::homePath();
}

std::optional<QString> homeProblem()
{
    {
        QMutexLocker lock(&overrideMutex);
        if (homeOverride)
            return std::nullopt;
    }
    const QByteArray path = qgetenv("HOME");
    if (QFile::encodeName(QFile::decodeName(path)) == path)
        return std::nullopt;
    return QStringLiteral("VARNO can't start: the path of your home folder, \u201C%1\u201D, is not valid UTF-8, so "
                          "VARNO can't name the files it keeps there. Start VARNO with a home folder whose path is "
                          "valid UTF-8.")
        .arg(QFile::decodeName(path));
}

QString configHome()
{
    const QString xdg = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg))
        return xdg;
    return inHome(QStringLiteral(".config"));
}

QString inHome(const QString &relative)
{
    return QDir::cleanPath(home() + QLatin1Char('/') + relative);
}

QString engineDir()
{
    return inHome(QStringLiteral(".varno"));
}
QString engineScript()
{
    return inHome(QStringLiteral(".varno/varno.py"));
}
QString appSupportDir()
{
    return inHome(QStringLiteral("Library/Application Support/VARNO"));
}
QString engineBytecodeDir()
{
    return inHome(QStringLiteral("Library/Application Support/VARNO/bytecode"));
}
QString logsDir()
{
    return inHome(QStringLiteral("Library/Logs/VARNO"));
}
QString localBinDir()
{
    return inHome(QStringLiteral(".local/bin"));
}

void setHomeOverride(std::optional<QString> newHome)
{
    QMutexLocker lock(&overrideMutex);
    homeOverride = std::move(newHome);
}

} // namespace VarnoPaths
