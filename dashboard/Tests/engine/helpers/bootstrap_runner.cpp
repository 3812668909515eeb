// Runs the engine bootstrap the way a start of the app does, as a process of
// its own, so that a test can let two of them go at once on one home (two
// apps on a home shared by two machines):
//
//   bootstrap_runner <bundle> <rounds>
//
// installs the engine of <bundle> into the home HOME names, <rounds> times one
// after the other, with /bin/sh as the engine's interpreter (a test's engine
// is a shell script). Prints the sentence of each failed round on a line of
// standard output; exits 0 when every round passed, 1 when one failed, 2 on a
// wrong command line.
#include "engine/CLIBootstrap.h"
#include "engine/VARNOProcess.h"
#include "platform/MainBundle.h"

#include <QCoreApplication>
#include <QThread>

#include <cstdio>
#include <memory>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    bool ok = false;
    const int rounds = arguments.size() == 3 ? arguments.at(2).toInt(&ok) : 0;
    if (!ok || rounds < 1) {
        std::fprintf(stderr, "usage: bootstrap_runner <bundle> <rounds>\n");
        return 2;
    }
    MainBundle::setPathOverride(arguments.at(1));
    VARNOProcess::setPython3OverrideForTesting(QStringLiteral("/bin/sh"));

    int failed = 0;
    // Off the main thread, as the app runs it.
    std::unique_ptr<QThread> worker(QThread::create([rounds, &failed] {
        for (int round = 0; round < rounds; ++round) {
            try {
                CLIBootstrap::bootstrapIfNeeded();
            } catch (const std::exception &error) {
                ++failed;
                std::printf("%s\n", qUtf8Printable(CLIBootstrap::failureMessage(error)));
                std::fflush(stdout);
            }
        }
    }));
    worker->start();
    worker->wait();
    return failed == 0 ? 0 : 1;
}
