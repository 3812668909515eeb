/*
 * Tests two features: recognising update-check addresses and handing URLs from a second start of
 * the app to a first one over a Unix local socket. TestUrlScheme feeds strings to
 * AppDelegate::isUpdateCheckURL and openURLs, then checks the journal a recording launch
 * environment keeps. TestSingleInstance makes SingleInstance objects listen and forward URL lists
 * to each other. It also checks which folder defaultSocketPath picks under varied XDG_RUNTIME_DIR
 * and TMPDIR setups, and that a socket belonging to another user is neither used nor removed. For
 * that, EnvOverride swaps environment variables for one scope, entryAt reads lstat data, and
 * Listener forks a child that listens on a socket and reports its bytes through a pipe.
 */
#include "AppTestSupport.h"
#include "TestRegistry.h"

#include "shell/SingleInstance.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Another user of the machine: nobody.
constexpr uid_t otherUser = 65534;
// Group given to setgid in the Listener child and to chown alongside otherUser.
constexpr gid_t otherGroup = 65534;

// Reason passed to QSKIP by tests that chown to otherUser or switch a child to it, which they only
// attempt when the effective uid is 0.
const char *needsRoot = "needs root: the test hands files to another user (uid 65534) and runs a process as that user";

// Sets or unsets environment variables for the object's lifetime.
class EnvOverride {
public:
    // Copying is deleted so that only one object restores the saved values in its destructor.
    EnvOverride() = default;
    EnvOverride(const EnvOverride &) = delete;
    EnvOverride &operator=(const EnvOverride &) = delete;
    // Puts each touched name back as it was before the first set call: saved values are written
    // again, and names that were unset are unset again.
    ~EnvOverride()
    {
        for (auto it = m_saved.cbegin(); it != m_saved.cend(); ++it) {
            if (it.value())
                qputenv(it.key().constData(), *it.value());
            else
                qunsetenv(it.key().constData());
        }
    }

    // Records the original only on the first call for a name. Setting XDG_RUNTIME_DIR twice
    // therefore still restores the value from before this object existed.
    void set(const char *name, const std::optional<QByteArray> &value)
    {
        if (!m_saved.contains(name))
            m_saved.insert(name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
        // A nullopt value removes the variable instead of setting it to an empty string.
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }

private:
    // Key is the variable name; value is its original content, or nullopt if it was unset.
    QHash<QByteArray, std::optional<QByteArray>> m_saved;
};

struct Entry {
    uid_t owner = 0;
    // Compared whole in the tests, so a chmod or a change of file type both count as a change.
    mode_t mode = 0; // type and permission bits
};

// Uses lstat, so a symbolic link reports its own owner and link type rather than its target's.
// Returns nullopt when the path is missing or cannot be read.
std::optional<Entry> entryAt(const QString &path)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    return Entry{info.st_uid, info.st_mode};
}

sockaddr_un socketAddress(const QByteArray &path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copies at most sizeof(sun_path) - 1 bytes, so the zero-initialised struct always keeps a
    // terminating NUL. A longer path is cut off: with the common 108-byte sun_path, only 107 bytes
    // are kept.
    std::memcpy(address.sun_path, path.constData(), size_t(qMin(path.size(), qsizetype(sizeof(address.sun_path) - 1))));
    return address;
}

