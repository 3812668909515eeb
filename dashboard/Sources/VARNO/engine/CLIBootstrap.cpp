#include "engine/CLIBootstrap.h"

#include "base/Async.h"
#include "base/Logging.h"
#include "base/RegularFile.h"
#include "base/Utf8Text.h"
#include "engine/EngineGate.h"
#include "engine/EngineManifest.h"
#include "engine/ShellLauncher.h"
#include "engine/VARNOError.h"
#include "engine/VARNOProcess.h"
#include "platform/ChildProcesses.h"
#include "platform/Clock.h"
#include "platform/MainBundle.h"
#include "platform/VarnoPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QProcess>
#include <QScopeGuard>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <qcoro/qcorofuture.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Whole runs, one at a time, whichever thread calls.
QMutex bootstrapMutex;

QMutex timingMutex;
CLIBootstrap::Timing currentTiming;

const QFileDevice::Permissions privateFolder = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

// The bootstrap's own thread, so that a run never waits for (or holds up)
// the global pool.
QThreadPool &bootstrapPool()
{
    static QThreadPool *pool = Async::newPool(QStringLiteral("org.varno.cli-bootstrap"), 1);
    return *pool;
}

// A version stamp is a line; anything past this is not one.
constexpr qint64 versionFileLimit = 4096;

// The trimmed UTF-8 text of a version stamp, or nothing when it can't be
// read. Something other than a regular file there (a FIFO, a device, a link
// planted in the install) is never opened in a way that could block: it
// counts as unreadable, and the log says so.
std::optional<QString> readTrimmed(const QString &path)
{
    QString error;
    const auto bytes = RegularFile::readHead(path, versionFileLimit + 1, &error);
    if (!bytes) {
        if (!RegularFile::describeNonRegular(path).isEmpty())
            qCWarning(lcVarno, "%s can't be used as a version stamp: %s", qUtf8Printable(path), qUtf8Printable(error));
        return std::nullopt;
    }
    if (bytes->size() > versionFileLimit) {
        qCWarning(lcVarno, "%s can't be used as a version stamp: it holds more than %lld bytes", qUtf8Printable(path),
                  static_cast<long long>(versionFileLimit));
        return std::nullopt;
    }
    const auto text = Utf8Text::decode(*bytes);
    if (!text)
        return std::nullopt;
    return text->trimmed();
}

QString describeBootstrapArguments(const QStringList &arguments)
{
    QStringList quoted;
    for (QString argument : arguments) {
        argument.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
        argument.replace(QLatin1Char('"'), QStringLiteral("\\\""));
        quoted.append(QLatin1Char('"') + argument + QLatin1Char('"'));
    }
    return QLatin1Char('[') + quoted.join(QStringLiteral(", ")) + QLatin1Char(']');
}

[[noreturn]] void failCopy(const QString &path, const QString &reason)
{
    throw CLIBootstrapError::copyFailed(QStringLiteral("\u201c%1\u201d couldn't be written: %2").arg(path, reason),
                                        QStringLiteral("copy into %1 failed: %2").arg(path, reason));
}

// The system's reason for a failed file operation, and for a full disk what
// the person can do about it.
QString describeSystemError(int error)
{
    const QString text = QString::fromLocal8Bit(std::strerror(error));
    if (error == ENOSPC)
        return QStringLiteral("the disk that holds it is full (%1)").arg(text);
    if (error == EDQUOT)
        return QStringLiteral("the disk space allowed to this user is used up (%1)").arg(text);
    return text;
}

