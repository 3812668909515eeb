/*
 * Test helpers shared by the widget suites. TempHome, FixedClock, ShellInterpreter and LogCapture
 * each change process-wide state (environment variables, the clock source, the engine interpreter,
 * the Qt message handler) in their constructor and put it back in their destructor. The file and
 * folder helpers work on raw paths. installStagedEngine, runEngine and prepareSimulatedMac copy
 * the staged engine under the current home and run it with python3, in that order. The /proc
 * readers count descriptors and tell whether a process lives. waitUntil and ReadySignal let a test
 * wait: ReadySignal through state shared with a thread that reads a FIFO.
 */
#include "TestSupport.h"

#include "engine/VARNOProcess.h"
#include "platform/Clock.h"
#include "platform/MainBundle.h"
#include "platform/UpdaterController.h"
#include "platform/UserDefaults.h"
#include "platform/VarnoPaths.h"
#include "services/SparkleUpdater.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QMutexLocker>
#include <QProcess>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <csignal>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace VarnoTest {

TempHome::TempHome()
{
    // Nothing has been redirected yet, so stopping here keeps a test from writing into the
    // caller's real home.
    if (!m_dir.isValid())
        qFatal("Couldn't create a temporary home folder: %s", qPrintable(m_dir.errorString()));
    // The variables get the path's bytes as the file system spells them, not a UTF-16 rendering.
    const QByteArray home = QFile::encodeName(m_dir.path());
    setEnv("HOME", home);
    setEnv("XDG_CONFIG_HOME", home + "/.config");
    setEnv("XDG_DATA_HOME", home + "/.local/share");
    setEnv("XDG_CACHE_HOME", home + "/.cache");
    setEnv("XDG_STATE_HOME", home + "/.local/state");
    // The runtime folder gets owner-only permissions (0700), which is what the XDG base directory
    // spec asks of XDG_RUNTIME_DIR.
    QDir().mkpath(m_dir.path() + QStringLiteral("/.runtime"));
    QFile::setPermissions(m_dir.path() + QStringLiteral("/.runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    setEnv("XDG_RUNTIME_DIR", home + "/.runtime");
    // The caller's session bus is out of reach: no test, and no app a test
    // starts, talks to the desktop it runs on or starts its services. A test
    // that needs a bus starts one of its own.
    setEnv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home + "/.runtime/no-session-bus");
    setEnv("VARNO_SETTINGS_FILE", QFile::encodeName(settingsFile()));
    VarnoPaths::setHomeOverride(std::nullopt);
    // A test looks at the settings file right after a change: each change
    // waits for its write.
    UserDefaults::setWriteWaitForTesting(std::nullopt);
}

TempHome::~TempHome()
{
    // Each name was saved once, so the order of restoring does not matter. A variable that was
    // unset before is unset again, not set to an empty value.
    for (auto it = m_saved.cbegin(); it != m_saved.cend(); ++it) {
        if (it.value())
            qputenv(it.key().constData(), *it.value());
        else
            qunsetenv(it.key().constData());
    }
}

void TempHome::setEnv(const char *name, const QByteArray &value)
{
    // Only the first value is kept: setting HOME twice would otherwise record the temporary value
    // as the original and restore that.
    if (!m_saved.contains(name))
        m_saved.insert(name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
    qputenv(name, value);
}

QString TempHome::filePath(const QString &relative) const
{
    // cleanPath folds "." and ".." and doubled slashes, so filePath("a/../b") gives <home>/b.
    return QDir::cleanPath(m_dir.path() + QLatin1Char('/') + relative);
}

QString TempHome::mkpath(const QString &relative) const
{
    const QString path = filePath(relative);
    // The result of mkpath is not checked; the path comes back either way.
    QDir().mkpath(path);
    return path;
}

QString TempHome::settingsFile() const
{
    return filePath(QStringLiteral(".config/VARNO/org.varno.workshop.ini"));
}

int openDescriptorCount()
{
    // While the folder is listed, its own descriptor is one of the entries.
    const QDir folder(QStringLiteral("/proc/self/fd"));
    // QDir::System is needed because targets such as pipe:[…] or socket:[…] are not files, and
    // QDir would otherwise skip them as broken links.
    const QStringList entries = folder.entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
    // Starting at -1 drops the listing's own descriptor. For example, entries 0 to 4 with one
    // eventfd among them give -1 + 4 = 3.
    int count = -1;
    for (const QString &entry : entries) {
        // Only the link target's suffix is matched, so any eventfd is left out, whatever it
        // belongs to.
        if (!QFile::symLinkTarget(folder.filePath(entry)).endsWith(QLatin1String("anon_inode:[eventfd]")))
            ++count;
    }
    return count;
}

QString openDescriptors()
{
    QStringList lines;
    const QDir folder(QStringLiteral("/proc/self/fd"));
    // Unlike openDescriptorCount, this lists every entry, the listing's own and the eventfds
    // included.
    for (const QString &entry : folder.entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot))
        lines << entry + QStringLiteral(" -> ") + QFile::symLinkTarget(folder.filePath(entry));
    return lines.join(QLatin1Char('\n'));
}

FakeTools::FakeTools()
{
    if (!m_dir.isValid())
        qFatal("Couldn't create a folder for fake tools: %s", qPrintable(m_dir.errorString()));
}

QString FakeTools::write(const QString &name, const QByteArray &body)
{
    const QString path = m_dir.filePath(name);
    // A body such as "echo hi" becomes "#!/bin/sh\necho hi". A body that already starts with "#!"
    // is written as given.
    const QByteArray script = body.startsWith("#!") ? body : QByteArray("#!/bin/sh\n") + body;
    if (!writeFile(path, script))
        qFatal("Couldn't write the fake tool %s", qPrintable(path));
    // Mode 0750: without the execute bit, starting the script fails.
    QFile::setPermissions(path,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                              | QFileDevice::ReadGroup | QFileDevice::ExeGroup);
    return path;
}

FixedClock::FixedClock(QDateTime now)
    : m_now(std::make_shared<QDateTime>(std::move(now)))
{
    // The source captures the shared QDateTime, so set() and advance() change what Clock returns
    // without registering again.
    Clock::setSource([clock = m_now] { return *clock; });
}

FixedClock::~FixedClock()
{
    Clock::setSource({});
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // A short write counts as failure. Empty bytes give true, leaving an empty file.
    return file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // A missing or unreadable file reads as empty, the same as an empty file.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

QString stagedBundlePath()
{
    return QStringLiteral(VARNO_BUNDLE_DIR);
}

QString sourcePath(const QString &relative)
{
    const QString root = QStringLiteral(VARNO_SOURCE_DIR);
    // An empty `relative` returns the root as it is, with no trailing slash.
    return relative.isEmpty() ? root : QDir::cleanPath(root + QLatin1Char('/') + relative);
}

std::unique_ptr<SparkleUpdater> updaterWithFeed(QPointer<FakeUpdaterController> &fake, bool canCheck)
{
    // The temporary bundle is removed when this function returns, so it exists only while the
    // updater is built.
    QTemporaryDir bundle;
    const QByteArray plist = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                             "<key>CFBundleIdentifier</key><string>org.varno.workshop</string>"
                             "<key>SUFeedURL</key><string>https://example.org/appcast.xml</string>"
                             "</dict></plist>\n";
    // On failure nothing global has been touched yet, and the caller gets nullptr.
    if (!bundle.isValid() || !writeFile(bundle.filePath(QStringLiteral("VARNO.app/Contents/Info.plist")), plist))
        return nullptr;
    const std::optional<QString> mainBundle = MainBundle::path();
    MainBundle::setPathOverride(bundle.filePath(QStringLiteral("VARNO.app")));
    // The factory captures `fake` by reference. It is cleared right after the updater is built, so
    // it does not hold that reference beyond this call. `fake` is a QPointer, so it goes null once
    // the controller is destroyed.
    Updater::setFactory([&fake, canCheck](const QString &) {
        auto controller = std::make_unique<FakeUpdaterController>();
        controller->setCanCheckForUpdates(canCheck);
        fake = controller.get();
        return controller;
    });
    auto updater = std::make_unique<SparkleUpdater>();
    Updater::setFactory({});
    MainBundle::setPathOverride(mainBundle);
    return updater;
}

ShellInterpreter::ShellInterpreter()
{
    VARNOProcess::setPython3OverrideForTesting(QStringLiteral("/bin/sh"));
}

ShellInterpreter::~ShellInterpreter()
{
    VARNOProcess::setPython3OverrideForTesting(std::nullopt);
}

namespace {

// State shared by LogCapture and the handler. The mutex guards it because messages can come from
// any thread.
QMutex captureMutex;
QStringList *captured = nullptr;
QtMessageHandler previousHandler = nullptr;

// The message is appended under the lock, and the earlier handler runs outside it, so output still
// reaches whatever handler was installed before.
void captureHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    {
        QMutexLocker lock(&captureMutex);
        if (captured)
            captured->append(message);
    }
    if (previousHandler)
        previousHandler(type, context, message);
}

} // namespace

LogCapture::LogCapture()
{
    QMutexLocker lock(&captureMutex);
    captured = new QStringList;
    previousHandler = qInstallMessageHandler(captureHandler);
}

LogCapture::~LogCapture()
{
    // The handler is restored before `captured` is cleared. A message already inside
    // captureHandler on another thread then sees null under the lock, not a deleted list.
    qInstallMessageHandler(previousHandler);
    QMutexLocker lock(&captureMutex);
    delete captured;
    captured = nullptr;
    previousHandler = nullptr;
}

QStringList LogCapture::messages() const
{
    QMutexLocker lock(&captureMutex);
    // A copy is returned, so callers iterate without holding the lock.
    return captured ? *captured : QStringList();
}

int LogCapture::count(const QString &message) const
{
    // Counts whole-message matches only; countStartingWith matches prefixes.
    return int(messages().count(message));
}

int LogCapture::countStartingWith(const QString &prefix) const
{
    int n = 0;
    for (const QString &message : messages())
        n += message.startsWith(prefix) ? 1 : 0;
    return n;
}

namespace {

// Works on bytes with opendir, so names that are not valid UTF-8 survive. lstat lists symlinks to
// folders without entering them. A folder that cannot be opened adds nothing below itself.
void addTreeBelow(const QByteArray &folder, QByteArrayList &paths)
{
    DIR *dir = ::opendir(folder.constData());
    if (!dir)
        return;
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        const QByteArray path = folder + '/' + name;
        paths.append(path);
        struct stat info {};
        if (::lstat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode))
            addTreeBelow(path, paths);
    }
    ::closedir(dir);
}

} // namespace

