#include "engine/UpdateLogWriter.h"

#include "base/Logging.h"
#include "base/RegularFile.h"
#include "base/SerialQueue.h"
#include "platform/Clock.h"
#include "platform/VarnoPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QSemaphore>
#include <QStringList>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <optional>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray stamped(const QString &stamp, const QString &text)
{
    return (QLatin1Char('[') + stamp + QStringLiteral("] ") + text + QLatin1Char('\n')).toUtf8();
}

QString updateLogErrno(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Writes all of bytes at the end of the file (its descriptor appends).
bool appendAll(int fd, const char *data, qint64 size)
{
    while (size > 0) {
        const ssize_t done = ::write(fd, data, size_t(size));
        if (done < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += done;
        size -= done;
    }
    return true;
}

bool appendAll(int fd, const QByteArray &bytes)
{
    return appendAll(fd, bytes.constData(), bytes.size());
}

qint64 fileSize(int fd)
{
    struct stat status {};
    return ::fstat(fd, &status) == 0 ? qint64(status.st_size) : -1;
}

// The last `limit` bytes of the open file (all of it when smaller).
std::optional<QByteArray> lastBytesOfFile(int fd, qint64 limit)
{
    const qint64 size = fileSize(fd);
    if (size < 0)
        return std::nullopt;
    const qint64 wanted = qMin(size, limit);
    QByteArray bytes(qsizetype(wanted), Qt::Uninitialized);
    qint64 done = 0;
    while (done < wanted) {
        const ssize_t got = ::pread(fd, bytes.data() + done, size_t(wanted - done), off_t(size - wanted + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return std::nullopt;
        done += got;
    }
    return bytes;
}

// The end of a text that takes at most `bytes` in UTF-8, cut before a
// character.
QByteArray lastUtf8Bytes(const QString &text, qint64 bytes)
{
    const QByteArray utf8 = text.toUtf8();
    if (utf8.size() <= bytes)
        return utf8;
    qsizetype start = utf8.size() - qsizetype(bytes);
    while (start < utf8.size() && (uchar(utf8.at(start)) & 0xC0) == 0x80)
        ++start;
    return utf8.sliced(start);
}

} // namespace

struct UpdateLogWriter::Shared {
    ~Shared()
    {
        if (fd >= 0)
            ::close(fd);
    }

    // The log, open for reading and appending; used on the write queue only.
    int fd = -1;
    SerialQueue writeQueue{QStringLiteral("org.varno.update-log-writer")};

    // Entries that wait for the next batch.
    QMutex mutex;
    QStringList pending;
    qsizetype pendingSize = 0;
    qint64 dropped = 0;
    bool batchQueued = false;

    // A run held to a budget; used on the write queue only.
    struct Run {
        // Bytes of each part; nothing = no budget.
        qint64 partBytes = 0;
        qint64 headBytes = 0;
        bool headFull = false;
        // Where the last part starts in the file, and its bytes there.
        qint64 tailStart = 0;
        qint64 regionBytes = 0;
        // The newest lines, as written, at most partBytes.
        std::deque<QByteArray> tail;
        qint64 tailBytes = 0;
        // Lines that left `tail` but are still in the file, and lines taken
        // out of the file.
        qint64 leftTail = 0;
        qint64 notLogged = 0;
    } run;

    // Appends what waits in `out`; the file's end is known after it.
    void flushOut(QByteArray &out)
    {
        if (!out.isEmpty())
            appendAll(fd, out);
        out.clear();
    }

    // Takes the lines that left the kept tail out of the file: the last part
    // is written anew as the count of all lines taken out, then the tail.
    // False when there was nothing to take out or the file could not be cut.
    bool compact(const QString &stamp)
    {
        if (run.leftTail == 0)
            return false;
        const qint64 notLogged = run.notLogged + run.leftTail;
        QByteArray region =
            stamped(stamp, QStringLiteral("[\u2026 %1 more line(s) of engine output not logged \u2026]").arg(notLogged));
        for (const QByteArray &line : run.tail)
            region += line;
        if (::ftruncate(fd, off_t(run.tailStart)) != 0)
            return false;
        run.notLogged = notLogged;
        run.leftTail = 0;
        appendAll(fd, region);
        run.regionBytes = region.size();
        return true;
    }

    // After the file was rotated: what the run wrote so far is elsewhere now,
    // and its last part starts afresh at the file's end.
    void restartTail()
    {
        run.tailStart = qMax<qint64>(0, fileSize(fd));
        run.regionBytes = 0;
        run.tail.clear();
        run.tailBytes = 0;
        run.leftTail = 0;
        run.notLogged = 0;
    }

    // Writes every entry that waits, then rotates the log when it grew past
    // its size.
    void drain(const QString &path)
    {
        QStringList entries;
        qint64 droppedNow = 0;
        {
            QMutexLocker lock(&mutex);
            entries.swap(pending);
            pendingSize = 0;
            droppedNow = std::exchange(dropped, 0);
            batchQueued = false;
        }
        if (fd < 0 || (entries.isEmpty() && droppedNow == 0))
            return;
        const QString stamp = Clock::now().toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        if (droppedNow > 0)
            entries.append(QStringLiteral("[\u2026 %1 line(s) dropped \u2026]").arg(droppedNow));
        QByteArray out;
        for (const QString &entry : std::as_const(entries)) {
            if (run.partBytes > 0)
                writeInRun(stamp, entry, out);
            else
                out += stamped(stamp, entry);
        }
        flushOut(out);
        if (fileSize(fd) > UpdateLogWriter::rotationSize) {
            UpdateLogWriter::_rotateInPlace(fd, path, UpdateLogWriter::rotationSize);
            if (run.headFull)
                restartTail();
        }
    }

    // One entry of a run held to its budget.
    void writeInRun(const QString &stamp, const QString &text, QByteArray &out)
    {
        QByteArray line = stamped(stamp, text);
        if (!run.headFull && run.headBytes + line.size() <= run.partBytes) {
            run.headBytes += line.size();
            out += line;
            return;
        }
        if (!run.headFull) {
            run.headFull = true;
            flushOut(out);
            restartTail();
        }
        if (line.size() > run.partBytes) {
            const qint64 stampBytes = line.size() - text.toUtf8().size();
            line = stamped(stamp, QString::fromUtf8(lastUtf8Bytes(text, run.partBytes - stampBytes)));
        }
        out += line;
        run.regionBytes += line.size();
        run.tailBytes += line.size();
        run.tail.push_back(std::move(line));
        while (run.tailBytes > run.partBytes) {
            run.tailBytes -= run.tail.front().size();
            run.tail.pop_front();
            ++run.leftTail;
        }
        if (run.regionBytes > run.partBytes + UpdateLogWriter::runSlack) {
            // What waits in `out` belongs to the last part: the newest of it
            // is written anew with the tail, the rest is counted out.
            const QByteArray waiting = std::exchange(out, QByteArray());
            if (!compact(stamp))
                out = waiting;
        }
    }
};

QString UpdateLogWriter::defaultPath()
{
    return VarnoPaths::logsDir() + QStringLiteral("/update.err");
}

std::unique_ptr<UpdateLogWriter> UpdateLogWriter::open(const QString &path)
{
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath()))
        return nullptr;

    // Created when missing; an existing log is kept and each entry goes to
    // its end. Anything but a regular file there is left alone.
    const RegularFile::Opened opened = RegularFile::open(path, RegularFile::Access::readAppend);
    if (!opened.ok()) {
        qCWarning(lcVarno, "update log unusable, the run goes on without it: %s", qUtf8Printable(opened.error));
        return nullptr;
    }
    auto shared = std::make_shared<Shared>();
    shared->fd = opened.fd;
    _rotateIfNeeded(shared->fd, path, rotationSize);
    return std::unique_ptr<UpdateLogWriter>(new UpdateLogWriter(path, std::move(shared)));
}

UpdateLogWriter::UpdateLogWriter(QString path, std::shared_ptr<Shared> shared)
    : m_path(std::move(path))
    , m_shared(std::move(shared))
{
}

// The queued blocks hold the shared state; the file closes when the last of
// them (or the writer) lets go of it.
UpdateLogWriter::~UpdateLogWriter() = default;

void UpdateLogWriter::write(const QString &text)
{
    std::shared_ptr<Shared> shared = m_shared;
    {
        QMutexLocker lock(&shared->mutex);
        if (shared->pendingSize + text.size() > pendingCap && !shared->pending.isEmpty()) {
            ++shared->dropped;
            return;
        }
        shared->pending.append(text);
        shared->pendingSize += text.size();
        if (shared->batchQueued)
            return;
        shared->batchQueued = true;
    }
    const QString path = m_path;
    // One block writes everything that waits when it runs.
    shared->writeQueue.async([shared, path] { shared->drain(path); });
}

void UpdateLogWriter::keepRunWithin(qint64 bytes)
{
    std::shared_ptr<Shared> shared = m_shared;
    // Each part takes half of what the slack and the count leave.
    const qint64 partBytes = qMax<qint64>(1024, (bytes - runSlack) / 2 - 128);
    shared->writeQueue.async([shared, partBytes] {
        shared->run = Shared::Run();
        shared->run.partBytes = partBytes;
    });
}

void UpdateLogWriter::finishRun()
{
    std::shared_ptr<Shared> shared = m_shared;
    const QString path = m_path;
    shared->writeQueue.async([shared, path] {
        // The entries written so far first.
        shared->drain(path);
        if (shared->fd < 0 || shared->run.partBytes == 0)
            return;
        const QString stamp = Clock::now().toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        shared->compact(stamp);
    });
}

std::function<void()> UpdateLogWriter::holdWritesForTesting()
{
    auto gate = std::make_shared<QSemaphore>(0);
    m_shared->writeQueue.async([gate] { gate->acquire(); });
    return [gate] { gate->release(); };
}

void UpdateLogWriter::flush()
{
    m_shared->writeQueue.sync();
}

bool UpdateLogWriter::writePrevious(const QString &path, const QByteArray &bytes, QString *error)
{
    // A new file of our own (made exclusively, never through a link), moved
    // over the name: a link or a file there is replaced as a name, and what
    // a link pointed at stays untouched.
    const QString previous = path + QStringLiteral(".prev");
    QTemporaryFile file(previous + QStringLiteral(".XXXXXX"));
    if (!file.open()) {
        *error = file.errorString();
        return false;
    }
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        *error = file.errorString();
        return false;
    }
    if (std::rename(QFile::encodeName(file.fileName()).constData(), QFile::encodeName(previous).constData()) != 0) {
        *error = updateLogErrno(errno);
        return false;
    }
    file.setAutoRemove(false);
    return true;
}

void UpdateLogWriter::_rotateIfNeeded(int fd, const QString &path, qint64 maxBytes)
{
    if (fileSize(fd) <= maxBytes)
        return;
    _rotateInPlace(fd, path, maxBytes);
}

void UpdateLogWriter::_rotateInPlace(int fd, const QString &path, qint64 maxBytes)
{
    const std::optional<QByteArray> tail = lastBytesOfFile(fd, maxBytes);
    if (!tail)
        return;
    QString error;
    if (writePrevious(path, *tail, &error)) {
        if (::ftruncate(fd, 0) != 0)
            qCWarning(lcVarno, "update log could not be emptied: %s", qUtf8Printable(updateLogErrno(errno)));
        return;
    }
    // Without the copy the log keeps its newest whole lines, so that it stays
    // bounded all the same.
    qCWarning(lcVarno, "update log: %s.prev could not be written (%s); keeping the log's newest lines in place",
              qUtf8Printable(path), qUtf8Printable(error));
    QByteArray kept = tail->right(maxBytes / 2);
    const qsizetype newline = kept.indexOf('\n');
    if (newline >= 0)
        kept = kept.sliced(newline + 1);
    if (::ftruncate(fd, 0) == 0)
        appendAll(fd, kept);
}
