#include "platform/QuitSignals.h"

#include "base/Logging.h"
#include "platform/ChildProcesses.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace QuitSignals {

namespace {

int wakeFds[2] = {-1, -1};
// The deadline's own thread waits for a byte here: the signal's number, or 0
// for a quit that no signal asked for.
int deadlineFds[2] = {-1, -1};
pid_t appPid = 0;
std::atomic<int> deadlineMs = endWithinMs;

// Runs in the signal handler: async-signal-safe calls only. A child forked
// by QProcess keeps the handler until its exec; a signal it gets in that
// moment is its own, not a request to end the app.
void onSignal(int signal)
{
    if (::getpid() != appPid)
        return;
    const int saved = errno;
    const char byte = char(signal);
    [[maybe_unused]] const ssize_t woken = ::write(wakeFds[1], &byte, 1);
    [[maybe_unused]] const ssize_t armed = ::write(deadlineFds[1], &byte, 1);
    errno = saved;
}

// On a thread of its own, which nothing else uses: once the app has been
// asked to end, it has endWithinMs (or the deadline a test set) to do so;
// past that, its children are ended and so is the app.
void enforceDeadline()
{
    char byte = 0;
    ssize_t read = 0;
    do {
        read = ::read(deadlineFds[0], &byte, 1);
    } while (read < 0 && errno == EINTR);
    if (read != 1)
        return;
    const int signal = byte;
    const int withinMs = deadlineMs.load();
    std::this_thread::sleep_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(withinMs));
    qCWarning(lcVarno, "still running %d s after being asked to end: ending now", withinMs / 1000);
    ChildProcesses::shutDown(ChildProcesses::quitGraceMs);
    ::_exit(signal > 0 ? 128 + signal : 1);
}

} // namespace

void install()
{
    if (wakeFds[0] >= 0 || !QCoreApplication::instance())
        return;
    if (::pipe2(wakeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        qCWarning(lcVarno, "can't watch for requests to end the app (%s)", strerror(errno));
        wakeFds[0] = wakeFds[1] = -1;
        return;
    }
    // Only the writing end is non-blocking: the deadline's thread sleeps on
    // the reading end until the app is asked to end.
    if (::pipe2(deadlineFds, O_CLOEXEC) != 0) {
        qCWarning(lcVarno, "can't bound the time the app takes to end (%s)", strerror(errno));
        deadlineFds[0] = deadlineFds[1] = -1;
    } else {
        ::fcntl(deadlineFds[1], F_SETFL, O_NONBLOCK);
        std::thread(enforceDeadline).detach();
    }
    appPid = ::getpid();
    auto *notifier = new QSocketNotifier(wakeFds[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
        char bytes[64];
        while (::read(wakeFds[0], bytes, sizeof bytes) > 0) {}
        qCInfo(lcVarno, "asked to end: quitting");
        QCoreApplication::quit();
    });

    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        // A signal the app was started to ignore (nohup) stays ignored.
        struct sigaction previous = {};
        if (::sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN)
            continue;
        ::sigaction(signal, &action, nullptr);
    }
}

void setDeadlineForTesting(int seconds)
{
    deadlineMs.store(seconds * 1000);
}

void quitting()
{
    if (deadlineFds[1] < 0)
        return;
    const char byte = 0;
    [[maybe_unused]] const ssize_t armed = ::write(deadlineFds[1], &byte, 1);
}

void ignoreBrokenPipes()
{
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    if (::sigaction(SIGPIPE, &ignore, nullptr) != 0)
        qCWarning(lcVarno, "can't ignore SIGPIPE (%s): a closed output pipe may end the app", strerror(errno));
}

} // namespace QuitSignals
