#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

#include <sys/types.h>

class QFile;

// Opening a file the app expects to be a plain file (a log, a version
// stamp) without ever blocking on something else at that path. A FIFO, a
// device, a socket or a folder there is refused with a clear error instead of
// hanging the caller in open() or read(), and a symbolic link is never
// followed, so a link planted in place of a log cannot make the app write
// elsewhere. Every open is non-blocking and close-on-exec; once the type is
// known to be a regular file the descriptor is made blocking again.
namespace RegularFile {

// How a file is opened. `write` creates the file or empties it, `append`
// creates it or writes at its end, `readWrite` creates it and keeps what it
// holds, `readAppend` is `append` that may also read (and trim) the file.
enum class Access { read, write, append, readWrite, readAppend };

// A descriptor open on a regular file, or the reason there is none. The
// caller owns `fd` and closes it (or hands it to a QFile, see openFile()).
struct Opened {
    int fd = -1;
    QString error;
    QString kind;        // what stands at the path instead, when that is why ("a FIFO")
    int errorNumber = 0; // the system's error otherwise (ENOENT: nothing is there)

    bool ok() const { return fd >= 0; }
};

// Opens `path` as the access says. Fails, with `error` saying why (and
// naming the path), when the path is a symbolic link (dangling or not), a
// FIFO, a device, a socket or a folder, or cannot be opened. A new file gets
// `permissions`, less the umask. Never blocks on the kind of file at the path.
Opened open(const QString &path, Access access, mode_t permissions = 0666);

// How open() treats the path beyond the above.
struct Options {
    // A symbolic link whose target is a regular file is opened as that file
    // (a file the person keeps elsewhere and links in); a link to nothing, to
    // a folder or to anything else is still refused.
    bool throughLinkToRegularFile = false;
    // Called with the path between the look at what stands there and the
    // open, for tests that put something else there at that moment.
    std::function<void(const QString &path)> beforeOpen;
};

Opened open(const QString &path, Access access, mode_t permissions, const Options &options);

// Opens `path` as open() does and hands the descriptor to `file`, which then
// owns and closes it (`file` must not be open; its file name stays unset).
// False, with the reason in `*error` when given, when it could not be opened.
bool openFile(QFile &file, const QString &path, Access access, QString *error = nullptr, mode_t permissions = 0666);

// What stands at `path` when it is not a regular file, in words for a log
// ("a FIFO", "a symbolic link", "a folder", ...): the empty text when it is
// a regular file or nothing is there. Does not follow a final link.
QString describeNonRegular(const QString &path);

// The first `limit` bytes of the regular file at `path` (all of it when it is
// smaller), opened as open() does; nothing, with the reason in `*error` when
// given, when it is absent, not a regular file, or cannot be read.
std::optional<QByteArray> readHead(const QString &path, qint64 limit, QString *error = nullptr);

// The first `limit` bytes of the file open on `fd` (as open() gave it);
// nothing, with the reason in `*error` (naming `path`, when not empty) when
// given, when it cannot be read. The caller still owns `fd`.
std::optional<QByteArray> readHead(int fd, const QString &path, qint64 limit, QString *error = nullptr);

// The last `limit` bytes of the regular file at `path` (all of it when it is
// smaller), opened as open() does; nothing, with the reason in `*error` when
// given, when it is absent, not a regular file, or cannot be read.
std::optional<QByteArray> readTail(const QString &path, qint64 limit, QString *error = nullptr);

} // namespace RegularFile