QByteArrayList treeBelow(const QString &folder)
{
    QByteArrayList paths;
    addTreeBelow(QFile::encodeName(folder), paths);
    // Sorting is bytewise, so the order is "a", "a.txt", "a/b", because '.' (0x2E) sorts before
    // '/' (0x2F). readdir's own order is unspecified.
    std::sort(paths.begin(), paths.end());
    return paths;
}

bool copyTree(const QString &from, const QString &to)
{
    if (!QDir().mkpath(to))
        return false;
    QDirIterator it(from, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // The iterator's paths start with `from`, so from "/s" and path "/s/x/y" give to + "/x/y".
        const QString target = to + path.mid(from.size());
        if (it.fileInfo().isDir()) {
            if (!QDir().mkpath(target))
                return false;
        } else {
            QDir().mkpath(QFileInfo(target).absolutePath());
            // QFile::copy does not overwrite an existing file, so any old copy is removed first.
            QFile::remove(target);
            if (!QFile::copy(path, target))
                return false;
        }
    }
    return true;
}

bool installStagedEngine()
{
    const QString source = stagedBundlePath() + QStringLiteral("/Contents/Resources/cli");
    // varno.py is what tells whether this build staged an engine at all.
    if (!QFileInfo::exists(source + QStringLiteral("/varno.py")))
        return false;
    const QString target = VarnoPaths::engineDir();
    QDirIterator it(source, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        // Python bytecode caches in the staged tree are not copied.
        if (file.contains(QStringLiteral("/__pycache__/")))
            continue;
        // Relative layout is kept: <source>/lib/x.py goes to <engineDir>/lib/x.py.
        const QString destination = target + QLatin1Char('/') + QDir(source).relativeFilePath(file);
        QDir().mkpath(QFileInfo(destination).absolutePath());
        QFile::remove(destination);
        if (!QFile::copy(file, destination))
            return false;
    }
    return true;
}

