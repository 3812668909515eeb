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
#include <QMessageBox>

#include <optional>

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
        qCCritical(lcVarno, "%s", qUtf8Printable(*pathProblem));
    else
        for (const QString &ignored : VarnoPaths::settleEnvironment())
            qCWarning(lcVarno, "%s", qUtf8Printable(ignored));

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("VARNO Workshop"));
    QApplication::setOrganizationDomain(QStringLiteral("varno.org"));
    QApplication::setDesktopFileName(QStringLiteral("org.varno.workshop"));
    if (pathProblem) {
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

    // What an earlier run that was killed left in the temp folder.
    UserDefaults::removeLeftoverStandIns();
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
    });

    return app.exec();
}