// A process that listens on a Unix socket, as another user or as ourselves,
// and passes every byte it is sent on to the test through a pipe.
class Listener {
public:
    Listener(const QString &path, std::optional<uid_t> user)
        : m_path(QFile::encodeName(path))
    {
        int pipeEnds[2];
        // O_CLOEXEC keeps the pipe ends from being inherited by programs the test process starts
        // later.
        if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
            m_error = QStringLiteral("no pipe: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
            return;
        }
        // Built before the fork so the child only uses a ready struct and touches no QByteArray.
        const sockaddr_un address = socketAddress(m_path);
        m_pid = ::fork();
        if (m_pid == 0) {
            // The child does only what is safe after a fork.
            ::close(pipeEnds[0]);
            const int out = pipeEnds[1];
            // Reports a failed step as one letter followed by the raw errno bytes, 5 bytes with a
            // 4-byte int. It then ends with _exit, which runs no exit handlers copied from the
            // parent.
            const auto fail = [out](char step) {
                const int error = errno;
                char report[1 + sizeof error];
                report[0] = step;
                std::memcpy(report + 1, &error, sizeof error);
                (void)!::write(out, report, sizeof report);
                ::_exit(1);
            };
            // Groups are cleared and the gid set first because after setuid to an ordinary user
            // the process may no longer change them. With no user given, the child keeps the
            // test's own identity.
            if (user && (::setgroups(0, nullptr) != 0 || ::setgid(otherGroup) != 0 || ::setuid(*user) != 0))
                fail('U');
            const int server = ::socket(AF_UNIX, SOCK_STREAM, 0);
            if (server < 0)
                fail('S');
            // The socket file is created with the child's uid as owner; the test re-owns it
            // afterwards with lchown.
            if (::bind(server, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
                fail('B');
            if (::listen(server, 16) != 0)
                fail('L');
            (void)!::write(out, "R", 1);
            // Serves one client at a time and reads it to end of file before the next accept.
            // Bytes from successive connections therefore reach the pipe in connection order.
            // EINTR is retried; any other accept error ends the child with status 2.
            for (;;) {
                const int client = ::accept(server, nullptr, nullptr);
                if (client < 0) {
                    if (errno == EINTR)
                        continue;
                    ::_exit(2);
                }
                char buffer[4096];
                ssize_t got = 0;
                // A read of 0 (client closed) or an error ends this connection.
                while ((got = ::read(client, buffer, sizeof buffer)) > 0)
                    (void)!::write(out, buffer, size_t(got));
                ::close(client);
            }
        }
        ::close(pipeEnds[1]);
        // Kept even when fork failed, so the destructor closes it.
        m_out = pipeEnds[0];
        if (m_pid < 0) {
            m_error = QStringLiteral("no child: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
            return;
        }
        // Reads up to 1 + sizeof(int) bytes: either "R" for listening or a whole failure report.
        // Each is written in one small write, so it arrives in one piece.
        const QByteArray first = readFor(1 + sizeof(int));
        if (first == "R")
            return;
        // errno is taken only from a full report. A timeout or a child that died silently leaves 0
        // here.
        int error = 0;
        if (first.size() == 1 + qsizetype(sizeof error))
            std::memcpy(&error, first.constData() + 1, sizeof error);
        const QString reason = QString::fromLocal8Bit(std::strerror(error));
        // 'U' is the user switch; 'S', 'B' and 'L' are the socket, bind and listen steps.
        if (first.startsWith('U'))
            m_error = QStringLiteral("this machine does not let a process switch to uid %1: %2").arg(otherUser).arg(reason);
        else
            m_error = QStringLiteral("the listener could not listen at %1: %2").arg(path, reason);
    }

    ~Listener()
    {
        // The child loops forever, so it is killed and then reaped so it does not linger as a
        // zombie.
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_out >= 0)
            ::close(m_out);
    }

    // Empty when the listener listens.
    QString error() const { return m_error; }

    // Everything the listener has been sent so far: the test connects itself,
    // sends an end mark and reads until the listener passes it on (it takes
    // one connection at a time, in order). Nothing when it no longer answers.
    std::optional<QByteArray> receivedSoFar()
    {
        // The listener takes connections one at a time, so everything it passes on before this
        // mark came from earlier connections.
        static const QByteArray endMark = "\n(end of what the test sent)\n";
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd < 0)
            return std::nullopt;
        const sockaddr_un address = socketAddress(m_path);
        // A short write counts as failure, as does a refused connection.
        const bool sent = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0
            && ::write(fd, endMark.constData(), size_t(endMark.size())) == endMark.size();
        ::close(fd);
        if (!sent)
            return std::nullopt;
        QByteArray received;
        // Reads chunk by chunk until the mark is at the end. An empty chunk, meaning 30 s without
        // data or a closed pipe, gives nullopt.
        while (!received.endsWith(endMark)) {
            const QByteArray more = readFor(4096);
            if (more.isEmpty())
                return std::nullopt;
            received += more;
        }
        // Drops the mark. An empty result means no other connection sent any bytes.
        received.chop(endMark.size());
        return received;
    }

private:
    // Up to `most` bytes from the child, waiting for the first at most 30 s.
    QByteArray readFor(qsizetype most)
    {
        pollfd wait{m_out, POLLIN, 0};
        // Waits up to 30000 ms; a timeout or a poll error gives an empty array.
        if (::poll(&wait, 1, 30000) <= 0)
            return {};
        QByteArray bytes(most, Qt::Uninitialized);
        const ssize_t got = ::read(m_out, bytes.data(), size_t(most));
        // End of file or an error also gives an empty array, which callers read as "no answer".
        bytes.resize(got > 0 ? got : 0);
        return bytes;
    }

    QByteArray m_path;
    // Stays -1 when the pipe could not be made, so the destructor kills nothing.
    pid_t m_pid = -1;
    // -1 until a pipe exists; the destructor closes only a valid descriptor.
    int m_out = -1;
    QString m_error;
};

} // namespace