EngineRun runEngine(const QStringList &arguments, int timeoutMs)
{
    QProcess process;
    process.setWorkingDirectory(VarnoPaths::engineDir());
    // QProcess starts /usr/bin/python3 itself, not through VARNOProcess, so a ShellInterpreter in
    // force does not change it.
    process.start(QStringLiteral("/usr/bin/python3"), QStringList{VarnoPaths::engineScript()} + arguments);
    EngineRun run;
    // The time-out applies to starting and to finishing separately, so a run can take up to twice
    // timeoutMs.
    if (!process.waitForStarted(timeoutMs))
        return run;
    // Closing stdin lets an engine that reads input see end of file instead of waiting.
    process.closeWriteChannel();
    if (!process.waitForFinished(timeoutMs)) {
        // A run that overstays is killed and reaped. Its output is dropped, and exitCode stays -1.
        process.kill();
        process.waitForFinished();
        return run;
    }
    // A crash also gives -1, so exitCode 0 means a normal exit with status 0.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.standardOutput = process.readAllStandardOutput();
    run.standardError = process.readAllStandardError();
    return run;
}

bool prepareSimulatedMac()
{
    if (!installStagedEngine())
        return false;
    // && short-circuits: the knobs command runs only after migrate succeeded.
    return runEngine({QStringLiteral("migrate")}).exitCode == 0
        && runEngine({QStringLiteral("sim"), QStringLiteral("knobs"), QStringLiteral("speed"), QStringLiteral("0")}).exitCode
        == 0;
}

