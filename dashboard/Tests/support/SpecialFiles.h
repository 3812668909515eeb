#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QStringList>
#include <QThread>

#include <chrono>
#include <functional>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// FIFOs where the app expects a regular file, for the tests that show it never
// blocks on one.
namespace VarnoTest {

// Makes a FIFO at `path`, with the folders that lead to it.
inline bool makeFifo(const QString &path)
{
    return QDir().mkpath(QFileInfo(path).absolutePath()) && ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
}

// Opens each FIFO for writing once and closes it: a reader stuck in open() or
// read() on it gets end of file.
inline void releaseFifoReaders(const QStringList &fifos)
{
    for (const QString &fifo : fifos) {
        const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0)
            ::close(fd);
    }
}

// Runs `work` on a thread of its own: true when it returned within `timeout`.
// When it did not (stuck on one of `fifos`, which the app must never be), the
// FIFOs get a reader that stays until the thread ends (a writer stuck in
// open() goes on, and what it writes fits) and a writer now and then (a
// reader stuck gets end of file), so that the thread ends and the test too.
inline bool returnsWithin(std::function<void()> work, std::chrono::milliseconds timeout, const QStringList &fifos)
{
    std::unique_ptr<QThread> thread(QThread::create(std::move(work)));
    thread->start();
    const bool returned = thread->wait(QDeadlineTimer(timeout));
    QList<int> readers;
    if (!returned) {
        for (const QString &fifo : fifos)
            readers.append(::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    }
    while (!thread->wait(QDeadlineTimer(std::chrono::milliseconds(100))))
        releaseFifoReaders(fifos);
    for (const int reader : readers) {
        if (reader >= 0)
            ::close(reader);
    }
    return returned;
}

} // namespace VarnoTest