class TestUrlScheme : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The rows expect the host to be compared without regard to case, but not the scheme. Anything
    // after the host is ignored, and nothing before the scheme may be added.
    void onlyUpdateAddressesOfOurSchemeMatch_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("matches");

        QTest::newRow("check-for-updates") << "varno://check-for-updates" << true;
        QTest::newRow("update") << "varno://update" << true;
        QTest::newRow("host in capitals") << "varno://UPDATE" << true;
        QTest::newRow("mixed-case host") << "varno://Check-For-Updates" << true;
        QTest::newRow("path, query and fragment are not read") << "varno://check-for-updates/now?x=1#top" << true;
        QTest::newRow("user and port are not read") << "varno://me@update:99" << true;
        QTest::newRow("scheme in capitals") << "VARNO://update" << false;
        QTest::newRow("other scheme") << "https://check-for-updates" << false;
        QTest::newRow("other host") << "varno://scan" << false;
        QTest::newRow("host as path") << "varno:update" << false;
        QTest::newRow("no host") << "varno://" << false;
        QTest::newRow("no scheme") << "//update" << false;
        QTest::newRow("plain word") << "update" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("option") << "--update" << false;
        QTest::newRow("host with a suffix") << "varno://update.evil" << false;
        QTest::newRow("scheme with blank") << " varno://update" << false;
        QTest::newRow("non-ASCII host") << "varno://\u00fcpdate" << false;
        // A 100000-character path still matches, since only scheme and host count.
        QTest::newRow("very long") << QString("varno://update/") + QString(100000, QLatin1Char('a')) << true;
    }

    void onlyUpdateAddressesOfOurSchemeMatch()
    {
        QFETCH(QString, url);
        QFETCH(bool, matches);
        QCOMPARE(AppDelegate::isUpdateCheckURL(url), matches);
    }

    // Each URL is handled on its own. Two of the four match, the second despite capitals and a
    // query, and each match adds "activate" then "checkForUpdates". The journal ends with four
    // entries in that order.
    void eachMatchingUrlStartsItsOwnCheck()
    {
        AppTest::RecordingLaunch recording;
        AppModel model(AppTest::quietServices());
        AppDelegate delegate(&model, recording.environment());
        delegate.openURLs({"varno://update", "https://update", "varno://scan", "varno://CHECK-FOR-UPDATES?x"});
        QCOMPARE(recording.journal, (QStringList{"activate", "checkForUpdates", "activate", "checkForUpdates"}));
    }

    // With canCheck false, even matching URLs leave the journal empty: not even "activate" is
    // recorded.
    void nothingWhileTheUpdaterCannotCheck()
    {
        AppTest::RecordingLaunch recording;
        recording.canCheck = false;
        AppModel model(AppTest::quietServices());
        AppDelegate delegate(&model, recording.environment());
        delegate.openURLs({"varno://update", "varno://check-for-updates"});
        QVERIFY(recording.journal.isEmpty());
    }
};

class TestSingleInstance : public QObject {
    Q_OBJECT

private:
    // Path of the app binary inside the staged bundle; the test starts it as a second process.
    static QString appExecutable() { return VarnoTest::stagedBundlePath() + QStringLiteral("/Contents/MacOS/VARNO"); }

private Q_SLOTS:
    void socketLivesInTheUsersRuntimeFolder()
    {
        const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        // The test environment must provide XDG_RUNTIME_DIR; the socket name is joined directly
        // onto it.
        QVERIFY(!runtime.isEmpty());
        QCOMPARE(SingleInstance::defaultSocketPath(), QDir(runtime).filePath("org.varno.workshop.sock"));
    }

