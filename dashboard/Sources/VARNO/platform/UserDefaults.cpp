#include "platform/UserDefaults.h"

#include "base/Logging.h"
#include "base/RegularFile.h"
#include "platform/VarnoPaths.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QWaitCondition>

#include <cerrno>
#include <chrono>
#include <climits>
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

// How long a change waits for its write before the caller goes on (the write
// then lands on its own once the disk or another process of the app lets it).
constexpr auto writeWait = 100ms;

struct Section {
    QString name; // as the file spells it between the brackets
    bool general = false;
    QList<std::pair<QString, QString>> entries; // key, value as the file spells it
};

using Contents = QList<Section>;
using Change = std::function<void(Contents &)>;

// The store of the whole process: what the file holds with the changes not
// yet written (or, once set aside, what this run keeps instead) and why it is
// set aside.
struct Store {
    QMutex mutex;
    QWaitCondition changed; // a change queued, or written
    QString path;
    Contents contents;
    std::optional<QString> notKept; // the reason, for the log and the screen
    bool unread = false;            // set aside because the file could not be read
    bool untold = false;            // set aside, and Notices not told yet
    QList<Change> pending;          // changes not yet in the file, in order
    quint64 queued = 0;             // changes ever queued, and of them written
    quint64 written = 0;
    bool writerRunning = false;
    std::optional<std::chrono::milliseconds> writeWait = UserDefaults::writeWait;
    std::function<void(const QString &)> beforeOpen;
};

// Never destroyed: the writer's thread waits on it until the process ends.
Store &store()
{
    static Store *const shared = new Store;
    return *shared;
}

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString lockPath(const QString &path)
{
    return path + QStringLiteral(".lock");
}

QString whyUnusable(const QString &what, const QString &path, const RegularFile::Opened &opened, const QString &doing)
{
    if (!opened.kind.isEmpty())
        return QStringLiteral("%1 %2 is %3, not a regular file").arg(what, path, opened.kind);
    return QStringLiteral("%1 %2 can't be %3: %4").arg(what, path, doing, errnoText(opened.errorNumber));
}

// ---------------------------------------------------------------------------
// The file's lines, read as the previous store (an INI file of QSettings) read
// them: a `;` outside quotes starts a comment, a quoted value may hold line
// ends, `[general]` in any case and spacing is the General section, the last
// of a key repeated wins, and a value is unescaped as it did (quotes, `\`
// escapes, a list at each `,` outside quotes, `@` forms).

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// One line of the file from `pos` on: its start and length (the line ends at
// a line end or a `;` outside quotes), and where its first `=` outside quotes
// is; false at the end of the file.
bool nextLine(const QByteArray &data, qsizetype &pos, qsizetype &start, qsizetype &length, qsizetype &equals)
{
    const qsizetype size = data.size();
    bool inQuotes = false;
    equals = -1;
    start = pos;
    while (start < size && isSpace(data.at(start)))
        ++start;
    qsizetype i = start;
    while (i < size) {
        const char c = data.at(i++);
        if (c == '=') {
            if (!inQuotes && equals == -1)
                equals = i - 1;
        } else if (c == '\n' || c == '\r') {
            if (i == start + 1) {
                ++start;
            } else if (!inQuotes) {
                --i;
                break;
            }
        } else if (c == '\\') {
            if (i < size) {
                const char escaped = data.at(i++);
                if (i < size) {
                    const char next = data.at(i);
                    if ((escaped == '\n' && next == '\r') || (escaped == '\r' && next == '\n'))
                        ++i;
                }
            }
        } else if (c == '"') {
            inQuotes = !inQuotes;
        } else if (c == ';') {
            if (i == start + 1) {
                // A comment line: skipped whole.
                while (i < size && data.at(i) != '\n' && data.at(i) != '\r')
                    ++i;
                while (i < size && isSpace(data.at(i)))
                    ++i;
                start = i;
            } else if (!inQuotes) {
                --i;
                break;
            }
        }
    }
    pos = i;
    length = i - start;
    return length > 0 || i < size;
}