// Why there is no folder at `path`: the first part of it, from the home
// folder down, that is a file, a link that loops or leads nowhere, or (with
// `create`, which makes what is missing on the way) that can't be created.
// Empty when nothing stands in the way.
QString whyNoFolderAt(const QString &path, bool create)
{
    const QString home = VarnoPaths::home();
    QString current;
    QString rest = path;
    if (path.startsWith(home + QLatin1Char('/'))) {
        current = home;
        rest = path.mid(home.size() + 1);
    }
    const QStringList parts = rest.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        current += QLatin1Char('/') + part;
        const QByteArray name = QFile::encodeName(current);
        struct stat info {};
        if (::lstat(name.constData(), &info) != 0) {
            const int error = errno;
            if (error == ENOENT && !create)
                return {};
            if (error == ENOENT && ::mkdir(name.constData(), 0700) == 0)
                continue;
            return QStringLiteral("\u201c%1\u201d can't be created: %2")
                .arg(current, describeSystemError(error == ENOENT ? errno : error));
        }
        if (S_ISLNK(info.st_mode)) {
            struct stat target {};
            if (::stat(name.constData(), &target) != 0) {
                return errno == ELOOP ? QStringLiteral("\u201c%1\u201d is a link that leads back to itself").arg(current)
                                      : QStringLiteral("\u201c%1\u201d is a link that leads nowhere").arg(current);
            }
            if (!S_ISDIR(target.st_mode))
                return QStringLiteral("\u201c%1\u201d is a link to something that is not a folder").arg(current);
            continue;
        }
        if (S_ISREG(info.st_mode))
            return QStringLiteral("\u201c%1\u201d is a file, not a folder").arg(current);
        if (!S_ISDIR(info.st_mode))
            return QStringLiteral("\u201c%1\u201d is not a folder").arg(current);
    }
    return {};
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd)
        : m_fd(fd)
    {
    }
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    int get() const { return m_fd; }
    // Closes now; the error of the close (a full disk over NFS shows there), or 0.
    int close()
    {
        const int fd = std::exchange(m_fd, -1);
        return fd >= 0 && ::close(fd) != 0 ? errno : 0;
    }

private:
    int m_fd;
};

// Copies one file with its permission bits, naming the system's reason when
// it fails (a full disk as such).
void copyFile(const QString &source, const QString &destination)
{
    // Whatever sits at the destination goes first; the copy decides.
    QFile::remove(destination);
    const QByteArray from = QFile::encodeName(source);
    const QByteArray to = QFile::encodeName(destination);
    const FileDescriptor in(::open(from.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat info {};
    if (in.get() < 0 || ::fstat(in.get(), &info) != 0)
        failCopy(destination, QStringLiteral("\u201c%1\u201d can't be read: %2").arg(source, describeSystemError(errno)));
    if (!S_ISREG(info.st_mode))
        failCopy(destination, QStringLiteral("\u201c%1\u201d is not a regular file").arg(source));
    FileDescriptor out(::open(to.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, info.st_mode & 0777));
    if (out.get() < 0)
        failCopy(destination, describeSystemError(errno));
    const auto fail = [&](int error) {
        out.close();
        ::unlink(to.constData());
        failCopy(destination, describeSystemError(error));
    };
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(in.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            const int error = errno;
            out.close();
            ::unlink(to.constData());
            failCopy(destination,
                     QStringLiteral("\u201c%1\u201d can't be read: %2").arg(source, describeSystemError(error)));
        }
        if (got == 0)
            break;
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(out.get(), buffer + done, size_t(got - done));
            if (put < 0 && errno == EINTR)
                continue;
            if (put < 0)
                fail(errno);
            done += put;
        }
    }
    // The permission bits as shipped, whatever the umask took from them.
    if (::fchmod(out.get(), info.st_mode & 0777) != 0)
        fail(errno);
    if (const int error = out.close())
        fail(error);
}

void makeFolder(const QString &path)
{
    if (QFileInfo(path).isDir())
        return;
    if (QDir().mkpath(path))
        return;
    const QString why = whyNoFolderAt(path, true);
    if (!why.isEmpty())
        failCopy(path, why);
    if (!QFileInfo(path).isDir())
        failCopy(path, QStringLiteral("the folder could not be created"));
}

// Copies the tree at source to destination, folders before their contents.
void copyTree(const QString &source, const QString &destination)
{
    makeFolder(destination);
    QDirIterator it(source, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    const QString prefix = source + QLatin1Char('/');
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = path.startsWith(prefix) ? path.mid(prefix.size()) : it.fileName();
        const QString target = destination + QLatin1Char('/') + relative;
        if (it.fileInfo().isDir()) {
            makeFolder(target);
        } else {
            makeFolder(QFileInfo(target).absolutePath());
            copyFile(path, target);
        }
    }
}

// Standard error of a setup step: the first stderrCap bytes.
struct StderrCapture {
    QByteArray data;
    bool truncated = false;

