/*
 * Opens a path only when it is a regular file, without blocking on whatever stands there. An lstat
 * look first refuses a link, FIFO, device, socket or folder. open() then runs with O_NOFOLLOW and
 * O_NONBLOCK, so neither a planted link nor a FIFO without a writer can redirect or stall it. An
 * fstat on the descriptor checks the type again before blocking mode is restored. Every failure
 * comes back as an Opened with text naming the path, plus the kind of entry when that was the
 * cause, or errno otherwise. readHead, readTail and openFile build on open(); the path-taking
 * readers close the descriptor themselves.
 */
#include "base/RegularFile.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The system's message for an errno value, decoded from the locale's encoding.
QString regularFileErrno(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The entry's own mode, never a link's target. It is 0 when lstat fails, and a 0 matches no S_IS
// test.
mode_t lstatMode(const QByteArray &name)
{
    struct stat status {};
    return ::lstat(name.constData(), &status) == 0 ? status.st_mode : 0;
}

// The empty text stands for a regular file; callers test isEmpty() to mean there is nothing to
// refuse.
QString kindOfMode(mode_t mode)
{
    if (S_ISREG(mode))
        return QString();
    if (S_ISLNK(mode))
        return QStringLiteral("a symbolic link");
    if (S_ISFIFO(mode))
        return QStringLiteral("a FIFO");
    if (S_ISDIR(mode))
        return QStringLiteral("a folder");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    if (S_ISCHR(mode))
        return QStringLiteral("a character device");
    if (S_ISBLK(mode))
        return QStringLiteral("a block device");
    return QStringLiteral("a special file");
}

QString notRegularText(const QString &path, const QString &kind)
{
    return QStringLiteral("%1 is %2, not a regular file").arg(path, kind);
}

// O_NONBLOCK keeps open() from waiting on a FIFO, O_NOFOLLOW makes it fail on a final link, and
// O_NOCTTY keeps a terminal from becoming the controlling one. `write` gets no O_TRUNC: emptying
// is done by ftruncate in open(), only after fstat has shown a regular file.
int flagsFor(RegularFile::Access access)
{
    const int common = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    switch (access) {
    case RegularFile::Access::read:
        return common | O_RDONLY;
    case RegularFile::Access::write:
    case RegularFile::Access::readWrite:
        return common | (access == RegularFile::Access::write ? O_WRONLY : O_RDWR) | O_CREAT;
    case RegularFile::Access::append:
        return common | O_WRONLY | O_CREAT | O_APPEND;
    case RegularFile::Access::readAppend:
        return common | O_RDWR | O_CREAT | O_APPEND;
    }
    // Reached only for a value outside the enum.
    return common | O_RDONLY;
}

void closeQuietly(int fd)
{
    // A close interrupted by a signal has still released the descriptor on
    // Linux; it is never retried.
    ::close(fd);
}

// Reads up to `limit` bytes from `offset` on; false when a read fails.
bool readRange(int fd, off_t offset, qint64 limit, QByteArray &bytes)
{
    // The buffer is sized to the whole limit up front and cut back to what was read. For example,
    // with a limit of 100 on a 60-byte file, pread gives 60, then 0 ends the loop, and the buffer
    // is truncated to 60. EINTR retries the same range.
    bytes.resize(qsizetype(limit));
    qint64 done = 0;
    while (done < limit) {
        const ssize_t got = ::pread(fd, bytes.data() + done, size_t(limit - done), offset + off_t(done));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (got == 0)
            break;
        done += got;
    }
    bytes.truncate(qsizetype(done));
    return true;
}

// Which end of the file readPart takes its bytes from.
enum class ReadEnd { head, tail };

std::optional<QByteArray> readPart(const QString &path, qint64 limit, ReadEnd end, QString *error)
{
    const RegularFile::Opened opened = RegularFile::open(path, RegularFile::Access::read);
    if (!opened.ok()) {
        if (error)
            *error = opened.error;
        return std::nullopt;
    }
    struct stat status {};
    QByteArray bytes;
    bool read = ::fstat(opened.fd, &status) == 0;
    if (read) {
        const qint64 size = qint64(status.st_size);
        // `wanted` clamps the limit into 0..size. A limit of 4096 on a 1000-byte file reads all
        // 1000 from offset 0. A tail of 100 starts at offset 900. A negative limit reads nothing.
        const qint64 wanted = std::clamp<qint64>(limit, 0, std::max<qint64>(size, 0));
        const off_t offset = end == ReadEnd::tail ? off_t(size - wanted) : off_t(0);
        read = readRange(opened.fd, offset, wanted, bytes);
    }
    // errno is saved before close() can change it; it is used only when `read` is false.
    const int readError = errno;
    closeQuietly(opened.fd);
    if (!read) {
        if (error)
            *error = QStringLiteral("Cannot read %1: %2").arg(path, regularFileErrno(readError));
        return std::nullopt;
    }
    return bytes;
}

} // namespace