bool processIsAlive(qint64 pid)
{
    if (pid <= 0)
        return false;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    // The state field follows the last ')', because the command name in parentheses may itself
    // hold spaces or ')'. For example, "42 (a) b) R 1" yields 'R'.
    const qsizetype close = line.lastIndexOf(')');
    if (close < 0 || close + 2 >= line.size())
        return false;
    const char state = line.at(close + 2);
    // Z is a zombie and X is dead; any other state counts as alive.
    return state != 'Z' && state != 'X';
}

void killProcesses(const QList<qint64> &pids)
{
    for (const qint64 pid : pids) {
        if (processIsAlive(pid))
            ::kill(pid_t(pid), SIGKILL);
    }
}

QList<qint64> readPids(const QString &path)
{
    QList<qint64> pids;
    // simplified() turns newlines and runs of blanks into single spaces: "12\n 34 x\n" gives 12
    // and 34, and "x" is dropped. An empty file yields one empty word, which fails to parse.
    for (const QByteArray &word : readFile(path).simplified().split(' ')) {
        bool ok = false;
        const qint64 pid = word.toLongLong(&ok);
        if (ok && pid > 0)
            pids.append(pid);
    }
    return pids;
}

// Shared by the object and its reader thread. The flags are atomic because the thread writes them
// while the test thread reads.
struct ReadySignal::State {
    QByteArray fifo;
    std::atomic<bool> ready{false};
    std::atomic<bool> done{false};
    QThread *reader = nullptr;
};