    void append(const QByteArray &chunk)
    {
        if (chunk.isEmpty())
            return;
        const qsizetype room = CLIBootstrap::stderrCap - data.size();
        if (room <= 0) {
            truncated = true;
            return;
        }
        if (chunk.size() <= room) {
            data.append(chunk);
        } else {
            data.append(chunk.constData(), room);
            truncated = true;
        }
    }

    QString text() const
    {
        if (!truncated)
            return Utf8Text::decode(data).value_or(QString());
        // A cut inside a character loses that character, not the whole text.
        return Utf8Text::decode(Utf8Text::withoutIncompleteTail(data)).value_or(QString())
            + QStringLiteral("\n[stderr truncated at 1 MB]");
    }
};

void removeTree(const QString &path)
{
    const QFileInfo info(path);
    if (info.isSymLink() || (info.exists() && !info.isDir()))
        QFile::remove(path);
    else if (info.exists())
        QDir(path).removeRecursively();
}

// The engine compiles its modules once and keeps the bytecode in its data
// folder, where an entry is taken whenever its stored source matches the file.
// The manifest vouches for the sources, not for that code: every install
// starts without it, and the engine compiles again from the verified files.
void clearEngineBytecode()
{
    const QString cache = VarnoPaths::engineBytecodeDir();
    removeTree(cache);
    const QFileInfo left(cache);
    if (left.exists() || left.isSymLink())
        throw CLIBootstrapError::copyFailed(QStringLiteral("\u201c%1\u201d couldn't be removed").arg(cache),
                                            QStringLiteral("removing the engine's bytecode at %1 failed").arg(cache));
}

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

QMutex renameHookMutex;
std::function<int(const QByteArray &, const QByteArray &, bool)> renameHook;

// rename(), or with `swap` an exchange of the two paths (-1 with EINVAL
// where the system has none); through the test hook when one is set.
int renamePath(const QByteArray &from, const QByteArray &to, bool swap)
{
    {
        QMutexLocker lock(&renameHookMutex);
        if (renameHook)
            return renameHook(from, to, swap);
    }
    if (!swap)
        return std::rename(from.constData(), to.constData());
#ifdef RENAME_EXCHANGE
    return ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_EXCHANGE);
#else
    errno = EINVAL;
    return -1;
#endif
}

// Why the staged tree could not take the installed one's place; when the
// installed tree was moved aside and could not be moved back, where it is
// and why it stayed there.
struct SwapFailure {
    QString reason;
    QString asidePath;
    std::optional<QString> rollbackReason;
};

// Puts the staged tree where the installed one is, in one step where the
// system can exchange two folders; the previous tree ends up at `staging`.
std::optional<SwapFailure> exchange(const QString &staging, const QString &target)
{
    const QByteArray from = QFile::encodeName(staging);
    const QByteArray to = QFile::encodeName(target);
    if (renamePath(from, to, true) == 0)
        return std::nullopt;
    if (errno != EINVAL && errno != ENOSYS)
        return SwapFailure{systemError(), {}, {}};
    // No exchange on this system or file system: two renames.
    const QString asidePath = target + QStringLiteral(".previous");
    const QByteArray aside = QFile::encodeName(asidePath);
    removeTree(asidePath);
    if (renamePath(to, aside, false) != 0)
        return SwapFailure{systemError(), {}, {}};
    if (renamePath(from, to, false) != 0) {
        const QString reason = systemError();
        // The installed tree goes back where it was; when even that fails it
        // is still whole at the aside path, and the person must hear where.
        if (renamePath(aside, to, false) != 0)
            return SwapFailure{reason, asidePath, systemError()};
        return SwapFailure{reason, {}, {}};
    }
    if (renamePath(aside, from, false) != 0)
        removeTree(asidePath);
    return std::nullopt;
}

