/*
 * Writes whole lines to standard output, or to a capture function that tests install; one mutex
 * guards both, so concurrent writeLine calls never interleave.
 */
#include "platform/ConsoleOut.h"

#include <QMutex>
#include <QMutexLocker>

#include <cstdio>

namespace {

QMutex consoleMutex;
std::function<void(const QString &)> consoleCapture;

} // namespace

namespace ConsoleOut {

void writeLine(const QString &line)
{
    QMutexLocker lock(&consoleMutex);
    if (consoleCapture) {
        consoleCapture(line);
        return;
    }
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    // Flushed after each line so it shows at once even when stdout is a pipe.
    std::fflush(stdout);
}

void setCaptureForTesting(std::function<void(const QString &)> capture)
{
    QMutexLocker lock(&consoleMutex);
    consoleCapture = std::move(capture);
}

} // namespace ConsoleOut
