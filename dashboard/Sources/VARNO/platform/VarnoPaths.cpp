#include "platform/VarnoPaths.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>

namespace {

QMutex overrideMutex;
std::optional<QString> homeOverride;

// Whether a value of the environment names a path as text: decoding it and
// encoding it again gives the same bytes.
bool isText(const QByteArray &value)
{
    return QFile::encodeName(QFile::decodeName(value)) == value;
}

// The folder a variable names when the rule takes it: set, valid UTF-8 and
// absolute.
std::optional<QString> usableFolder(const char *name)
{
    const QByteArray value = qgetenv(name);
    const QString path = QFile::decodeName(value);
    if (value.isEmpty() || !isText(value) || !QDir::isAbsolutePath(path))
        return std::nullopt;
    return QDir::cleanPath(path);
}

// A folder variable besides HOME, and the folder the app uses when it is
// ignored (nothing where there is none).
struct FolderVariable {
    const char *name;
    std::optional<QString> (*folder)();
};

} // namespace

namespace VarnoPaths {
namespace {

const FolderVariable folderVariables[] = {
    {"XDG_CONFIG_HOME", [] { return std::optional(configHome()); }},
    {"XDG_DATA_HOME", [] { return std::optional(dataHome()); }},
    {"XDG_RUNTIME_DIR", runtimeDir},
    {"TMPDIR", [] { return std::optional(tempDir()); }},
};

} // namespace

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

std::optional<QString> environmentProblem()
{
    bool overridden = false;
    {
        QMutexLocker lock(&overrideMutex);
        overridden = homeOverride.has_value();
    }
    if (!overridden) {
        const QByteArray path = qgetenv("HOME");
        const QString shown = QFile::decodeName(path);
        if (!isText(path))
            return QStringLiteral("VARNO can't start: the path of your home folder, \u201C%1\u201D, is not valid UTF-8, "
                                  "so VARNO can't name the files it keeps there. Start VARNO with a home folder whose "
                                  "path is valid UTF-8.")
                .arg(shown);
        if (path.isEmpty())
            return QStringLiteral("VARNO can't start: HOME is not set, so VARNO can't tell where your home folder is. "
                                  "Start VARNO with HOME set to the path of your home folder.");
        if (!QDir::isAbsolutePath(shown))
            return QStringLiteral("VARNO can't start: the path of your home folder, \u201C%1\u201D, is not an absolute "
                                  "path, so VARNO can't tell where the files it keeps there are. Start VARNO with HOME "
                                  "set to the absolute path of your home folder.")
                .arg(shown);
    }
    for (const FolderVariable &variable : folderVariables) {
        const QByteArray value = qgetenv(variable.name);
        if (!isText(value))
            return QStringLiteral("VARNO can't start: %1, \u201C%2\u201D, is not valid UTF-8, so VARNO can't name the "
                                  "folder it points to. Start VARNO with %1 unset, or set to a path that is valid UTF-8.")
                .arg(QLatin1String(variable.name), QFile::decodeName(value));
    }
    return std::nullopt;
}

QStringList settleEnvironment()
{
    QStringList said;
    for (const FolderVariable &variable : folderVariables) {
        // (Set but empty, it is unset too: a child that reads an empty value
        // as a folder would take the working folder for it.)
        const QByteArray value = qgetenv(variable.name);
        if (!qEnvironmentVariableIsSet(variable.name) || !isText(value)
            || (!value.isEmpty() && QDir::isAbsolutePath(QFile::decodeName(value))))
            continue;
        qunsetenv(variable.name);
        const std::optional<QString> used = variable.folder();
        const QString what = value.isEmpty() ? QStringLiteral("%1 is set but empty").arg(QLatin1String(variable.name))
                                             : QStringLiteral("%1, \u201C%2\u201D, is not an absolute path")
                                                   .arg(QLatin1String(variable.name), QFile::decodeName(value));
        said.append(what + QStringLiteral(": ignored, as the desktop ignores it")
                    + (used ? QStringLiteral("; %1 is used in its place").arg(*used) : QString()));
    }
    return said;
}

QString configHome()
{
    return usableFolder("XDG_CONFIG_HOME").value_or(inHome(QStringLiteral(".config")));
}

QString dataHome()
{
    return usableFolder("XDG_DATA_HOME").value_or(inHome(QStringLiteral(".local/share")));
}

QString tempDir()
{
    return usableFolder("TMPDIR").value_or(QStringLiteral("/tmp"));
}

std::optional<QString> runtimeDir()
{
    return usableFolder("XDG_RUNTIME_DIR");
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