// Two apps on one home (a home shared over NFS by two machines, each app with
// a runtime folder of its own) must not install at the same time: each would
// clear and fill the staging folder under the other's check. The install holds
// an exclusive lock on a file in the home folder; the second waits for it,
// then installs and checks on its own. The kernel (over NFS, the lock
// manager) releases the lock when its holder ends, however it ends. When
// something else stands at the lock's path (a folder, a FIFO, a link), both
// apps lock the file beside it instead; when something stands there too, they
// lock the home folder itself, which nothing can stand in for.
class InstallLock {
public:
    InstallLock(const QString &path, const QString &fallback, const QString &folder, int waitMs)
    {
        const std::pair<QString, QString> candidates[] = {
            {path, path},
            {fallback, fallback},
            {folder, QStringLiteral("the home folder %1 itself").arg(folder)},
        };
        std::optional<QString> problem;
        for (std::size_t i = 0; i < std::size(candidates); ++i) {
            const QString &candidate = candidates[i].first;
            problem = take(candidate, candidate == folder);
            if (!problem) {
                if (m_held)
                    return;
                qCInfo(lcVarno, "another VARNO is installing its helper tools in this home: waiting for it");
                wait(candidate, waitMs);
                return;
            }
            if (i + 1 < std::size(candidates))
                qCWarning(lcVarno, "%s: locking %s instead", qUtf8Printable(*problem),
                          qUtf8Printable(candidates[i + 1].second));
        }
        qCWarning(lcVarno, "%s: installing without it", qUtf8Printable(*problem));
    }
    ~InstallLock() { release(); }
    InstallLock(const InstallLock &) = delete;
    InstallLock &operator=(const InstallLock &) = delete;

private:
    // Opens the lock at `path` (a file, or the folder itself) and takes it
    // when it is free: nothing when it is ours, or when another holds it (m_fd
    // stays open on it, for wait()); why it can't be used otherwise.
    std::optional<QString> take(const QString &path, bool folder)
    {
        const QByteArray name = QFile::encodeName(path);
        if (folder) {
            m_fd = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (m_fd < 0)
                return QStringLiteral("can't open the home folder %1 (%2)")
                    .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
            m_held = tryLock();
            if (m_held || errno == EWOULDBLOCK)
                return std::nullopt;
            const QString reason = QString::fromLocal8Bit(std::strerror(errno));
            release();
            return QStringLiteral("can't take a lock on the home folder %1 (%2)").arg(path, reason);
        }
        // Never follows a link planted there, never blocks on a FIFO.
        const RegularFile::Opened opened = RegularFile::open(path, RegularFile::Access::readWrite, 0600);
        if (!opened.ok()) {
            if (!opened.kind.isEmpty())
                return QStringLiteral("the install lock %1 is %2").arg(path, opened.kind);
            return QStringLiteral("can't open the install lock %1 (%2)")
                .arg(path, QString::fromLocal8Bit(std::strerror(opened.errorNumber)));
        }
        m_fd = opened.fd;
        m_held = tryLock();
        if (m_held || errno == EWOULDBLOCK)
            return std::nullopt;
        const QString reason = QString::fromLocal8Bit(std::strerror(errno));
        release();
        return QStringLiteral("can't take the install lock %1 (%2)").arg(path, reason);
    }

private:
    bool tryLock()
    {
        int result = 0;
        do {
            result = ::flock(m_fd, LOCK_EX | LOCK_NB);
        } while (result != 0 && errno == EINTR);
        return result == 0;
    }

    // Tries again every 50 ms on this thread's own loop, until the lock is
    // ours, the app quits or waitMs have passed.
    void wait(const QString &path, int waitMs)
    {
        QEventLoop loop;
        bool locked = false;
        QTimer retry;
        retry.setInterval(50);
        QObject::connect(&retry, &QTimer::timeout, &loop, [&] {
            if (ChildProcesses::isShuttingDown() || (locked = tryLock()))
                loop.quit();
        });
        QTimer deadline;
        deadline.setSingleShot(true);
        QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
        retry.start();
        deadline.start(qMax(0, waitMs));
        loop.exec();
        if (locked)
            return;
        release();
        if (ChildProcesses::isShuttingDown())
            throw ProcessLaunchError(QStringLiteral("VARNO is quitting."));
        const QString reason = QStringLiteral("another VARNO has been installing its helper tools in this home for "
                                              "%1 s and still holds \u201c%2\u201d; quit it or try again later")
                                   .arg(qMax(0, waitMs) / 1000)
                                   .arg(path);
        throw CLIBootstrapError::copyFailed(reason,
                                            QStringLiteral("install lock %1 still held after %2 ms").arg(path).arg(waitMs));
    }

