#include "platform/UserDefaults.h"

#include "base/Logging.h"
#include "base/RegularFile.h"
#include "platform/VarnoPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace UserDefaults {

namespace {

using namespace std::chrono_literals;

// What the app keeps here is a few dozen keys; a file far beyond that is not
// one it wrote, and reading it whole would hold up the start for minutes.
constexpr qint64 largestFile = 1024 * 1024;

// Another process of the app holds the lock only while it writes a few lines.
constexpr auto lockWait = 500ms;
constexpr auto lockRetry = 10ms;

const QString generalSection = QStringLiteral("General");

struct Section {
    QString name;
    QList<std::pair<QString, QString>> entries; // key, value as the file spells it
};

using Contents = QList<Section>;

// The store of the whole process: what the file holds (or, once set aside,
// what this run keeps instead) and why it is set aside.
struct Store {
    QMutex mutex;
    QString path;
    Contents contents;
    std::optional<QString> notKept; // the reason, for the log and the screen
    bool untold = false;            // set aside, and Notices not told yet
    std::function<void(const QString &)> beforeOpen;
};

Store &store()
{
    static Store shared;
    return shared;
}

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString lockPath(const QString &path)
{
    return path + QStringLiteral(".lock");
}

// A descriptor on the regular file at `path`, opened without following a link
// and without blocking; or why there is none. `absent` when nothing is there.
struct Opened {
    int fd = -1;
    bool absent = false;
    QString kind;  // what stands there instead of a regular file
    QString error; // why it could not be opened
};

Opened openRegular(Store &state, const QString &path, int flags)
{
    Opened opened;
    // Look first, so that a device is never even opened; the type is checked
    // again on the open descriptor, which nothing can swap.
    opened.kind = RegularFile::describeNonRegular(path);
    if (!opened.kind.isEmpty())
        return opened;
    if (state.beforeOpen)
        state.beforeOpen(path);
    const QByteArray name = QFile::encodeName(path);
    int fd = -1;
    do {
        fd = ::open(name.constData(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int openError = errno;
        opened.absent = openError == ENOENT;
        // Something else took the path's place between the look and the open
        // (a link gives ELOOP, a folder EISDIR).
        opened.kind = RegularFile::describeNonRegular(path);
        if (opened.kind.isEmpty())
            opened.error = errnoText(openError);
        return opened;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        const int statError = errno;
        ::close(fd);
        if (S_ISFIFO(status.st_mode))
            opened.kind = QStringLiteral("a FIFO");
        else if (S_ISDIR(status.st_mode))
            opened.kind = QStringLiteral("a folder");
        else if (status.st_mode != 0)
            opened.kind = QStringLiteral("a special file");
        else
            opened.error = errnoText(statError);
        return opened;
    }
    opened.fd = fd;
    return opened;
}

QString whyUnusable(const QString &what, const QString &path, const Opened &opened, const QString &doing)
{
    if (!opened.kind.isEmpty())
        return QStringLiteral("%1 %2 is %3, not a regular file").arg(what, path, opened.kind);
    return QStringLiteral("%1 %2 can't be %3: %4").arg(what, path, doing, opened.error);
}

QString unquoted(const QString &raw)
{
    if (raw.size() < 2 || !raw.startsWith(QLatin1Char('"')) || !raw.endsWith(QLatin1Char('"')))
        return raw;
    QString text;
    for (qsizetype i = 1; i + 1 < raw.size(); ++i) {
        QChar c = raw.at(i);
        if (c == QLatin1Char('\\') && i + 2 < raw.size()) {
            c = raw.at(++i);
            if (c == QLatin1Char('n'))
                c = QLatin1Char('\n');
        }
        text.append(c);
    }
    return text;
}

// How the file spells `value`: the app writes flags ("true", "false") and
// numbers as they are, any other text quoted when it needs to be.
QString spelled(const QVariant &value)
{
    if (value.typeId() == QMetaType::Bool)
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    const QString text = value.toString();
    static const QString plain = QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-.:/+");
    bool needsQuotes = text.isEmpty();
    for (const QChar c : text)
        needsQuotes = needsQuotes || !plain.contains(c);
    if (!needsQuotes)
        return text;
    QString quoted = QStringLiteral("\"");
    for (const QChar c : text) {
        if (c == QLatin1Char('"') || c == QLatin1Char('\\'))
            quoted.append(QLatin1Char('\\'));
        quoted.append(c == QLatin1Char('\n') ? QStringLiteral("\\n") : QString(c));
    }
    return quoted.append(QLatin1Char('"'));
}

Contents parse(const QByteArray &bytes)
{
    Contents contents;
    for (const QByteArray &rawLine : bytes.split('\n')) {
        const QString line = QString::fromUtf8(rawLine).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            contents.append(Section{line.mid(1, line.size() - 2), {}});
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals <= 0)
            continue;
        if (contents.isEmpty())
            contents.append(Section{generalSection, {}});
        contents.last().entries.append({line.left(equals).trimmed(), line.mid(equals + 1).trimmed()});
    }
    return contents;
}

QByteArray format(const Contents &contents)
{
    QByteArray bytes;
    for (const Section &section : contents) {
        if (section.entries.isEmpty())
            continue;
        if (!bytes.isEmpty())
            bytes.append('\n');
        bytes.append('[').append(section.name.toUtf8()).append("]\n");
        for (const auto &[key, value] : section.entries)
            bytes.append(key.toUtf8()).append('=').append(value.toUtf8()).append('\n');
    }
    return bytes;
}

const QString *find(const Contents &contents, const QString &key)
{
    for (const Section &section : contents) {
        if (section.name != generalSection)
            continue;
        for (const auto &entry : section.entries) {
            if (entry.first == key)
                return &entry.second;
        }
    }
    return nullptr;
}

// Reads the settings file: what it holds (nothing when it is absent), or why
// it can't be used. Never reads more than the cap and one byte.
std::optional<Contents> readFile(Store &state, QString *reason)
{
    const QString what = QStringLiteral("the settings file");
    const Opened opened = openRegular(state, state.path, O_RDONLY);
    if (opened.absent)
        return Contents();
    if (opened.fd < 0) {
        *reason = whyUnusable(what, state.path, opened, QStringLiteral("read"));
        return std::nullopt;
    }
    struct stat status {};
    QByteArray bytes;
    bool read = ::fstat(opened.fd, &status) == 0;
    int readError = read ? 0 : errno;
    if (read && status.st_size <= largestFile) {
        bytes.resize(largestFile + 1);
        qint64 done = 0;
        while (done < bytes.size()) {
            const ssize_t got = ::read(opened.fd, bytes.data() + done, size_t(bytes.size() - done));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0) {
                read = got == 0;
                readError = errno;
                break;
            }
            done += got;
        }
        bytes.truncate(done);
    }
    ::close(opened.fd);
    if (!read) {
        *reason = QStringLiteral("%1 %2 can't be read: %3").arg(what, state.path, errnoText(readError));
        return std::nullopt;
    }
    if (status.st_size > largestFile || bytes.size() > largestFile) {
        *reason = QStringLiteral("%1 %2 is larger than 1 MiB (%3 bytes)")
                      .arg(what, state.path)
                      .arg(std::max<qint64>(status.st_size, bytes.size()));
        return std::nullopt;
    }
    return parse(bytes);
}

void setAside(Store &state, const QString &reason)
{
    if (state.notKept)
        return;
    state.notKept = reason;
    state.untold = true;
    qCWarning(lcVarno, "%s: settings are not kept after this run", qUtf8Printable(reason));
}

// The file's store, read again when the file changed place (a test's home)
// and on every open while the settings are kept, so that what another
// process of the app wrote is seen.
void refresh(Store &state)
{
    const QString path = filePath();
    if (path != state.path) {
        state.path = path;
        state.contents.clear();
        state.notKept.reset();
    }
    if (state.notKept)
        return;
    QString reason;
    if (const std::optional<Contents> read = readFile(state, &reason)) {
        state.contents = *read;
        // Only for an early word on screen: what a write finds at the lock
        // when it opens it is what decides.
        const QString lockKind = RegularFile::describeNonRegular(lockPath(path));
        if (!lockKind.isEmpty())
            setAside(state,
                     QStringLiteral("the settings file's lock %1 is %2, not a regular file").arg(lockPath(path), lockKind));
        return;
    }
    // This run goes on with what it read before, if anything.
    setAside(state, reason);
}

// Tells Notices once the store is let go, so that whoever it tells may read
// the store at once.
class Access {
public:
    Access()
        : m_locked(&store().mutex)
    {
        refresh(store());
    }

