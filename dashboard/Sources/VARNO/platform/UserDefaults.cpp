#include "platform/UserDefaults.h"

#include "base/Logging.h"
#include "platform/VarnoPaths.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <mutex>

namespace UserDefaults {

QString filePath()
{
    const QString explicitFile = qEnvironmentVariable("VARNO_SETTINGS_FILE");
    if (!explicitFile.isEmpty())
        return explicitFile;
    QString configHome = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (configHome.isEmpty())
        configHome = VarnoPaths::inHome(QStringLiteral(".config"));
    return configHome + QStringLiteral("/VARNO/org.varno.workshop.ini");
}

std::unique_ptr<QSettings> open()
{
    const QString path = filePath();
    // QSettings reads the file as it finds it: a FIFO (or a device) there
    // would block it, and whoever asked, for good. Such a file is unusable:
    // the app goes on with defaults of this run only, kept in a private file,
    // and the log says so once.
    const QFileInfo info(path);
    if (info.exists() && !info.isFile()) {
        static QTemporaryDir standIn;
        static std::once_flag told;
        std::call_once(told, [&path] {
            qCWarning(lcVarno, "the settings file %s is not a regular file: settings are not kept after this run",
                      qUtf8Printable(path));
        });
        return std::make_unique<QSettings>(standIn.filePath(QStringLiteral("org.varno.workshop.ini")),
                                           QSettings::IniFormat);
    }
    return std::make_unique<QSettings>(path, QSettings::IniFormat);
}

} // namespace UserDefaults