    void release()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    int m_fd = -1;
    bool m_held = false;
};

struct Outcome {
    std::exception_ptr error;
};

Outcome runGuarded(const QString &engineDir)
{
    try {
        CLIBootstrap::runRecorded(engineDir);
        return {};
    } catch (...) {
        return {std::current_exception()};
    }
}

} // namespace

QString CLIBootstrap::varnoDir()
{
    return VarnoPaths::engineDir();
}

std::optional<QString> CLIBootstrap::bundledCLI()
{
    const auto resources = MainBundle::resourcesPath();
    if (!resources)
        return std::nullopt;
    return *resources + QStringLiteral("/cli");
}

std::optional<QString> CLIBootstrap::bundledVersion()
{
    const auto cli = bundledCLI();
    if (!cli)
        return std::nullopt;
    return readTrimmed(*cli + QStringLiteral("/.cli_version"));
}

std::optional<QString> CLIBootstrap::installedVersion()
{
    return readTrimmed(varnoDir() + QStringLiteral("/.cli_version"));
}

CLIBootstrap::Timing CLIBootstrap::timing()
{
    QMutexLocker lock(&timingMutex);
    return currentTiming;
}

void CLIBootstrap::setTiming(const Timing &timing)
{
    QMutexLocker lock(&timingMutex);
    currentTiming = timing;
}

void CLIBootstrap::bootstrapIfNeeded()
{
    const QString engineDir = varnoDir();
    EngineGate::bootstrapStarted(engineDir);
    runRecorded(engineDir);
}

void CLIBootstrap::runRecorded(const QString &engineDir)
{
    if (QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread())
        qCWarning(lcVarno, "the engine bootstrap runs on the GUI thread and blocks it");
    QMutexLocker lock(&bootstrapMutex);
    try {
        unsafeBootstrap();
    } catch (...) {
        EngineGate::bootstrapFinished(engineDir, std::current_exception());
        throw;
    }
    EngineGate::bootstrapFinished(engineDir, nullptr);
}

bool CLIBootstrap::waitForRunToEnd(int graceMs)
{
    return bootstrapPool().waitForDone(qMax(0, graceMs));
}

QCoro::Task<void> CLIBootstrap::bootstrap()
{
    // From now on engine commands wait for this run (and fail if it fails).
    const QString engineDir = varnoDir();
    EngineGate::bootstrapStarted(engineDir);
    Async::Work<Outcome> running = Async::offThread(nullptr, &bootstrapPool(),
                                                    [engineDir] { return runGuarded(engineDir); });
    const Outcome outcome = co_await running;
    if (outcome.error)
        std::rethrow_exception(outcome.error);
}

void CLIBootstrap::unsafeBootstrap()
{
    const auto cli = bundledCLI();
    const QFileInfo cliInfo(cli.value_or(QString()));
    // Without a shipped engine there is nothing to install, and nothing that
    // could vouch for whatever sits in ~/.varno: that is a failure, not a pass.
    if (!cli || !cliInfo.exists())
        throw CLIBootstrapError::bundledCLIMissing();

    const Timing timing = CLIBootstrap::timing();
    bool firstInstall = false;
    {
        const InstallLock lock(installLockPath(), installLockFallbackPath(), VarnoPaths::home(),
                               timing.installLockWaitMs);
        firstInstall = !installedVersion().has_value();

        clearEngineBytecode();

        // Copied into a staging folder, verified there, then swapped into
        // place: a damaged engine never replaces a sound one, and what is
        // installed is exactly the verified copy.
        installBundledCLI(*cli);
        QFile::setPermissions(varnoDir(), privateFolder);
        rotateScanLog();
    }

    // The setup steps write in the data folders, and so do the app's logs:
    // a dangling link or a file where one belongs is made a real folder
    // before they run. The rest of the hardening waits until they passed.
    replaceWhatStandsInForDataFolders();
    // Where one still can't be a folder (a file or a link that loops where
    // ~/Library belongs, a full disk), the setup steps would only fail in a
    // way that says nothing of it: the run stops here and names what is wrong.
    for (const QString &folder : dataFolders()) {
        if (QFileInfo(folder).isDir())
            continue;
        const QString why = whyNoFolderAt(folder, false);
        if (why.isEmpty())
            continue;
        throw CLIBootstrapError::copyFailed(QStringLiteral("%1, so \u201c%2\u201d can't be made").arg(why, folder),
                                            QStringLiteral("data folder %1 can't be made: %2").arg(folder, why));
    }

    runBundledCLICommand({QStringLiteral("migrate")}, timing.setupTimeout,
                         [](int code, const QString &text) { return CLIBootstrapError::migrationFailed(code, text); });
    runBundledCLICommand({QStringLiteral("selftest")}, timing.setupTimeout,
                         [](int code, const QString &text) { return CLIBootstrapError::selftestFailed(code, text); });

    hardenDataDirectoryPermissions();
    if (firstInstall)
        installShellAlias();
}