Contents parse(QByteArray bytes)
{
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    Contents contents;
    qsizetype pos = 0;
    qsizetype start = 0;
    qsizetype length = 0;
    qsizetype equals = -1;
    while (nextLine(bytes, pos, start, length, equals)) {
        if (length <= 0)
            continue;
        const QByteArray line = bytes.mid(start, length);
        if (line.startsWith('[')) {
            const qsizetype close = line.indexOf(']');
            const QByteArray name = close < 0 ? line.mid(1) : line.mid(1, close - 1);
            const QByteArray trimmed = name.trimmed();
            contents.append(Section{QString::fromUtf8(name), trimmed.compare("general", Qt::CaseInsensitive) == 0, {}});
            continue;
        }
        if (equals < 0 || line.startsWith('#'))
            continue;
        const QByteArray key = bytes.mid(start, equals - start).trimmed();
        if (key.isEmpty())
            continue;
        if (contents.isEmpty())
            contents.append(Section{QStringLiteral("General"), true, {}});
        contents.last().entries.append(
            {QString::fromUtf8(key), QString::fromUtf8(bytes.mid(equals + 1, start + length - equals - 1).trimmed())});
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

// The text of a value as the file spells it: quotes and escapes taken out;
// the items when it is a list (a `,` outside quotes).
QString unescaped(const QString &raw, QStringList *list)
{
    const QByteArray bytes = raw.toUtf8();
    QByteArray text;
    bool inQuotes = false;
    bool quoted = false;
    qsizetype chopLimit = 0;
    const auto chop = [&] {
        if (!quoted) {
            while (text.size() > chopLimit && (text.endsWith(' ') || text.endsWith('\t')))
                text.chop(1);
        }
    };
    qsizetype i = 0;
    const auto skipSpaces = [&] {
        while (i < bytes.size() && (bytes.at(i) == ' ' || bytes.at(i) == '\t'))
            ++i;
        chopLimit = text.size();
    };
    skipSpaces();
    while (i < bytes.size()) {
        const char c = bytes.at(i);
        if (c == '\\') {
            if (++i >= bytes.size())
                break;
            const char e = bytes.at(i++);
            static const char codes[][2] = {{'a', '\a'}, {'b', '\b'},  {'f', '\f'}, {'n', '\n'},
                                            {'r', '\r'}, {'t', '\t'},  {'v', '\v'}, {'"', '"'},
                                            {'?', '?'},  {'\'', '\''}, {'\\', '\\'}};
            bool known = false;
            for (const auto &code : codes) {
                if (e == code[0]) {
                    text.append(code[1]);
                    known = true;
                    break;
                }
            }
            if (!known && (e == 'x' || (e >= '0' && e <= '7'))) {
                const int base = e == 'x' ? 16 : 8;
                uint value = e == 'x' ? 0 : uint(e - '0');
                bool digits = e != 'x';
                while (i < bytes.size()) {
                    bool ok = false;
                    const uint digit = QByteArray(1, bytes.at(i)).toUInt(&ok, base);
                    if (!ok)
                        break;
                    value = value * uint(base) + digit;
                    digits = true;
                    ++i;
                }
                if (digits)
                    text.append(QString(QChar(char16_t(value))).toUtf8());
            }
            chopLimit = text.size();
        } else if (c == '"') {
            ++i;
            quoted = true;
            inQuotes = !inQuotes;
            if (!inQuotes)
                skipSpaces();
        } else if (c == ',' && !inQuotes) {
            chop();
            list->append(QString::fromUtf8(text));
            text.clear();
            quoted = false;
            ++i;
            skipSpaces();
        } else {
            text.append(c);
            ++i;
        }
    }
    chop();
    if (!list->isEmpty())
        list->append(QString::fromUtf8(text));
    return QString::fromUtf8(text);
}

// A value's text read as the previous store read it: `@@` a text starting
// with `@`, `@Invalid()` nothing, `@String(…)`, `@ByteArray(…)`, and what it
// wrote of other types (`@Variant(…)`).
QVariant decoded(const QString &text)
{
    if (!text.startsWith(QLatin1Char('@')))
        return text;
    if (text.endsWith(QLatin1Char(')'))) {
        if (text.startsWith(QLatin1String("@ByteArray(")))
            return QVariant(QStringView(text).sliced(11).chopped(1).toLatin1());
        if (text.startsWith(QLatin1String("@String(")))
            return QVariant(QStringView(text).sliced(8).chopped(1).toString());
        if (text.startsWith(QLatin1String("@Variant(")) || text.startsWith(QLatin1String("@DateTime("))) {
            const qsizetype open = text.indexOf(QLatin1Char('(')) + 1;
            QByteArray data = QStringView(text).sliced(open).chopped(1).toLatin1();
            QDataStream stream(&data, QIODevice::ReadOnly);
            stream.setVersion(QDataStream::Qt_4_0);
            QVariant value;
            stream >> value;
            return value;
        }
        if (text == QLatin1String("@Invalid()"))
            return QVariant();
    }
    if (text.startsWith(QLatin1String("@@")))
        return QVariant(text.sliced(1));
    return text;
}

QVariant valueOf(const QString &raw)
{
    QStringList list;
    const QString text = unescaped(raw, &list);
    if (list.isEmpty())
        return decoded(text);
    // A list of texts, unless an item is of another type.
    bool texts = true;
    for (QString &item : list) {
        if (item.startsWith(QLatin1String("@@")))
            item.remove(0, 1);
        else if (item.startsWith(QLatin1Char('@')))
            texts = false;
    }
    if (texts)
        return list;
    QStringList items;
    unescaped(raw, &items);
    QVariantList values;
    for (const QString &item : std::as_const(items))
        values.append(decoded(item));
    return values;
}

// How the file spells `value`: the app writes flags ("true", "false") and
// numbers as they are, any other text quoted when it needs to be (and a
// leading `@` doubled, as the previous store wrote it).
QString spelled(const QVariant &value)
{
    if (value.typeId() == QMetaType::Bool)
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    QString text = value.toString();
    if (text.startsWith(QLatin1Char('@')))
        text.prepend(QLatin1Char('@'));
    static const QString plain = QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-.:/+");
    bool needsQuotes = text.isEmpty();
    for (const QChar c : std::as_const(text))
        needsQuotes = needsQuotes || !plain.contains(c);
    if (!needsQuotes)
        return text;
    QString quoted = QStringLiteral("\"");
    for (const QChar c : std::as_const(text)) {
        if (c == QLatin1Char('"') || c == QLatin1Char('\\'))
            quoted.append(QLatin1Char('\\'));
        quoted.append(c == QLatin1Char('\n') ? QStringLiteral("\\n") : QString(c));
    }
    return quoted.append(QLatin1Char('"'));
}

// The last value of `key` in a General section: the one that counts.
std::pair<qsizetype, qsizetype> findLast(const Contents &contents, const QString &key)
{
    std::pair<qsizetype, qsizetype> found{-1, -1};
    for (qsizetype s = 0; s < contents.size(); ++s) {
        if (!contents.at(s).general)
            continue;
        const auto &entries = contents.at(s).entries;
        for (qsizetype e = 0; e < entries.size(); ++e) {
            if (entries.at(e).first == key)
                found = {s, e};
        }
    }
    return found;
}

const QString *find(const Contents &contents, const QString &key)
{
    const auto [s, e] = findLast(contents, key);
    return s < 0 ? nullptr : &contents.at(s).entries.at(e).second;
}

// ---------------------------------------------------------------------------
// The file.

struct FileRead {
    Contents contents;
    bool exists = false;
    mode_t mode = 0;
    gid_t group = 0;
};

RegularFile::Options fileOptions(const std::function<void(const QString &)> &beforeOpen)
{
    RegularFile::Options options;
    // A link to a regular file is the person's own arrangement (a dotfiles
    // folder); a link to anything else is not.
    options.throughLinkToRegularFile = true;
    options.beforeOpen = beforeOpen;
    return options;
}

// Reads the settings file: what it holds (nothing when it is absent), or why
// it can't be used. Never reads more than the cap and one byte.
std::optional<FileRead> readFile(const QString &path, const std::function<void(const QString &)> &beforeOpen,
                                 QString *reason)
{
    const QString what = QStringLiteral("the settings file");
    const RegularFile::Opened opened = RegularFile::open(path, RegularFile::Access::read, 0600, fileOptions(beforeOpen));
    if (!opened.ok() && opened.kind.isEmpty() && opened.errorNumber == ENOENT)
        return FileRead();
    if (!opened.ok()) {
        *reason = whyUnusable(what, path, opened, QStringLiteral("read"));
        return std::nullopt;
    }
    struct stat status {};
    const bool stated = ::fstat(opened.fd, &status) == 0;
    QString readError;
    const std::optional<QByteArray> bytes = stated
        ? RegularFile::readHead(opened.fd, QString(), largestFile + 1, &readError)
        : std::nullopt;
    const int statError = errno;
    ::close(opened.fd);
    if (!bytes) {
        *reason = QStringLiteral("%1 %2 can't be read: %3").arg(what, path, stated ? readError : errnoText(statError));
        return std::nullopt;
    }
    if (status.st_size > largestFile || bytes->size() > largestFile) {
        *reason = QStringLiteral("%1 %2 is larger than 1 MiB (%3 bytes)")
                      .arg(what, path)
                      .arg(std::max<qint64>(status.st_size, bytes->size()));
        return std::nullopt;
    }
    return FileRead{parse(*bytes), true, status.st_mode, status.st_gid};
}

void setAside(Store &state, const QString &reason, bool unread = false)
{
    if (state.notKept)
        return;
    state.notKept = reason;
    state.unread = unread;
    state.untold = true;
    state.pending.clear();
    state.written = state.queued;
    state.changed.wakeAll();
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
        state.unread = false;
        state.pending.clear();
        state.written = state.queued;
        state.changed.wakeAll();
    }
    if (state.notKept)
        return;
    QString reason;
    if (const std::optional<FileRead> read = readFile(path, state.beforeOpen, &reason)) {
        state.contents = read->contents;
        for (const Change &change : std::as_const(state.pending))
            change(state.contents);
        // Only for an early word on screen: what a write finds at the lock
        // when it opens it is what decides.
        const QString lockKind = RegularFile::describeNonRegular(lockPath(path));
        if (!lockKind.isEmpty())
            setAside(state,
                     QStringLiteral("the settings file's lock %1 is %2, not a regular file").arg(lockPath(path), lockKind));
        return;
    }
    // This run goes on with what it read before, if anything.
    setAside(state, reason, true);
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
    QMutex *mutex() const { return &store().mutex; }

private:
    QMutexLocker<QMutex> m_locked;
};

// The lock of the settings file, held while this object lives: waited for as
// long as another process of the app holds it (on the writer's own thread).
// Its holder removes it when done, so a lock taken on a file no longer at the
// path is taken again on the one there now.
class FileLock {
public:
    enum class Wait { untilFree, not_ };

    FileLock(const QString &settingsPath, const std::function<void(const QString &)> &beforeOpen, Wait wait)
    {
        const QString path = lockPath(settingsPath);
        const QByteArray name = QFile::encodeName(path);
        RegularFile::Options options;
        options.beforeOpen = beforeOpen;
        for (;;) {
            const RegularFile::Opened opened = RegularFile::open(path, RegularFile::Access::readWrite, 0600, options);
            if (!opened.ok()) {
                m_absentFolder = opened.kind.isEmpty() && opened.errorNumber == ENOENT;
                m_problem = whyUnusable(QStringLiteral("the settings file's lock"), path, opened,
                                        QStringLiteral("opened"));
                return;
            }
            int locked = -1;
            do {
                locked = ::flock(opened.fd, LOCK_EX | (wait == Wait::untilFree ? 0 : LOCK_NB));
            } while (locked != 0 && errno == EINTR);
            const int lockError = errno;
            struct stat held {};
            struct stat there {};
            if (locked == 0 && ::fstat(opened.fd, &held) == 0 && ::lstat(name.constData(), &there) == 0
                && held.st_dev == there.st_dev && held.st_ino == there.st_ino) {
                m_fd = opened.fd;
                m_name = name;
                m_size = held.st_size;
                return;
            }
            ::close(opened.fd);
            if (locked != 0) {
                m_busy = lockError == EWOULDBLOCK;
                m_problem = m_busy
                    ? QStringLiteral("the settings file's lock %1 is held by another process").arg(path)
                    : QStringLiteral("the settings file's lock %1 can't be taken: %2").arg(path, errnoText(lockError));
                return;
            }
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
    bool busy() const { return m_busy; }
    bool absentFolder() const { return m_absentFolder; }
    qint64 size() const { return m_size; }
    // Lets go of the lock without removing it.
    void keep() { ::close(std::exchange(m_fd, -1)); }

private:
    int m_fd = -1;
    QByteArray m_name;
    qint64 m_size = 0;
    bool m_busy = false;
    bool m_absentFolder = false;
    std::optional<QString> m_problem;
};

// The file a write replaces: the settings file, or the regular file a link
// there names (a file the person keeps elsewhere), replaced in its own
// folder so that the link stays.
QString replacedPath(const QString &path)
{
    if (RegularFile::describeNonRegular(path) != QLatin1String("a symbolic link"))
        return path;
    char resolved[PATH_MAX];
    if (!::realpath(QFile::encodeName(path).constData(), resolved))
        return path;
    return QFile::decodeName(QByteArray(resolved));
}

// Writes `bytes` to a new file beside `target` (with the mode and group of
// the file it replaces) and renames it over it; why not, when it fails.
std::optional<QString> replaceFile(const QString &path, const QString &target, const FileRead &before,
                                   const QByteArray &bytes)
{
    const QString what = QStringLiteral("the settings file %1 can't be written: %2");
    // The person made it read-only: not replaced, as a read-only folder.
    if (before.exists && (before.mode & S_IWUSR) == 0)
        return what.arg(path, QStringLiteral("it is read-only"));
    QByteArray temporary = QFile::encodeName(target) + QByteArrayLiteral(".XXXXXX");
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return what.arg(path, errnoText(errno));
    int error = 0;
    if (before.exists) {
        if (::fchmod(fd, before.mode & 07777) != 0)
            error = errno;
        struct stat made {};
        if (error == 0 && ::fstat(fd, &made) == 0 && made.st_gid != before.group)
            (void)::fchown(fd, uid_t(-1), before.group); // a group the person is not in stays the folder's
    }
    qint64 done = 0;
    while (error == 0 && done < bytes.size()) {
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
    // there points to: the target is named itself.
    if (error == 0 && ::rename(temporary.constData(), QFile::encodeName(target).constData()) != 0)
        error = errno;
    if (error == 0)
        return std::nullopt;
    ::unlink(temporary.constData());
    return what.arg(path, errnoText(error));
}

// Writes what is pending, one batch after another, off the caller's thread:
// a wait for another process of the app, or for the disk, holds up no window.
void writeLoop()
{
    Store &state = store();
    QMutexLocker locked(&state.mutex);
    for (;;) {
        while (state.pending.isEmpty())
            state.changed.wait(&state.mutex);
        const QString path = state.path;
        const std::function<void(const QString &)> beforeOpen = state.beforeOpen;
        locked.unlock();

        QString problem;
        std::optional<FileRead> read;
        Contents contents;
        QList<Change> batch;
        std::optional<FileLock> lock;
        if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
            problem = QStringLiteral("the settings folder %1 can't be made").arg(QFileInfo(path).absolutePath());
        } else {
            lock.emplace(path, beforeOpen, FileLock::Wait::untilFree);
            if (lock->problem())
                problem = *lock->problem();
            else
                read = readFile(path, beforeOpen, &problem);
        }
        locked.relock();
        if (state.path != path || state.notKept)
            continue;
        if (read) {
            batch = state.pending;
            contents = read->contents;
            for (const Change &change : std::as_const(batch))
                change(contents);
            locked.unlock();
            if (const std::optional<QString> failed = replaceFile(path, replacedPath(path), *read, format(contents)))
                problem = *failed;
            lock.reset();
            locked.relock();
            if (state.path != path || state.notKept)
                continue;
        }
        if (problem.isEmpty()) {
            state.pending.remove(0, batch.size());
            state.written += quint64(batch.size());
            state.contents = contents;
            for (const Change &change : std::as_const(state.pending))
                change(state.contents);
        } else {
            // This run goes on with what it had and the changes.
            setAside(state, problem);
        }
        state.changed.wakeAll();
        if (std::exchange(state.untold, false)) {
            locked.unlock();
            Q_EMIT Notices::shared()->setAside();
            locked.relock();
        }
    }
}

// Applies `change` to this run's settings and has it written to the file
// (what the file holds now, under its lock, with the change); with the
// settings set aside, to this run's own only. Waits a moment for the write.
// True unless the settings are set aside.
bool write(const Change &change)
{
    const Access access;
    Store &state = access.state();
    change(state.contents);
    if (state.notKept)
        return false;
    state.pending.append(change);
    const quint64 mine = ++state.queued;
    if (!std::exchange(state.writerRunning, true))
        std::thread(writeLoop).detach();
    state.changed.wakeAll();
    const auto deadline = std::chrono::steady_clock::now() + state.writeWait.value_or(std::chrono::milliseconds(0));
    while (state.written < mine && !state.notKept) {
        if (!state.writeWait) {
            state.changed.wait(access.mutex());
            continue;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline
                                                                                - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !state.changed.wait(access.mutex(), QDeadlineTimer(left.count())))
            break;
    }
    return !state.notKept;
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
    return raw ? valueOf(*raw) : fallback;
}

bool Defaults::setValue(const QString &key, const QVariant &value)
{
    const QString raw = spelled(value);
    return write([key, raw](Contents &contents) {
        // The last of a key repeated is the one read: it takes the change,
        // and the others go.
        const auto [s, e] = findLast(contents, key);
        if (s < 0) {
            for (Section &section : contents) {
                if (section.general) {
                    section.entries.append({key, raw});
                    return;
                }
            }
            contents.prepend(Section{QStringLiteral("General"), true, {{key, raw}}});
            return;
        }
        contents[s].entries[e].second = raw;
        for (qsizetype i = 0; i < contents.size(); ++i) {
            if (!contents.at(i).general)
                continue;
            auto &entries = contents[i].entries;
            for (qsizetype j = entries.size() - 1; j >= 0; --j) {
                if (entries.at(j).first == key && !(i == s && j == e))
                    entries.remove(j);
            }
        }
    });
}

bool Defaults::remove(const QString &key)
{
    return write([key](Contents &contents) {
        for (Section &section : contents) {
            if (section.general)
                section.entries.removeIf([&key](const auto &entry) { return entry.first == key; });
        }
    });
}

bool Defaults::clear()
{
    return write([](Contents &contents) { contents.clear(); });
}

bool readFromFile()
{
    const Access access;
    return !access.state().unread;
}

bool finishWrites(std::chrono::milliseconds wait)
{
    Store &state = store();
    QMutexLocker locked(&state.mutex);
    const QDeadlineTimer deadline(wait.count());
    while (!state.pending.isEmpty() && !state.notKept) {
        if (!state.changed.wait(&state.mutex, deadline))
            break;
    }
    if (state.pending.isEmpty())
        return true;
    qCWarning(lcVarno, "%lld changes to the settings file %s were not written yet as VARNO quit",
              qlonglong(state.pending.size()), qUtf8Printable(state.path));
    return false;
}

std::optional<QString> notKeptText()
{
    const Access access;
    const Store &state = access.state();
    if (!state.notKept)
        return std::nullopt;
    // A path in the home folder is written from "~/", as the app's other
    // texts write it.
    QString reason = *state.notKept;
    reason.replace(VarnoPaths::home() + QLatin1Char('/'), QStringLiteral("~/"));
    return QStringLiteral("VARNO can\u2019t keep its settings: %1. What you change now lasts only until VARNO quits.")
        .arg(reason);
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

void removeLeftoverWrites()
{
    const QString path = filePath();
    const QString lock = lockPath(path);
    // Writes make their new files only while they hold the lock: with it
    // taken, any of those names is what an ended run left.
    FileLock held(path, {}, FileLock::Wait::not_);
    if (held.problem())
        return;
    QStringList folders{path};
    const QString target = replacedPath(path);
    if (target != path)
        folders.append(target);
    for (const QString &file : std::as_const(folders)) {
        const QFileInfo info(file);
        const QRegularExpression ours(
            QStringLiteral("^%1\\.[A-Za-z0-9]{6}$").arg(QRegularExpression::escape(info.fileName())));
        const QByteArray folderName = QFile::encodeName(info.absolutePath());
        const int folder = ::open(folderName.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
        if (folder < 0)
            continue;
        QList<QByteArray> names;
        if (DIR *listing = ::fdopendir(::dup(folder))) {
            while (const dirent *entry = ::readdir(listing)) {
                struct stat status {};
                if (ours.match(QFile::decodeName(entry->d_name)).hasMatch()
                    && ::fstatat(folder, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(status.st_mode)
                    && status.st_uid == ::getuid())
                    names.append(QByteArray(entry->d_name));
            }
            ::closedir(listing);
        }
        for (const QByteArray &name : std::as_const(names)) {
            if (::unlinkat(folder, name.constData(), 0) == 0)
                qCInfo(lcVarno, "removed %s, which an earlier run left as it wrote the settings",
                       qUtf8Printable(info.absolutePath() + QLatin1Char('/') + QFile::decodeName(name)));
        }
        ::close(folder);
    }
    // A lock that holds something is not one the app made.
    if (held.size() != 0)
        held.keep();
}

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

void setBeforeOpenForTesting(std::function<void(const QString &path)> hook)
{
    Store &state = store();
    QMutexLocker locked(&state.mutex);
    state.beforeOpen = std::move(hook);
}

void setWriteWaitForTesting(std::optional<std::chrono::milliseconds> wait)
{
    Store &state = store();
    QMutexLocker locked(&state.mutex);
    state.writeWait = wait;
}

} // namespace UserDefaults