namespace RegularFile {

// Empty both when lstat fails (nothing there) and for a regular file. open() relies on this so
// that an absent path may still be created.
QString describeNonRegular(const QString &path)
{
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return QString();
    return kindOfMode(status.st_mode);
}

Opened open(const QString &path, Access access, mode_t permissions)
{
    // Default options: every link is refused and no hook runs.
    return open(path, access, permissions, Options{});
}

Opened open(const QString &path, Access access, mode_t permissions, const Options &options)
{
    Opened opened;
    const QByteArray name = QFile::encodeName(path);
    // A name that encodes to nothing is refused before any system call.
    if (name.isEmpty()) {
        opened.error = QStringLiteral("Cannot open a file without a name");
        return opened;
    }
    // Records the kind and a message naming the path, and returns a copy of `opened` with fd still
    // -1.
    const auto refuse = [&opened, &path](const QString &kind) {
        opened.kind = kind;
        opened.error = notRegularText(path, kind);
        return opened;
    };

    // Look first, so that a device is never even opened; the type is checked
    // again on the open descriptor, which nothing can swap.
    int flags = flagsFor(access);
    const QString kindBefore = describeNonRegular(path);
    if (!kindBefore.isEmpty()) {
        // The one exception to refusing: the option is set, the entry is itself a link, and stat
        // through it finds a regular file.
        struct stat target {};
        if (!options.throughLinkToRegularFile || !S_ISLNK(lstatMode(name)) || ::stat(name.constData(), &target) != 0
            || !S_ISREG(target.st_mode))
            return refuse(kindBefore);
        // Through the link, but never creating what it names.
        flags &= ~(O_NOFOLLOW | O_CREAT);
    }
    // The hook runs after the look and before the open, which is exactly where a swapped entry
    // must be caught.
    if (options.beforeOpen)
        options.beforeOpen(path);

    int fd = -1;
    do {
        fd = ::open(name.constData(), flags, permissions);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int openError = errno;
        // Something else took the path's place between the look and the open
        // (a FIFO without a reader gives ENXIO, a link ELOOP).
        const QString kind = describeNonRegular(path);
        // Through a link, an error of the target itself (no permission) is
        // said as it is.
        const bool targetError = !kindBefore.isEmpty() && kind == kindBefore && openError != ENOENT && openError != ELOOP;
        // The kind found now replaces the system error, except through an allowed link whose
        // target failed on its own terms. For example, the link is still there and the error is
        // EACCES: the errno text is kept. ENOENT or ELOOP through a link is still reported as the
        // link being refused.
        if (!kind.isEmpty() && !targetError)
            return refuse(kind);
        opened.errorNumber = openError;
        opened.error = QStringLiteral("Cannot open %1: %2").arg(path, regularFileErrno(openError));
        return opened;
    }

    struct stat status {};
    // A descriptor whose type cannot be read is closed and reported with that errno.
    if (::fstat(fd, &status) != 0) {
        const int statError = errno;
        closeQuietly(fd);
        opened.errorNumber = statError;
        opened.error = QStringLiteral("Cannot open %1: %2").arg(path, regularFileErrno(statError));
        return opened;
    }
    // The check on the descriptor itself, which nothing can swap. It catches a change between
    // lstat and open, and a linked target that is no longer regular.
    if (!S_ISREG(status.st_mode)) {
        closeQuietly(fd);
        return refuse(kindOfMode(status.st_mode));
    }

    // Clearing O_NONBLOCK gives blocking reads and writes from here on. Truncation for `write`
    // happens only now, so a device or FIFO is never emptied.
    const int fdFlags = ::fcntl(fd, F_GETFL);
    if (fdFlags < 0 || ::fcntl(fd, F_SETFL, fdFlags & ~O_NONBLOCK) != 0
        || (access == Access::write && ::ftruncate(fd, 0) != 0)) {
        const int setupError = errno;
        closeQuietly(fd);
        opened.errorNumber = setupError;
        opened.error = QStringLiteral("Cannot open %1: %2").arg(path, regularFileErrno(setupError));
        return opened;
    }
    // Only this path sets fd; the caller owns it from here.
    opened.fd = fd;
    return opened;
}

bool openFile(QFile &file, const QString &path, Access access, QString *error, mode_t permissions)
{
    const Opened opened = open(path, access, permissions);
    if (!opened.ok()) {
        if (error)
            *error = opened.error;
        return false;
    }
    // The QIODevice mode mirrors the open flags chosen by flagsFor for the same access.
    QIODevice::OpenMode mode = QIODevice::ReadOnly;
    switch (access) {
    case Access::read:
        mode = QIODevice::ReadOnly;
        break;
    case Access::write:
        mode = QIODevice::WriteOnly;
        break;
    case Access::append:
        mode = QIODevice::WriteOnly | QIODevice::Append;
        break;
    case Access::readWrite:
        mode = QIODevice::ReadWrite;
        break;
    case Access::readAppend:
        mode = QIODevice::ReadWrite | QIODevice::Append;
        break;
    }
    // When QFile refuses the descriptor, it is closed here, so nothing stays open on failure.
    if (!file.open(opened.fd, mode, QFileDevice::AutoCloseHandle)) {
        closeQuietly(opened.fd);
        if (error)
            *error = QStringLiteral("Cannot open %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

std::optional<QByteArray> readHead(const QString &path, qint64 limit, QString *error)
{
    return readPart(path, limit, ReadEnd::head, error);
}

// Reads with pread from offset 0, so the descriptor's file position is left as it was. A negative
// limit reads nothing, and fd is never closed here. errno is read right after readRange fails,
// before anything can change it.
std::optional<QByteArray> readHead(int fd, const QString &path, qint64 limit, QString *error)
{
    QByteArray bytes;
    if (readRange(fd, 0, std::max<qint64>(limit, 0), bytes))
        return bytes;
    const QString reason = regularFileErrno(errno);
    if (error)
        *error = path.isEmpty() ? reason : QStringLiteral("Cannot read %1: %2").arg(path, reason);
    return std::nullopt;
}

// Same opening and sizing as readHead; only the offset differs.
std::optional<QByteArray> readTail(const QString &path, qint64 limit, QString *error)
{
    return readPart(path, limit, ReadEnd::tail, error);
}

} // namespace RegularFile