QString CLIBootstrap::stagingDir()
{
    return varnoDir() + QStringLiteral(".staging");
}

void CLIBootstrap::setRenameForTesting(std::function<int(const QByteArray &, const QByteArray &, bool)> rename)
{
    QMutexLocker lock(&renameHookMutex);
    renameHook = std::move(rename);
}

QString CLIBootstrap::installLockPath()
{
    return varnoDir() + QStringLiteral(".lock");
}

QString CLIBootstrap::installLockFallbackPath()
{
    return varnoDir() + QStringLiteral(".install.lock");
}

void CLIBootstrap::installBundledCLI(const QString &source)
{
    // The shipped tree must be a folder that can be listed.
    const QFileInfo sourceInfo(source);
    if (!sourceInfo.isDir() || !sourceInfo.isReadable() || !sourceInfo.isExecutable())
        throw CLIBootstrapError::copyFailedBundledCLIMissing();

    const QString target = varnoDir();
    const QString staging = stagingDir();
    // What an interrupted run left behind goes first.
    removeTree(staging);
    try {
        copyTree(source, staging);
        QFile::setPermissions(staging, privateFolder);
        verifyCLIHash(staging);
    } catch (...) {
        // The installed engine stays as it was.
        removeTree(staging);
        throw;
    }

    const QFileInfo targetInfo(target);
    if (!targetInfo.exists() && !targetInfo.isSymLink()) {
        if (!QDir().rename(staging, target)) {
            const QString reason = systemError();
            removeTree(staging);
            failCopy(target, reason);
        }
        return;
    }
    if (const auto failure = exchange(staging, target)) {
        removeTree(staging);
        if (!failure->rollbackReason)
            failCopy(target, failure->reason);
        qCCritical(lcVarno,
                   "installing the engine into %s failed (%s), and the engine installed before could not be "
                   "moved back from %s (%s)",
                   qUtf8Printable(target), qUtf8Printable(failure->reason), qUtf8Printable(failure->asidePath),
                   qUtf8Printable(*failure->rollbackReason));
        throw CLIBootstrapError::copyFailed(
            QStringLiteral("\u201c%1\u201d couldn't be written: %2. The helper tools installed before are at "
                           "\u201c%3\u201d and couldn't be moved back: %4")
                .arg(target, failure->reason, failure->asidePath, *failure->rollbackReason),
            QStringLiteral("copy into %1 failed: %2; moving the previous install back from %3 failed: %4")
                .arg(target, failure->reason, failure->asidePath, *failure->rollbackReason));
    }
    // The previous tree is now at the staging path. The background scan's log
    // is the install's data, not the engine's: it moves over.
    const QString oldLogs = staging + QStringLiteral("/logs");
    const QString newLogs = target + QStringLiteral("/logs");
    if (QFileInfo(oldLogs).isDir() && !QFileInfo::exists(newLogs))
        QDir().rename(oldLogs, newLogs);
    removeTree(staging);
}

void CLIBootstrap::verifyCLIHash(const QString &installDir)
{
    EngineManifest::verify(EngineManifest::bundledManifestPath(), installDir);
}

void CLIBootstrap::rotateScanLog()
{
    const QString log = varnoDir() + QStringLiteral("/logs/scan.err");
    if (!QFileInfo::exists(log))
        return;
    const QString previous = log + QStringLiteral(".prev");
    QFile::remove(previous);
    QFile::rename(log, previous);
}

