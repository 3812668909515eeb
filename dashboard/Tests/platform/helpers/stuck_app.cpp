// An app whose GUI thread gets stuck for good, for the test that shows it
// still ends once asked to:
//
//   stuck_app <settings file> signal|quit <deadline in seconds>
//
// starts a child in a process group of its own, as the app starts its engine,
// and installs the app's quit signals. Then its GUI thread writes settings to
// <settings file>, where Qt's open() of the lock beside it blocks when the
// lock is a FIFO: with `signal` at once (after printing "child <pid>", so a
// signal sent on that line finds it stuck), with `quit` on its way out of a
// quit it starts by itself. Exits 2 on a wrong command line.
#include "platform/ChildProcesses.h"
#include "platform/QuitSignals.h"

#include <QCoreApplication>
#include <QProcess>
#include <QSettings>
#include <QTimer>

#include <cstdio>

int main(int argc, char *argv[])
{
    QuitSignals::ignoreBrokenPipes();
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    bool deadlineGiven = false;
    const int deadlineSeconds = arguments.value(3).toInt(&deadlineGiven);
    if (arguments.size() != 4 || (arguments.at(2) != QLatin1String("signal") && arguments.at(2) != QLatin1String("quit"))
        || !deadlineGiven || deadlineSeconds < 1) {
        std::fprintf(stderr, "usage: stuck_app <settings file> signal|quit <deadline in seconds>\n");
        return 2;
    }
    const QString settingsFile = arguments.at(1);
    QuitSignals::setDeadlineForTesting(deadlineSeconds);
    QuitSignals::install();

    QProcess child;
    child.setProgram(QStringLiteral("/bin/sleep"));
    child.setArguments({QStringLiteral("600")});
    ChildProcesses::Registration registration;
    if (!registration.start(child) || !child.waitForStarted(30000))
        return 1;

    const auto getStuck = [settingsFile, pid = child.processId()] {
        std::printf("child %lld\n", static_cast<long long>(pid));
        std::fflush(stdout);
        QSettings settings(settingsFile, QSettings::IniFormat);
        settings.setValue(QStringLiteral("stuck"), true);
        settings.sync();
    };
    if (arguments.at(2) == QLatin1String("signal")) {
        QTimer::singleShot(0, &app, getStuck);
    } else {
        QObject::connect(&app, &QCoreApplication::aboutToQuit, [getStuck] {
            QuitSignals::quitting();
            getStuck();
        });
        QTimer::singleShot(0, &app, &QCoreApplication::quit);
    }
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [] { ChildProcesses::shutDown(); });
    return app.exec();
}