ReadySignal::ReadySignal(const QString &path)
    : m_state(std::make_shared<State>())
{
    m_state->fifo = QFile::encodeName(path);
    // mkfifo fails when the path already exists, and that stops the test.
    if (::mkfifo(m_state->fifo.constData(), 0600) != 0)
        qFatal("Couldn't make the pipe %s", m_state->fifo.constData());
    const std::shared_ptr<State> state = m_state;
    m_state->reader = QThread::create([state] {
        QFile pipe(QFile::decodeName(state->fifo));
        // ready is set only after open() returned and readLine() came back.
        if (pipe.open(QIODevice::ReadOnly)) { // blocks until the engine opens it
            pipe.readLine();
            state->ready = true;
        }
        state->done = true;
    });
    m_state->reader->start();
}

ReadySignal::~ReadySignal()
{
    // Opening a FIFO for writing with O_NONBLOCK succeeds only while a reader has it open. That
    // releases a reader blocked in open(), and readLine then sees end of file.
    if (!m_state->done) {
        // The engine never wrote: release the waiting thread.
        const int fd = ::open(m_state->fifo.constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            ::close(fd);
    }
    // This waits with no limit; the release above is what lets the thread end.
    m_state->reader->wait();
    delete m_state->reader;
}

bool ReadySignal::isReady() const
{
    return m_state->ready;
}

bool ReadySignal::wait(std::chrono::milliseconds timeout) const
{
    const std::shared_ptr<State> state = m_state;
    return waitUntil([state] { return bool(state->ready); }, timeout);
}

bool ReadySignal::waitHoldingEvents(std::chrono::milliseconds timeout) const
{
    // The reader thread ends once it has read the engine's line.
    m_state->reader->wait(QDeadlineTimer(timeout));
    return m_state->ready;
}

bool waitUntil(const std::function<bool()> &predicate, std::chrono::milliseconds timeout)
{
    QDeadlineTimer deadline(timeout);
    while (!predicate()) {
        if (deadline.hasExpired())
            return predicate();
        // Each pass sleeps at most 20 ms waiting for events. Once the deadline passes, the
        // predicate is checked once more, so a condition met in the last slice still counts.
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

AppRecord makeRecord(const QByteArray &json)
{
    // Invalid JSON gives an empty object; if that does not decode into a record either, the test
    // stops.
    const auto record = AppRecord::fromJson(QJsonDocument::fromJson(json).object());
    if (!record)
        qFatal("test record does not decode: %s", json.constData());
    return *record;
}

QList<QStringList> engineCommands()
{
    QList<QStringList> entries;
    const QByteArray text = runEngine({QStringLiteral("sim"), QStringLiteral("journal")}).standardOutput;
    for (const QByteArray &line : text.split('\n')) {
        // Time, exit status, duration and the arguments as a JSON array,
        // tab-separated.
        const QList<QByteArray> parts = line.split('\t');
        // Lines with fewer than four tab-separated fields, including the empty line after the last
        // newline, are skipped.
        if (parts.size() < 4)
            continue;
        QStringList argv;
        // Fields from the fourth on are rejoined, so a tab inside the array text survives:
        // "t\t0\t1.2\t[\"scan\"]" gives ["scan"].
        const QJsonArray array = QJsonDocument::fromJson(parts.mid(3).join('\t')).array();
        for (const QJsonValue &value : array)
            argv.append(value.toString());
        // Removes the flag and the value after it.
        if (argv.size() >= 2 && argv.at(0) == QLatin1String("--engine-contract-version"))
            argv.remove(0, 2);
        entries.append(argv);
    }
    return entries;
}

} // namespace VarnoTest