void CLIBootstrap::runBundledCLICommand(const QStringList &arguments, double timeout,
                                        const std::function<CLIBootstrapError(int, const QString &)> &mapFailure)
{
    const QString root = varnoDir();
    std::unique_ptr<QProcess> process = VARNOProcess::makeProcess(root + QStringLiteral("/varno.py"), root, arguments);
    process->setStandardOutputFile(QProcess::nullDevice());

    StderrCapture captured;
    QObject::connect(process.get(), &QProcess::readyReadStandardError, process.get(),
                     [&captured, p = process.get()] { captured.append(p->readAllStandardError()); });

    QEventLoop loop;
    QObject::connect(process.get(), &QProcess::finished, &loop, &QEventLoop::quit);

    // Registered from the fork on: a quit from the GUI thread while this one
    // still waits for the start ends the step and what it started.
    ChildProcesses::Registration registration;
    if (!registration.start(*process))
        throw ProcessLaunchError(QStringLiteral("VARNO is quitting."));
    if (!process->waitForStarted(-1) && process->error() == QProcess::FailedToStart)
        throw ProcessLaunchError::failedToStart(*process);
    // The setup steps read nothing; one that tries gets end of file at once.
    process->closeWriteChannel();

    // At the deadline the step's process group is asked to stop, and killed
    // when it is still running after the grace.
    ChildProcesses::Stopper stopper(process.get(), timing().killGraceMs);
    bool timedOut = false;
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.setTimerType(Qt::PreciseTimer);
    QObject::connect(&deadline, &QTimer::timeout, process.get(), [&, p = process.get()] {
        if (p->state() == QProcess::NotRunning)
            return;
        qCWarning(lcVarno, "bootstrap subprocess exceeded %.0fs timeout (args=%s), terminating", timeout,
                  qUtf8Printable(describeBootstrapArguments(arguments)));
        timedOut = true;
        stopper.stop();
    });
    deadline.start(int(qBound(0.0, timeout * 1000.0, double(std::numeric_limits<int>::max()))));

    // QProcess reads what the step left in its pipe and closes it when the
    // step exits, so a grandchild holding standard error cannot keep us here.
    if (process->state() != QProcess::NotRunning)
        loop.exec();
    deadline.stop();
    stopper.childFinished();
    registration.remove();
    captured.append(process->readAllStandardError());

    int status = process->exitCode();
    const bool exitedCleanly = process->exitStatus() == QProcess::NormalExit && status == 0;
    // A step ended by its deadline has not done its work, even when it
    // handles the request and exits 0.
    if (exitedCleanly && !timedOut)
        return;
    if (status == 0)
        status = 15;
    throw mapFailure(status, captured.text());
}

void CLIBootstrap::installShellAlias()
{
    ShellLauncher::install();
}

QStringList CLIBootstrap::dataFolders()
{
    return {
        VarnoPaths::inHome(QStringLiteral("Library/Application Support/VARNO")),
        VarnoPaths::inHome(QStringLiteral("Library/Logs/VARNO")),
        VarnoPaths::inHome(QStringLiteral("Library/Caches/VARNO")),
    };
}

namespace {

// A dangling link, a link to something else, or a file where the folder
// belongs.
bool standsInForFolder(const QFileInfo &info)
{
    const bool exists = info.exists(); // follows links
    return (info.isSymLink() && !(exists && info.isDir())) || (exists && !info.isDir());
}

void replaceWithFolder(const QString &path, QFileDevice::Permissions permissions)
{
    QFile::remove(path);
    QDir().mkpath(path);
    QFile::setPermissions(path, permissions);
}

} // namespace

void CLIBootstrap::replaceWhatStandsInForDataFolders()
{
    for (const QString &path : dataFolders()) {
        if (standsInForFolder(QFileInfo(path)))
            replaceWithFolder(path, privateFolder);
    }
}

