/*
 * Tests how CLIBootstrap::logBootstrapFailure behaves when the bootstrap.err log, its .prev
 * rotation target or ~/Library is not a plain file, or when the file system refuses a write. Each
 * test sets up a VarnoTest::TempHome and a VarnoTest::LogCapture, plants one obstruction, calls
 * the logger, and then checks the captured app-log messages and what is left on disk. Two helpers
 * keep a bad case from hanging or succeeding by accident. logWithinBoundedTime runs the logger on
 * another thread with a 20-second cap. FileSizeLimit lowers RLIMIT_FSIZE so that writes past a few
 * bytes fail.
 */
#include "TestRegistry.h"
#include "TestSupport.h"

#include "engine/CLIBootstrap.h"
#include "engine/CLIBootstrapError.h"
#include "platform/VarnoPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <chrono>
#include <csignal>
#include <functional>
#include <future>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString bootstrapLogPath()
{
    // The path is built from VarnoPaths::logsDir() on each call, so it follows the logs folder as
    // it is at call time.
    return VarnoPaths::logsDir() + QStringLiteral("/bootstrap.err");
}

// Logs the failure on a thread of its own and waits a bounded time for it:
// should it block on a FIFO at the log's path, the FIFO's other end is
// opened so that the thread can end, and the wait reports false.
bool logWithinBoundedTime(const CLIBootstrapError &failure)
{
    // std::launch::async forces a real thread, so an open that blocks on a FIFO stalls only that
    // thread and not the timed wait below. The lambda holds its own copy of the failure.
    std::future<void> done = std::async(std::launch::async, [failure] { CLIBootstrap::logBootstrapFailure(failure); });
    // A logger that returns within twenty seconds counts as not blocked.
    if (done.wait_for(std::chrono::seconds(20)) == std::future_status::ready)
        return true;
    // O_NONBLOCK keeps this open from waiting itself. With the FIFO held open at both ends, the
    // logger's pending open can return.
    const int unblock = ::open(QFile::encodeName(bootstrapLogPath()).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    // The wait has no bound here, because the destructor of a std::async future would wait for the
    // thread anyway.
    done.wait();
    // The unblocking descriptor is closed only after the logger has finished, so the FIFO keeps
    // its other end open until then.
    if (unblock >= 0)
        ::close(unblock);
    return false;
}

// Lets the process write files of at most `bytes` while it lives, with the
// signal that a longer write raises ignored: such a write fails instead.
class FileSizeLimit {
public:
    // The constructor saves the current limit and the SIGXFSZ handler before changing either, so
    // the destructor can put both back. Only the soft limit rlim_cur is lowered and the hard limit
    // is kept, which lets the destructor raise it again.
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_saved);
        // With SIGXFSZ ignored, a write past the limit returns an error instead of killing the
        // test process.
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_saved;
        limit.rlim_cur = bytes;
        // m_set records whether the lower limit took effect. Callers check isSet(), because
        // without the limit the write would succeed and the case would test nothing.
        m_set = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    // The limit is restored first, so the previous SIGXFSZ handler comes back only once writes are
    // no longer capped.
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_handler);
    }
    // Copying is deleted, so the saved limit and handler are restored exactly once.
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

    bool isSet() const { return m_set; }

private:
    rlimit m_saved{};
    void (*m_handler)(int) = SIG_DFL;
    bool m_set = false;
};

} // namespace