    ~Access()
    {
        const bool tell = std::exchange(store().untold, false);
        m_locked.unlock();
        if (tell)
            Q_EMIT Notices::shared()->setAside();
    }

    Access(const Access &) = delete;
    Access &operator=(const Access &) = delete;

    Store &state() const { return store(); }

private:
    QMutexLocker<QMutex> m_locked;
};

// The lock of the settings file, held while this object lives.
class FileLock {
public:
    explicit FileLock(Store &state)
    {
        const QString path = lockPath(state.path);
        const QByteArray name = QFile::encodeName(path);
        const auto deadline = std::chrono::steady_clock::now() + lockWait;
        for (;;) {
            const Opened opened = openRegular(state, path, O_RDWR | O_CREAT);
            if (opened.fd < 0) {
                m_problem = whyUnusable(QStringLiteral("the settings file's lock"), path, opened,
                                        QStringLiteral("opened"));
                return;
            }
            int locked = -1;
            do {
                locked = ::flock(opened.fd, LOCK_EX | LOCK_NB);
            } while (locked != 0 && errno == EINTR);
            // Another process may have removed the lock it held and another
            // made a new one meanwhile: only the file at the path locks.
            struct stat held {};
            struct stat there {};
            if (locked == 0 && ::fstat(opened.fd, &held) == 0 && ::lstat(name.constData(), &there) == 0
                && held.st_dev == there.st_dev && held.st_ino == there.st_ino) {
                m_fd = opened.fd;
                m_name = name;
                return;
            }
            const bool busy = locked != 0 && errno == EWOULDBLOCK;
            const int lockError = errno;
            ::close(opened.fd);
            if (locked != 0 && !busy) {
                m_problem = QStringLiteral("the settings file's lock %1 can't be taken: %2").arg(path, errnoText(lockError));
                return;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                m_problem = QStringLiteral("the settings file's lock %1 is held by another process").arg(path);
                return;
            }
            std::this_thread::sleep_for(lockRetry);
        }
    }