void CLIBootstrap::hardenDataDirectoryPermissions(const std::optional<QStringList> &paths)
{
    const QStringList folders = paths.value_or(dataFolders());
    for (const QString &path : folders) {
        const QFileInfo info(path);
        if (standsInForFolder(info)) {
            // A real folder takes its place.
            replaceWithFolder(path, privateFolder);
        } else if (info.isSymLink()) {
            // A link to a folder stays; the folder it leads to is made private.
            const QString target = info.canonicalFilePath();
            QFile::setPermissions(target.isEmpty() ? path : target, privateFolder);
        } else if (!info.exists()) {
            QDir().mkpath(path);
            QFile::setPermissions(path, privateFolder);
        } else {
            QFile::setPermissions(path, privateFolder);
        }
    }
}

QString CLIBootstrap::failureMessage(const std::exception &error)
{
    if (const auto *bootstrap = dynamic_cast<const CLIBootstrapError *>(&error))
        return bootstrap->errorDescription();
    return localizedDescription(error);
}

void CLIBootstrap::logBootstrapFailure(const std::exception &error)
{
    const QString folder = VarnoPaths::logsDir();
    QDir().mkpath(folder);
    QString entry = QLatin1Char('[') + Clock::now().toUTC().toString(Qt::ISODate) + QStringLiteral("] ")
        + failureMessage(error) + QLatin1Char('\n');
    if (const auto *bootstrap = dynamic_cast<const CLIBootstrapError *>(&error)) {
        const auto detail = bootstrap->detail();
        if (detail && !detail->isEmpty())
            entry += *detail + QLatin1Char('\n');
    }
    entry += QLatin1Char('\n');
    const QByteArray bytes = entry.toUtf8();
    const QString path = folder + QStringLiteral("/bootstrap.err");
    const QString previous = path + QStringLiteral(".prev");

    // When the log cannot take the entry (the folder is not a folder, the
    // disk is full, something that is not a file stands there), the entry,
    // detail and all, goes to the app's own log instead.
    const auto keepInAppLog = [&entry](const QString &reason) {
        qCWarning(lcVarno, "bootstrap.err cannot be written (%s); the bootstrap failure was: %s",
                  qUtf8Printable(reason), qUtf8Printable(entry.trimmed()));
    };
    // Opened without blocking and never through a link: a FIFO there would
    // hold the launch for good, a link would write wherever it points.
    RegularFile::Opened log = RegularFile::open(path, RegularFile::Access::append);
    if (!log.ok()) {
        keepInAppLog(log.error);
        return;
    }
    const auto closeLog = qScopeGuard([&log] {
        if (log.fd >= 0)
            ::close(log.fd);
    });

    // A failure's detail may be a megabyte of the engine's standard error. A
    // log that could not take the entry without passing failureLogSize moves
    // whole to bootstrap.err.prev first (replacing the one before, a link
    // there as a name), so that every entry stays whole, its time and
    // sentence with its detail. When it cannot move, the log starts afresh
    // all the same, so that it stays bounded.
    struct stat held {};
    const qint64 size = ::fstat(log.fd, &held) == 0 ? qint64(held.st_size) : 0;
    if (size > 0 && size + bytes.size() > failureLogSize) {
        if (std::rename(QFile::encodeName(path).constData(), QFile::encodeName(previous).constData()) == 0) {
            ::close(std::exchange(log.fd, -1));
            log = RegularFile::open(path, RegularFile::Access::append);
            if (!log.ok()) {
                keepInAppLog(log.error);
                return;
            }
        } else {
            qCWarning(lcVarno, "bootstrap.err could not move to %s (%s); it starts afresh", qUtf8Printable(previous),
                      qUtf8Printable(QString::fromLocal8Bit(std::strerror(errno))));
            if (::ftruncate(log.fd, 0) != 0) {
                keepInAppLog(QString::fromLocal8Bit(std::strerror(errno)));
                return;
            }
        }
    }

    const char *data = bytes.constData();
    qint64 left = bytes.size();
    while (left > 0) {
        const ssize_t done = ::write(log.fd, data, size_t(left));
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0) {
            keepInAppLog(QString::fromLocal8Bit(std::strerror(done < 0 ? errno : EIO)));
            return;
        }
        data += done;
        left -= done;
    }
}

void CLIBootstrap::logBootstrapFailure(std::exception_ptr error)
{
    if (!error)
        return;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        logBootstrapFailure(e);
    } catch (...) {
        logBootstrapFailure(std::runtime_error("unknown failure"));
    }
}
