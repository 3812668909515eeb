#include "base/HeapUse.h"
#include "base/Logging.h"
#include "engine/CLIBootstrap.h"
#include "kit/FontRegistry.h"
#include "platform/ChildProcesses.h"
#include "platform/QuitSignals.h"
#include "platform/UserDefaults.h"
#include "platform/VarnoPaths.h"
#include "shell/AppDelegate.h"
#include "shell/SingleInstance.h"
#include "shell/TrayHost.h"
#include "shell/VarnoApplication.h"

#include <QApplication>
#include <QFile>
#include <QMessageBox>

#include <optional>

#include <fcntl.h>

namespace {

// Qt's platform set-up makes the runtime folder it is given when no folder
// has that name, and a value that is not valid UTF-8 names, to Qt, a folder
// with U+FFFD in its name beside it. For the window that says why the app
// can't start, Qt gets the same folder under a name it can read (through the
// descriptor this process holds on it; "/." as Qt takes no link for it), so
// that nothing is made.
void nameRuntimeFolderForQt()
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (runtime.isEmpty() || QFile::encodeName(QFile::decodeName(runtime)) == runtime)
        return;
    const int folder = ::open(runtime.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0)
        qputenv("XDG_RUNTIME_DIR", "/proc/self/fd/" + QByteArray::number(folder) + "/.");
}

} // namespace

int main(int argc, char *argv[])
{
    // Before any thread: a long run keeps its heap in two arenas, and a
    // closed output pipe makes a write fail instead of ending the app.
    HeapUse::limitArenas();
    QuitSignals::ignoreBrokenPipes();
    VarnoLogging::install();

    // Every file the app keeps is named from the folders its environment
    // names: where one has no name as text, the app writes nothing and says
    // why; an empty or relative one is ignored (before any thread, as it changes the
    // environment), and the log says so.
    const std::optional<QString> pathProblem = VarnoPaths::environmentProblem();
    if (pathProblem)
        nameRuntimeFolderForQt();
    else
        for (const QString &ignored : VarnoPaths::settleEnvironment())
            qCWarning(lcVarno, "%s", qUtf8Printable(ignored));

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("VARNO Workshop"));
    QApplication::setOrganizationDomain(QStringLiteral("varno.org"));
    QApplication::setDesktopFileName(QStringLiteral("org.varno.workshop"));
    if (pathProblem) {
        // Said once Qt is set up, so that whoever reads it knows that the
        // set-up has made nothing.
        qCCritical(lcVarno, "%s", qUtf8Printable(*pathProblem));
        QMessageBox::critical(nullptr, QStringLiteral("VARNO Workshop"), *pathProblem);
        return 1;
    }

    // One app per user: a second start hands its URLs over and ends.
    const QStringList urls = QApplication::arguments().mid(1);
    SingleInstance instance;
    if (instance.forwardToRunning(urls))
        return 0;
    // Two starts at once: the one that lost the race hands over and ends.
    if (!instance.listen() && instance.anotherInstanceAnswered() && instance.handOver(urls))
        return 0;

    // What an earlier run that was killed left in the temp folder, and
    // beside the settings.
    UserDefaults::removeLeftoverStandIns();
    UserDefaults::removeLeftoverWrites();
    FontRegistry::registerBundledFonts();
    // A request to end that comes as a signal (the session ending) quits the
    // app as its Quit command does.
    QuitSignals::install();

    AppDelegate delegate;
    VarnoApplication scenes(&delegate, TrayHost::trayAvailable());
    QObject::connect(&instance, &SingleInstance::messageReceived, &scenes, &VarnoApplication::handleMessage);
    scenes.start();
    // URLs given to this first start are opened once the app has started.
    if (!urls.isEmpty())
        delegate.openURLs(urls);

    // Quitting ends every engine child that still runs (and whatever it
    // started), after a short grace; a run that owns one is never resumed.
    // A bootstrap whose step has so been ended gives up before the app goes.
    // Whatever a thread is stuck on, the app ends within a bound from here.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [] {
        QuitSignals::quitting();
        ChildProcesses::shutDown();
        CLIBootstrap::waitForRunToEnd(ChildProcesses::quitGraceMs);
        // The last change to the settings lands before the app goes.
        UserDefaults::finishWrites(std::chrono::milliseconds(ChildProcesses::quitGraceMs));
    });

    return app.exec();
}