// The bootstrap's failure log when something else stands where it belongs.
class TestBootstrapFailureLog : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each row names one obstruction to plant before the logger runs, and the test branches on
    // that string.
    void whatCannotTakeTheEntryLeavesItInTheAppLog_data()
    {
        QTest::addColumn<QString>("planted");
        QTest::newRow("a FIFO at the log") << QStringLiteral("fifo");
        QTest::newRow("a link at the log to a file elsewhere") << QStringLiteral("link");
        QTest::newRow("a dangling link at the log") << QStringLiteral("dangling");
        QTest::newRow("a folder at the log") << QStringLiteral("folder");
        QTest::newRow("~/Library is a file") << QStringLiteral("library file");
        QTest::newRow("~/Library is a link loop") << QStringLiteral("library loop");
        QTest::newRow("a write the file system refuses") << QStringLiteral("full");
    }

    // Nothing blocks, nothing is written through a link or made where a
    // dangling one points, and the failure's sentence and detail are in the
    // app's own log.
    void whatCannotTakeTheEntryLeavesItInTheAppLog()
    {
        QFETCH(QString, planted);
        VarnoTest::TempHome home;
        VarnoTest::LogCapture capture;
        const QString log = bootstrapLogPath();
        const QString library = home.filePath(QStringLiteral("Library"));
        const QString elsewhere = home.filePath(QStringLiteral("elsewhere.txt"));
        const QByteArray original("not a log\n");
        // The two ~/Library rows must not create the logs folder, because Library has to remain a
        // file or a link loop.
        if (!planted.startsWith(QLatin1String("library")))
            QVERIFY(QDir().mkpath(VarnoPaths::logsDir()));
        // A FIFO at the log makes an ordinary open for writing wait for a reader, which
        // logWithinBoundedTime detects.
        if (planted == QLatin1String("fifo"))
            QCOMPARE(::mkfifo(QFile::encodeName(log).constData(), 0600), 0);
        if (planted == QLatin1String("link"))
            QVERIFY(VarnoTest::writeFile(elsewhere, original));
        if (planted == QLatin1String("link") || planted == QLatin1String("dangling"))
            QVERIFY(QFile::link(elsewhere, log));
        if (planted == QLatin1String("folder"))
            QVERIFY(QDir().mkpath(log));
        if (planted == QLatin1String("library file"))
            QVERIFY(VarnoTest::writeFile(library, "a file"));
        if (planted == QLatin1String("library loop")) {
            // Library and Library2 point at each other, so resolving either path loops.
            QVERIFY(QFile::link(library + QStringLiteral("2"), library));
            QVERIFY(QFile::link(library, library + QStringLiteral("2")));
        }

        // The exit code and the detail "boom from migrate" are looked for later in the captured
        // message.
        const CLIBootstrapError failure = CLIBootstrapError::migrationFailed(3, QStringLiteral("boom from migrate"));
        if (planted == QLatin1String("full")) {
            // The 16-byte cap is lifted when limit goes out of scope at the closing brace, before
            // any assertion reads files. Nothing planted in this row can block, so no time bound
            // is used.
            FileSizeLimit limit(16);
            QVERIFY(limit.isSet());
            CLIBootstrap::logBootstrapFailure(failure);
        } else {
            QVERIFY2(logWithinBoundedTime(failure), "logging the failure blocked");
        }

        // Only messages containing this phrase count. Exactly one is expected, so a repeated or
        // missing fallback entry fails the test.
        QStringList kept;
        for (const QString &message : capture.messages()) {
            if (message.contains(QLatin1String("bootstrap.err cannot be written")))
                kept.append(message);
        }
        QCOMPARE(kept.size(), 1);
        QVERIFY2(kept.first().contains(failure.errorDescription()), qPrintable(kept.first()));
        QVERIFY2(kept.first().contains(QLatin1String("boom from migrate")), qPrintable(kept.first()));

        // For "link", the target must still hold its original bytes. For every other row,
        // elsewhere.txt must not exist, which catches a write through the dangling link.
        if (planted == QLatin1String("link"))
            QCOMPARE(VarnoTest::readFile(elsewhere), original);
        else
            QVERIFY(!QFileInfo::exists(elsewhere));
        // The FIFO must still be there and must not have been replaced by a regular file.
        if (planted == QLatin1String("fifo"))
            QVERIFY(!QFileInfo(log).isFile() && QFileInfo::exists(log));
        // The planted links must still be links and must not have been replaced by files.
        if (planted == QLatin1String("link") || planted == QLatin1String("dangling"))
            QVERIFY(QFileInfo(log).isSymLink());
    }

    // rotates says whether the thing at .prev can be replaced by a rotated log; a folder cannot.
    void aRotationThatCannotCompleteKeepsTheLogBounded_data()
    {
        QTest::addColumn<QString>("planted");
        QTest::addColumn<bool>("rotates");
        QTest::newRow("a folder at .prev") << QStringLiteral("folder") << false;
        QTest::newRow("a link at .prev to a file elsewhere") << QStringLiteral("link") << true;
        QTest::newRow("a dangling link at .prev") << QStringLiteral("dangling") << true;
    }

    // Failed launch after failed launch, each with a large detail: the log
    // never passes its size by more than one entry, holds the newest entry
    // whole, and nothing a link at .prev points at is touched.
    void aRotationThatCannotCompleteKeepsTheLogBounded()
    {
        QFETCH(QString, planted);
        QFETCH(bool, rotates);
        VarnoTest::TempHome home;
        VarnoTest::LogCapture capture;
        const QString log = bootstrapLogPath();
        // When a rotation happens, the current log moves to this .prev path.
        const QString previous = log + QStringLiteral(".prev");
        const QString elsewhere = home.filePath(QStringLiteral("elsewhere.txt"));
        const QByteArray original("not a log\n");
        QVERIFY(QDir().mkpath(VarnoPaths::logsDir()));
        if (planted == QLatin1String("folder"))
            QVERIFY(QDir().mkpath(previous));
        if (planted == QLatin1String("link"))
            QVERIFY(VarnoTest::writeFile(elsewhere, original));
        // Both link rows point at elsewhere.txt, which was written only for "link".
        if (planted != QLatin1String("folder"))
            QVERIFY(QFile::link(elsewhere, previous));

        // Each launch carries a 100000-character detail of one letter, 'a' through 'f'. This makes
        // every entry large and tells the launches apart.
        const qsizetype detail = 100000;
        QByteArray before;
        for (int launch = 0; launch < 6; ++launch) {
            const CLIBootstrapError failure = CLIBootstrapError::selftestFailed(1,
                                                                                QString(detail,
                                                                                        QLatin1Char('a' + launch)));
            CLIBootstrap::logBootstrapFailure(failure);
            const QByteArray now = VarnoTest::readFile(log);
            // The bound is failureLogSize plus one whole detail plus 200 bytes of slack for the
            // entry's other text, that is failureLogSize + 100200.
            QVERIFY2(now.size() <= CLIBootstrap::failureLogSize + detail + 200,
                     QByteArray::number(now.size()).constData());
            // The newest entry sits whole at the end of the log, followed by a blank line.
            QVERIFY(now.endsWith(QByteArray(detail, char('a' + launch)) + "\n\n"));
            // A smaller log means a rotation happened, so .prev must hold exactly what the log
            // held after the previous launch.
            if (rotates && now.size() < before.size())
                QCOMPARE(VarnoTest::readFile(previous), before);
            before = now;
        }
        if (planted == QLatin1String("link"))
            QCOMPARE(VarnoTest::readFile(elsewhere), original);
        else
            QVERIFY(!QFileInfo::exists(elsewhere));
        // After rotating, .prev is a regular file, so the link was replaced rather than followed.
        if (rotates) {
            QVERIFY(QFileInfo(previous).isFile() && !QFileInfo(previous).isSymLink());
        } else {
            QVERIFY(QFileInfo(previous).isDir());
            // For the folder row, the failed move must be reported in the app log at least once.
            QVERIFY(capture.countStartingWith(QStringLiteral("bootstrap.err could not move")) > 0);
        }
    }
};

VARNO_TEST_CLASS(TestBootstrapFailureLog)
#include "tst_bootstraplog.moc"