    // The test object listens on the default path, so the started app finds it and forwards
    // instead of running.
    void secondStartHandsItsUrlToTheFirst()
    {
        SingleInstance first;
        QVERIFY(first.listen());
        QSignalSpy received(&first, &SingleInstance::messageReceived);

        QProcess second;
        // The child's error output appears in the test log while its standard output is captured.
        second.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        second.start(appExecutable(), {QStringLiteral("varno://update")});
        QVERIFY(second.waitForStarted(10000));
        // The second start only hands over and ends; it never starts the app.
        QVERIFY(received.wait(20000));
        // A second start that hangs is killed, so no process outlives the test.
        if (!second.waitForFinished(20000)) {
            second.kill();
            second.waitForFinished();
            QFAIL("the second start did not end");
        }
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QCOMPARE(received.count(), 1);
        // first() is the first emission's argument list, and its first() is the URL list that was
        // sent.
        QCOMPARE(received.first().first().toStringList(), QStringList{QStringLiteral("varno://update")});
    }

    void forwardingFailsWithNobodyListening()
    {
        SingleInstance instance(QDir(qEnvironmentVariable("XDG_RUNTIME_DIR")).filePath("nobody.sock"));
        // Nothing listens at this path, so forwarding fails within its 500 ms limit.
        QVERIFY(!instance.forwardToRunning({QStringLiteral("varno://update")}, 500));
    }

    void socketLeftBehindIsReplaced()
    {
        const QString path = QDir(qEnvironmentVariable("XDG_RUNTIME_DIR")).filePath("stale.sock");
        // A plain file sits where the socket goes; listen must replace it and still work.
        QVERIFY(VarnoTest::writeFile(path, "left behind"));
        SingleInstance instance(path);
        QVERIFY(instance.listen());
        QSignalSpy received(&instance, &SingleInstance::messageReceived);
        SingleInstance second(path);
        QVERIFY(second.forwardToRunning({QStringLiteral("varno://check-for-updates")}));
        // The count check covers a signal that was already delivered before wait could start.
        QVERIFY(received.count() == 1 || received.wait(5000));
    }

    // Two first starts at once: the later one finds the earlier one's socket
    // live and leaves it alone, so the earlier one keeps its messages.
    void aLiveSocketIsNeverTakenOver()
    {
        const QString path = QDir(qEnvironmentVariable("XDG_RUNTIME_DIR")).filePath("race.sock");
        SingleInstance first(path);
        QVERIFY(first.listen());
        QVERIFY(!first.anotherInstanceAnswered());
        QSignalSpy received(&first, &SingleInstance::messageReceived);

        SingleInstance second(path);
        // The second object must see the first answer and give up listening, leaving the first's
        // socket file in place.
        QVERIFY(!second.listen());
        QVERIFY(second.anotherInstanceAnswered());
        QVERIFY(!second.isListening());
        QVERIFY(QFileInfo::exists(path));

        // The first still answers on the same socket, and the second hands over.
        QVERIFY(second.forwardToRunning({QStringLiteral("varno://update")}));
        QVERIFY(received.count() == 1 || received.wait(5000));
        QCOMPARE(received.first().first().toStringList(), QStringList{QStringLiteral("varno://update")});
    }