    ~FileLock()
    {
        if (m_fd < 0)
            return;
        // Removed while held, as the next writer checks.
        ::unlink(m_name.constData());
        ::close(m_fd);
    }

    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;

    const std::optional<QString> &problem() const { return m_problem; }

private:
    int m_fd = -1;
    QByteArray m_name;
    std::optional<QString> m_problem;
};

// Writes `contents` to a new file beside the settings file and renames it
// over it; why not, when it fails.
std::optional<QString> replaceFile(const QString &path, const QByteArray &bytes)
{
    const QString what = QStringLiteral("the settings file %1 can't be written: %2");
    QByteArray temporary = QFile::encodeName(path) + QByteArrayLiteral(".XXXXXX");
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return what.arg(path, errnoText(errno));
    qint64 done = 0;
    int error = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0) {
            error = wrote < 0 ? errno : EIO;
            break;
        }
        done += wrote;
    }
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    // rename() replaces whatever is at the path itself, never what a link
    // there points to.
    if (error == 0 && ::rename(temporary.constData(), QFile::encodeName(path).constData()) != 0)
        error = errno;
    if (error == 0)
        return std::nullopt;
    ::unlink(temporary.constData());
    return what.arg(path, errnoText(error));
}

// Applies `change` to what the file holds now, under its lock, and writes
// it; or, with the settings set aside, to this run's own. True when the
// file holds the change.
bool write(const std::function<void(Contents &)> &change)
{
    const Access access;
    Store &state = access.state();
    if (state.notKept) {
        change(state.contents);
        return false;
    }
    QString problem;
    if (!QDir().mkpath(QFileInfo(state.path).absolutePath())) {
        problem = QStringLiteral("the settings folder %1 can't be made").arg(QFileInfo(state.path).absolutePath());
    } else {
        const FileLock lock(state);
        if (lock.problem()) {
            problem = *lock.problem();
        } else if (std::optional<Contents> current = readFile(state, &problem)) {
            change(*current);
            if (const std::optional<QString> failed = replaceFile(state.path, format(*current)))
                problem = *failed;
            else
                state.contents = *current;
        }
    }
    if (problem.isEmpty())
        return true;
    // This run goes on with what it had and the change.
    setAside(state, problem);
    change(state.contents);
    return false;
}

} // namespace

QString filePath()
{
    const QString explicitFile = qEnvironmentVariable("VARNO_SETTINGS_FILE");
    if (!explicitFile.isEmpty())
        return explicitFile;
    return VarnoPaths::configHome() + QStringLiteral("/VARNO/org.varno.workshop.ini");
}

std::unique_ptr<Defaults> open()
{
    const Access access;
    return std::make_unique<Defaults>();
}

QVariant Defaults::value(const QString &key, const QVariant &fallback) const
{
    const Access access;
    const QString *raw = find(access.state().contents, key);
    return raw ? QVariant(unquoted(*raw)) : fallback;
}

bool Defaults::setValue(const QString &key, const QVariant &value)
{
    const QString raw = spelled(value);
    return write([&key, &raw](Contents &contents) {
        for (Section &section : contents) {
            if (section.name != generalSection)
                continue;
            for (auto &entry : section.entries) {
                if (entry.first == key) {
                    entry.second = raw;
                    return;
                }
            }
            section.entries.append({key, raw});
            return;
        }
        contents.prepend(Section{generalSection, {{key, raw}}});
    });
}

bool Defaults::remove(const QString &key)
{
    return write([&key](Contents &contents) {
        for (Section &section : contents) {
            if (section.name == generalSection)
                section.entries.removeIf([&key](const auto &entry) { return entry.first == key; });
        }
    });
}

bool Defaults::clear()
{
    return write([](Contents &contents) { contents.clear(); });
}

std::optional<QString> notKeptText()
{
    const Access access;
    const Store &state = access.state();
    if (!state.notKept)
        return std::nullopt;
    return QStringLiteral("VARNO can\u2019t keep its settings: %1. What you change now lasts only until VARNO quits.")
        .arg(*state.notKept);
}

Notices *Notices::shared()
{
    static Notices *const notices = [] {
        auto *made = new Notices;
        if (QCoreApplication *app = QCoreApplication::instance())
            made->moveToThread(app->thread());
        return made;
    }();
    return notices;
}

namespace {

// True when the folder `name` of `parent` is a stand-in folder of this user
// holding only stand-in files; their names then in `files`.
bool isLeftoverFolder(int parent, const char *name, QList<QByteArray> *files)
{
    struct stat there {};
    if (::fstatat(parent, name, &there, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(there.st_mode)
        || there.st_uid != ::getuid() || (there.st_mode & 077) != 0)
        return false;
    const int folder = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (folder < 0)
        return false;
    struct stat opened {};
    DIR *listing = nullptr;
    if (::fstat(folder, &opened) != 0 || opened.st_dev != there.st_dev || opened.st_ino != there.st_ino
        || !(listing = ::fdopendir(folder))) {
        ::close(folder);
        return false;
    }
    static const QRegularExpression standIn(QStringLiteral("^org\\.varno\\.workshop-[0-9]+\\.ini(\\..*)?$"));
    bool ours = true;
    while (const dirent *entry = ::readdir(listing)) {
        const QByteArray file(entry->d_name);
        if (file == "." || file == "..")
            continue;
        struct stat status {};
        ours = ours && standIn.match(QString::fromUtf8(file)).hasMatch()
            && ::fstatat(folder, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(status.st_mode)
            && status.st_uid == ::getuid();
        files->append(file);
    }
    if (ours) {
        for (const QByteArray &file : std::as_const(*files))
            ours = ::unlinkat(folder, file.constData(), 0) == 0 && ours;
    }
    ::closedir(listing);
    return ours;
}

} // namespace

void removeLeftoverStandIns()
{
    const int temp = ::open(QFile::encodeName(QDir::tempPath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (temp < 0)
        return;
    static const QRegularExpression folderName(QStringLiteral("^VARNO Workshop-[A-Za-z0-9]{6}$"));
    QList<QByteArray> names;
    if (DIR *listing = ::fdopendir(::dup(temp))) {
        while (const dirent *entry = ::readdir(listing)) {
            if (folderName.match(QString::fromUtf8(entry->d_name)).hasMatch())
                names.append(QByteArray(entry->d_name));
        }
        ::closedir(listing);
    }
    for (const QByteArray &name : std::as_const(names)) {
        QList<QByteArray> files;
        if (isLeftoverFolder(temp, name.constData(), &files) && ::unlinkat(temp, name.constData(), AT_REMOVEDIR) == 0)
            qCInfo(lcVarno, "removed the settings an earlier run kept in %s",
                   qUtf8Printable(QDir(QDir::tempPath()).filePath(QString::fromUtf8(name))));
    }
    ::close(temp);
}

namespace testing {
void setBeforeOpen(std::function<void(const QString &path)> hook)
{
    Store &state = store();
    QMutexLocker locked(&state.mutex);
    state.beforeOpen = std::move(hook);
}
} // namespace testing

} // namespace UserDefaults