    void malformedMessagesAreDropped_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("not JSON") << QByteArray("varno://update\n");
        QTest::newRow("object") << QByteArray("{\"url\":\"varno://update\"}\n");
        QTest::newRow("number in the list") << QByteArray("[\"varno://update\", 3]\n");
        // Built to exceed maxMessageBytes by the 10 extra bytes plus the brackets, quotes and
        // newline.
        QTest::newRow("oversized") << (QByteArray("[\"") + QByteArray(SingleInstance::maxMessageBytes + 10, 'a')
                                       + "\"]\n");
        // Length 6 is given because the bytes include a NUL that would otherwise end the literal.
        QTest::newRow("binary") << QByteArray("\xff\xfe\x00[]\n", 6);
    }

    void malformedMessagesAreDropped()
    {
        QFETCH(QByteArray, message);
        const QString path = QDir(qEnvironmentVariable("XDG_RUNTIME_DIR")).filePath("malformed.sock");
        SingleInstance instance(path);
        QVERIFY(instance.listen());
        QSignalSpy received(&instance, &SingleInstance::messageReceived);
        {
            QLocalSocket socket;
            socket.connectToServer(path);
            QVERIFY(socket.waitForConnected(2000));
            socket.write(message);
            socket.waitForBytesWritten(2000);
            socket.disconnectFromServer();
        }
        // A good message after the bad one still arrives, alone.
        SingleInstance second(path);
        QVERIFY(second.forwardToRunning({QStringLiteral("varno://update")}));
        // Waits up to 5 s for at least one emission.
        QVERIFY(VarnoTest::waitUntil([&] { return received.count() >= 1; }, std::chrono::seconds(5)));
        // Time passes for a second message, which must not come; nothing
        // marks one that does not.
        QTest::qWait(50);
        // Exactly one emission means the malformed message produced none.
        QCOMPARE(received.count(), 1);
        QCOMPARE(received.first().first().toStringList(), QStringList{QStringLiteral("varno://update")});
    }

    // Only a folder of the user's own that nobody else can enter holds the
    // socket: a runtime folder that is not private is passed over for one the
    // app makes in the temporary folder, and when that name is taken by a
    // folder that is not private either, the app hands nothing over.
    void socketFolderIsPrivateToTheUser_data()
    {
        // "relative" sets the variable to "run"; "absent" sets it to a path that does not exist
        // yet.
        QTest::addColumn<QString>("runtime");  // unset, relative, absent or a kind of folder
        QTest::addColumn<QString>("fallback"); // absent or a kind of folder
        QTest::addColumn<QString>("used");     // runtime, fallback or none

        QTest::newRow("runtime folder of the user") << "private"
                                                    << "absent"
                                                    << "runtime";
        QTest::newRow("runtime folder not made yet") << "absent"
                                                     << "absent"
                                                     << "runtime";
        QTest::newRow("no runtime folder set") << "unset"
                                               << "absent"
                                               << "fallback";
        QTest::newRow("runtime folder given as a relative path") << "relative"
                                                                 << "absent"
                                                                 << "fallback";
        QTest::newRow("runtime folder open to the group") << "group"
                                                          << "absent"
                                                          << "fallback";
        QTest::newRow("runtime folder others may enter") << "others"
                                                         << "absent"
                                                         << "fallback";
        QTest::newRow("runtime folder of another user") << "another user"
                                                        << "absent"
                                                        << "fallback";
        QTest::newRow("runtime folder through a link") << "link"
                                                       << "absent"
                                                       << "fallback";
        QTest::newRow("fallback made by an earlier start") << "unset"
                                                           << "private"
                                                           << "fallback";
        QTest::newRow("fallback planted by another user") << "unset"
                                                          << "another user"
                                                          << "none";
        QTest::newRow("fallback open to others") << "group"
                                                 << "others"
                                                 << "none";
        QTest::newRow("fallback through a link") << "unset"
                                                 << "link"
                                                 << "none";
    }

    void socketFolderIsPrivateToTheUser()
    {
        QFETCH(QString, runtime);
        QFETCH(QString, fallback);
        QFETCH(QString, used);
        // Rows that hand a folder to otherUser need chown, which only root may do.
        if ((runtime == QLatin1String("another user") || fallback == QLatin1String("another user")) && ::geteuid() != 0)
            QSKIP(needsRoot);

        QTemporaryDir base;
        QVERIFY(base.isValid());
        const QString runtimePath = base.filePath(QStringLiteral("run"));
        const QString tmp = base.filePath(QStringLiteral("tmp"));
        QVERIFY(QDir().mkpath(tmp));
        // The fallback the app is expected to use: org.varno.workshop-<euid> inside TMPDIR, which
        // is pointed at tmp below.
        const QString fallbackPath = tmp + QStringLiteral("/org.varno.workshop-%1").arg(::geteuid());
        // Links point here. It must stay empty, showing nothing was created through a rejected
        // link.
        const QString target = base.filePath(QStringLiteral("private elsewhere"));
        QCOMPARE(::mkdir(QFile::encodeName(target).constData(), 0700), 0);

        // "link" makes a symlink to target; every other kind makes a 0700 folder and then loosens
        // it. "group" becomes 0770, "others" 0701, where the execute bit alone lets others enter,
        // and "another user" is chowned to otherUser. "private" stays as made, and an unknown kind
        // returns false.
        const auto plant = [&](const QString &path, const QString &kind) {
            const QByteArray native = QFile::encodeName(path);
            if (kind == QLatin1String("link"))
                return ::symlink(QFile::encodeName(target).constData(), native.constData()) == 0;
            if (::mkdir(native.constData(), 0700) != 0)
                return false;
            if (kind == QLatin1String("group"))
                return ::chmod(native.constData(), 0770) == 0;
            if (kind == QLatin1String("others"))
                return ::chmod(native.constData(), 0701) == 0;
            if (kind == QLatin1String("another user"))
                return ::chown(native.constData(), otherUser, otherGroup) == 0;
            return kind == QLatin1String("private");
        };
        // Only kinds naming a real folder are planted; "absent" leaves the path for the app to
        // create.
        const bool runtimeIsFolder = runtime != QLatin1String("unset") && runtime != QLatin1String("relative")
            && runtime != QLatin1String("absent");
        if (runtimeIsFolder)
            QVERIFY(plant(runtimePath, runtime));
        if (fallback != QLatin1String("absent"))
            QVERIFY(plant(fallbackPath, fallback));
        // Snapshots taken before defaultSocketPath runs, to show afterwards that rejected folders
        // were not chmodded or chowned.
        const auto runtimeBefore = entryAt(runtimePath);
        const auto fallbackBefore = entryAt(fallbackPath);

        EnvOverride env;
        // env restores TMPDIR and XDG_RUNTIME_DIR when the test function returns, including on
        // QVERIFY failure.
        env.set("TMPDIR", QFile::encodeName(tmp));
        if (runtime == QLatin1String("unset"))
            env.set("XDG_RUNTIME_DIR", std::nullopt);
        else if (runtime == QLatin1String("relative"))
            env.set("XDG_RUNTIME_DIR", QByteArray("run"));
        else
            env.set("XDG_RUNTIME_DIR", QFile::encodeName(runtimePath));

        const QString folder = used == QLatin1String("runtime") ? runtimePath : fallbackPath;
        // An empty path is the expected answer when no usable folder exists.
        const QString expected = used == QLatin1String("none") ? QString()
                                                               : folder + QStringLiteral("/org.varno.workshop.sock");
        QCOMPARE(SingleInstance::defaultSocketPath(), expected);

        // What another user made or may enter is left as it was.
        if (runtimeIsFolder && used != QLatin1String("runtime")) {
            QCOMPARE(entryAt(runtimePath)->owner, runtimeBefore->owner);
            QCOMPARE(entryAt(runtimePath)->mode, runtimeBefore->mode);
        }
        // A rejected fallback is likewise unchanged, and nothing was written through it if it is a
        // link.
        if (fallback != QLatin1String("absent") && used == QLatin1String("none")) {
            QCOMPARE(entryAt(fallbackPath)->owner, fallbackBefore->owner);
            QCOMPARE(entryAt(fallbackPath)->mode, fallbackBefore->mode);
            QVERIFY(QDir(target).isEmpty());
        }

        if (used == QLatin1String("none")) {
            // The start neither hands over nor listens: the app runs on alone.
            SingleInstance start;
            // With an empty socket path, forwarding, listening and the "another answered" check
            // all report nothing, and no socket file appears.
            QVERIFY(start.socketPath().isEmpty());
            QVERIFY(!start.forwardToRunning({QStringLiteral("varno://update")}, 500));
            QVERIFY(!start.listen());
            QVERIFY(!start.anotherInstanceAnswered());
            QVERIFY(!QFileInfo::exists(fallbackPath + QStringLiteral("/org.varno.workshop.sock")));
            return;
        }

        // The folder in use is the user's own, private, and a made one is 0700.
        const auto made = entryAt(folder);
        QVERIFY(made);
        QVERIFY(S_ISDIR(made->mode));
        QCOMPARE(made->owner, ::geteuid());
        QCOMPARE(made->mode & 0777, mode_t(0700));
        // And a second start hands its URLs over through it.
        SingleInstance first;
        QVERIFY(first.listen());
        QSignalSpy received(&first, &SingleInstance::messageReceived);
        SingleInstance second;
        QVERIFY(second.forwardToRunning({QStringLiteral("varno://update")}));
        QVERIFY(received.count() == 1 || received.wait(5000));
        QCOMPARE(received.first().first().toStringList(), QStringList{QStringLiteral("varno://update")});
    }

    // A socket whose file or listener belongs to another user is not a
    // running app of ours: nothing is handed to it, it is not removed, and
    // the start goes on without taking it for another start.
    void anotherUsersSocketIsNeitherUsedNorRemoved_data()
    {
        // Row two has a listener of another user behind a file we own; row three has our own
        // listener behind a file owned by another user.
        QTest::addColumn<bool>("listenerOfAnotherUser");
        QTest::addColumn<bool>("fileOfAnotherUser");
        QTest::newRow("another user listens on a socket of theirs") << true << true;
        QTest::newRow("another user listens behind a socket file of ours") << true << false;
        QTest::newRow("a socket file of another user") << false << true;
    }

    void anotherUsersSocketIsNeitherUsedNorRemoved()
    {
        QFETCH(bool, listenerOfAnotherUser);
        QFETCH(bool, fileOfAnotherUser);
        if (::geteuid() != 0)
            QSKIP(needsRoot);

        // A folder the other user may bind in; the system's temporary folder
        // lets every user reach it.
        QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/varno-peer-XXXXXX"));
        QVERIFY(folder.isValid());
        QCOMPARE(::chown(QFile::encodeName(folder.path()).constData(), otherUser, otherGroup), 0);
        const QString path = folder.filePath(QStringLiteral("org.varno.workshop.sock"));
        // The listener runs as otherUser or, with nullopt, as the test itself.
        Listener listener(path, listenerOfAnotherUser ? std::optional(otherUser) : std::nullopt);
        // Skips when the machine refuses the user switch or the bind.
        if (!listener.error().isEmpty())
            QSKIP(qPrintable(listener.error()));
        const uid_t fileOwner = fileOfAnotherUser ? otherUser : ::geteuid();
        // Sets the socket file's owner apart from who listens; gid_t(-1) leaves the group as it
        // is.
        QCOMPARE(::lchown(QFile::encodeName(path).constData(), fileOwner, gid_t(-1)), 0);

        SingleInstance start(path);
        // Every way of handing over must fail, and the start must not report that another instance
        // answered.
        QVERIFY(!start.forwardToRunning({QStringLiteral("varno://update")}, 2000));
        QVERIFY(!start.listen());
        QVERIFY(!start.anotherInstanceAnswered());
        QVERIFY(!start.isListening());
        QVERIFY(!start.handOver({QStringLiteral("varno://update")}, 300));

        // The socket is still the listener's, and it was handed nothing.
        const auto socketFile = entryAt(path);
        QVERIFY(socketFile);
        QVERIFY(S_ISSOCK(socketFile->mode));
        QCOMPARE(socketFile->owner, fileOwner);
        const auto received = listener.receivedSoFar();
        QVERIFY2(received, "the listener no longer answers on its socket");
        // An empty result means none of the calls above delivered any byte to the listener.
        QCOMPARE(*received, QByteArray());
    }

    void messagesRoundTrip()
    {
        // Covers an empty string, a non-ASCII letter, a blank and quotes, all of which must
        // survive encoding.
        const QStringList urls{QStringLiteral("varno://update"), QString(), QStringLiteral("caf\u00e9 \"x\"")};
        QCOMPARE(SingleInstance::decodeMessage(SingleInstance::encodeMessage(urls)), std::optional<QStringList>(urls));
        // An empty list decodes to an empty list, not to nullopt.
        QCOMPARE(SingleInstance::decodeMessage(SingleInstance::encodeMessage({})),
                 std::optional<QStringList>(QStringList()));
    }
};

VARNO_TEST_CLASS(TestUrlScheme)
VARNO_TEST_CLASS(TestSingleInstance)
#include "tst_urls.moc"
