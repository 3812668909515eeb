/*
 * Exercises UpdateLogWriter and SerialQueue through what they do, each test inside a temporary
 * home and, where timestamps matter, a fixed clock. The writer tests cover line format, appending,
 * rotation to a .prev copy (at opening and when a write crosses the limit), refusal to go through
 * links or FIFOs, failure to open, bounded flooding and concurrent writers. The tests treat writes
 * as queued, so each one calls flush() or SerialQueue::waitForAll() before reading the file back.
 * Two helpers build file contents of a given size, and a third runs a call on its own thread so
 * that a test blocked on a FIFO still ends.
 */
#include "TestRegistry.h"
#include "TestSupport.h"

#include "base/SerialQueue.h"
#include "engine/UpdateLogWriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <atomic>
#include <functional>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// Builds `size` bytes cycling through 'a' to 'z' with no line feed, so a file of it is one long
// line; for size 28 the bytes end in "ab".
QByteArray filler(qsizetype size)
{
    QByteArray bytes;
    bytes.reserve(size);
    for (qsizetype i = 0; i < size; ++i)
        bytes.append(char('a' + i % 26));
    return bytes;
}

// Whole lines of `text` and a count, `size` bytes or a little more.
QByteArray numberedLines(qsizetype size, const QByteArray &text)
{
    QByteArray bytes;
    // The size is checked before each line is added, so the result overshoots `size` by at most
    // one line; for size 0 it is empty.
    for (int i = 0; bytes.size() < size; ++i)
        bytes += text + ' ' + QByteArray::number(i) + '\n';
    return bytes;
}

// Runs `call` on a thread of its own and waits a bounded time for it: should
// it block on the FIFO at `fifo`, the FIFO's other end is opened so that the
// thread can end, and nothing is returned.
std::optional<bool> withinBoundedTime(const QString &fifo, std::function<bool()> call)
{
    // std::launch::async forces a separate thread, so wait_for below can time out instead of the
    // call running lazily on this thread.
    std::future<bool> result = std::async(std::launch::async, std::move(call));
    // A call that finishes within twenty seconds hands back its own result.
    if (result.wait_for(std::chrono::seconds(20)) == std::future_status::ready)
        return result.get();
    // Opening the FIFO read-write and non-blocking never waits itself, and it gives a blocked open
    // inside the call a peer so that the call can return; if the open fails, unblock is negative
    // and nothing is closed.
    const int unblock = ::open(QFile::encodeName(fifo).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    // Keeps the descriptor open until the call has finished, so the call's own open of the FIFO
    // can find its peer.
    result.wait();
    if (unblock >= 0)
        ::close(unblock);
    // nullopt tells the caller that the call had blocked, whatever it returned later.
    return std::nullopt;
}

} // namespace

// Each slot makes its own TempHome, and the first test shows defaultPath-based opening resolving
// into it, so tests share no files.
class TestUpdateLogWriter : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Two writes within one second share a timestamp, and a multi-line message keeps its inner
    // line feed with only its first line prefixed; the non-ASCII characters are expected back as
    // UTF-8 bytes.
    void writesTimestampedLinesInOrder()
    {
        VarnoTest::TempHome home;
        VarnoTest::FixedClock clock(QDateTime(QDate(2026, 3, 1), QTime(14, 5, 9), Qt::UTC));
        auto writer = UpdateLogWriter::open();
        QVERIFY(writer);
        QCOMPARE(writer->path(), home.filePath(QStringLiteral("Library/Logs/VARNO/update.err")));
        writer->write(QStringLiteral("first"));
        writer->write(QStringLiteral("Traceback:\n  line two \u2014 caf\u00e9"));
        writer->flush();
        // Advancing the fixed clock by one second shows that later writes take the new time,
        // 14:05:09 becoming 14:05:10.
        clock.advance(1s);
        writer->write(QStringLiteral("third"));
        writer->flush();
        QCOMPARE(VarnoTest::readFile(writer->path()),
                 QStringLiteral("[2026-03-01 14:05:09] first\n"
                                "[2026-03-01 14:05:09] Traceback:\n  line two \u2014 caf\u00e9\n"
                                "[2026-03-01 14:05:10] third\n")
                     .toUtf8());
    }

    // An existing file is appended to, not truncated: the old line stays first and the new stamped
    // line follows right after it.
    void appendsToAnExistingLog()
    {
        VarnoTest::TempHome home;
        const QString path = home.filePath(QStringLiteral("logs/update.err"));
        QVERIFY(VarnoTest::writeFile(path, "old line\n"));
        auto writer = UpdateLogWriter::open(path);
        QVERIFY(writer);
        writer->write(QStringLiteral("new"));
        writer->flush();
        const QByteArray content = VarnoTest::readFile(path);
        QVERIFY(content.startsWith("old line\n["));
        QVERIFY(content.endsWith("] new\n"));
    }

    // The rows expect a log one byte over 262144 bytes to rotate at opening, and a log of exactly
    // 262144 bytes to stay as it is.
    void rotatesAtOpening_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("rotated");
        QTest::newRow("300000 bytes") << 300000 << true;
        QTest::newRow("262145 bytes") << 262145 << true;
        QTest::newRow("exactly 262144 bytes") << 262144 << false;
        QTest::newRow("small") << 10 << false;
    }

    // On rotation the live log is left empty and .prev holds only the last rotationSize bytes of
    // the old content; without rotation no .prev is made.
    void rotatesAtOpening()
    {
        QFETCH(int, size);
        QFETCH(bool, rotated);
        VarnoTest::TempHome home;
        const QString path = UpdateLogWriter::defaultPath();
        const QByteArray old = filler(size);
        QVERIFY(VarnoTest::writeFile(path, old));
        auto writer = UpdateLogWriter::open();
        QVERIFY(writer);
        if (rotated) {
            QCOMPARE(QFileInfo(path).size(), 0);
            QCOMPARE(VarnoTest::readFile(path + QStringLiteral(".prev")), old.right(UpdateLogWriter::rotationSize));
        } else {
            QCOMPARE(VarnoTest::readFile(path), old);
            QVERIFY(!QFile::exists(path + QStringLiteral(".prev")));
        }
    }

    // A log of exactly rotationSize bytes is not rotated at opening, but the next write pushes it
    // over: that write's line ends the new .prev, which is cut to rotationSize bytes and takes the
    // place of the file already there, and the live log restarts empty.
    void theWriteThatCrossesTheLimitEndsUpInPrev()
    {
        VarnoTest::TempHome home;
        VarnoTest::FixedClock clock(QDateTime(QDate(2026, 3, 1), QTime(14, 5, 9), Qt::UTC));
        const QString path = UpdateLogWriter::defaultPath();
        QVERIFY(VarnoTest::writeFile(path + QStringLiteral(".prev"), "an older generation"));
        QVERIFY(VarnoTest::writeFile(path, filler(UpdateLogWriter::rotationSize)));
        auto writer = UpdateLogWriter::open();
        QVERIFY(writer);
        writer->write(QStringLiteral("the last straw"));
        writer->flush();
        QCOMPARE(QFileInfo(path).size(), 0);
        const QByteArray previous = VarnoTest::readFile(path + QStringLiteral(".prev"));
        QCOMPARE(previous.size(), UpdateLogWriter::rotationSize);
        QVERIFY(previous.endsWith("[2026-03-01 14:05:09] the last straw\n"));

        // After that rotation the live log holds just the line written next.
        writer->write(QStringLiteral("after"));
        writer->flush();
        QCOMPARE(VarnoTest::readFile(path), QByteArray("[2026-03-01 14:05:09] after\n"));
    }

    void staysBoundedWhenThePrevCopyFails()
    {
        // A folder in the way of update.err.prev: the copy cannot be written,
        // yet the log keeps only its newest lines in place, run after run.
        VarnoTest::TempHome home;
        VarnoTest::LogCapture capture;
        const QString path = UpdateLogWriter::defaultPath();
        QVERIFY(QDir().mkpath(path + QStringLiteral(".prev")));
        // Numbered lines rather than filler give line boundaries, so the trim can be checked to
        // keep whole lines.
        const QByteArray old = numberedLines(300000, "an earlier run");
        QVERIFY(VarnoTest::writeFile(path, old));
        for (int run = 1; run <= 6; ++run) {
            auto writer = UpdateLogWriter::open();
            QVERIFY(writer);
            const qint64 size = QFileInfo(path).size();
            QVERIFY2(size <= UpdateLogWriter::rotationSize, QByteArray::number(size).constData());
            if (run == 1) {
                // With .prev blocked by a folder, the first opening trims in place to about half
                // the rotation size, with 100 bytes of slack for a cut-off line, instead of
                // emptying the log.
                QVERIFY(size >= UpdateLogWriter::rotationSize / 2 - 100);
                // The newest whole lines of what was there.
                const QByteArray kept = VarnoTest::readFile(path);
                QVERIFY(old.endsWith(kept));
                QVERIFY(kept.startsWith("an earlier run "));
            }
            // Every run adds many long lines, yet it must still end with its own marker line and
            // stay within rotationSize.
            for (int i = 0; i < 1300; ++i)
                writer->write(QStringLiteral("run %1 line %2 ").arg(run).arg(i) + QString(80, QLatin1Char('x')));
            writer->write(QStringLiteral("run %1 still here").arg(run));
            writer->flush();
            QVERIFY(VarnoTest::readFile(path).endsWith(QStringLiteral("] run %1 still here\n").arg(run).toUtf8()));
            QVERIFY(QFileInfo(path).size() <= UpdateLogWriter::rotationSize);
        }
        // The folder is left in place, and the failure is reported through logging lines that
        // start with "update log: ".
        QVERIFY(QFileInfo(path + QStringLiteral(".prev")).isDir());
        QVERIFY(capture.countStartingWith(QStringLiteral("update log: ")) > 0);
    }

    void neverWritesThroughALink_data()
    {
        QTest::addColumn<QString>("at");      // "log" or "prev"
        QTest::addColumn<QString>("planted"); // "link", "dangling" or "fifo"
        QTest::addColumn<bool>("opens");
        QTest::newRow("log: link to a file elsewhere") << QStringLiteral("log") << QStringLiteral("link") << false;
        QTest::newRow("log: dangling link") << QStringLiteral("log") << QStringLiteral("dangling") << false;
        QTest::newRow("log: FIFO") << QStringLiteral("log") << QStringLiteral("fifo") << false;
        QTest::newRow("prev: link to a file elsewhere") << QStringLiteral("prev") << QStringLiteral("link") << true;
        QTest::newRow("prev: dangling link") << QStringLiteral("prev") << QStringLiteral("dangling") << true;
        QTest::newRow("prev: FIFO") << QStringLiteral("prev") << QStringLiteral("fifo") << true;
    }

    void neverWritesThroughALink()
    {
        // Planted in the log folder (the app may run as root): a link is never
        // followed, whether the rotation would empty or replace its target or
        // a write would append to it, and nothing is made where a dangling
        // one points. A link or a FIFO at update.err.prev is replaced by the
        // copy; at update.err it leaves the run without a log.
        QFETCH(QString, at);
        QFETCH(QString, planted);
        QFETCH(bool, opens);
        VarnoTest::TempHome home;
        VarnoTest::LogCapture capture;
        const QString path = UpdateLogWriter::defaultPath();
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        const QString elsewhere = home.filePath(QStringLiteral("elsewhere.txt"));
        const QByteArray original = numberedLines(300000, "not a log");
        const QByteArray log = numberedLines(300000, "the log");
        // target is where the link or FIFO is planted: the log itself or its .prev.
        const QString target = at == QLatin1String("log") ? path : path + QStringLiteral(".prev");
        // For the prev rows a real oversized log is written first, so opening rotates onto the
        // planted entry.
        if (at == QLatin1String("prev"))
            QVERIFY(VarnoTest::writeFile(path, log));
        if (planted == QLatin1String("link"))
            QVERIFY(VarnoTest::writeFile(elsewhere, original));
        // mkfifo with mode 0600 must succeed; otherwise a link is planted, and it dangles when
        // elsewhere was never written.
        if (planted == QLatin1String("fifo"))
            QCOMPARE(::mkfifo(QFile::encodeName(target).constData(), 0600), 0);
        else
            QVERIFY(QFile::link(elsewhere, target));

        // Run through withinBoundedTime because opening a FIFO for writing can block until a
        // reader appears; a hang then becomes a failed check instead of a stuck test.
        const std::optional<bool> opened = withinBoundedTime(target, [] {
            auto writer = UpdateLogWriter::open();
            if (!writer)
                return false;
            writer->write(QStringLiteral("a new line"));
            writer->flush();
            return true;
        });
        QVERIFY2(opened.has_value(), "opening the log blocked");
        // opens is false for the log rows: open() gives no writer when update.err itself is a link
        // or a FIFO.
        QCOMPARE(*opened, opens);

        // A linked file keeps its bytes, and a dangling link's target is never created.
        if (planted == QLatin1String("link"))
            QCOMPARE(VarnoTest::readFile(elsewhere), original);
        else
            QVERIFY(!QFileInfo::exists(elsewhere));
        if (at == QLatin1String("log")) {
            // Exactly one "update log unusable" message is logged for the refused log.
            QCOMPARE(capture.countStartingWith(QStringLiteral("update log unusable")), 1);
            // Left as it was.
            const QFileInfo left(path);
            QVERIFY(planted == QLatin1String("fifo") ? left.exists() && !left.isFile() : left.isSymLink());
        } else {
            // Rotated: the copy is a file of its own in the link's place.
            const QFileInfo previous(target);
            QVERIFY(!previous.isSymLink());
            QVERIFY(previous.isFile());
            QCOMPARE(VarnoTest::readFile(target), log.right(UpdateLogWriter::rotationSize));
            QVERIFY(VarnoTest::readFile(path).endsWith("] a new line\n"));
            // The live log holds only the one new line, which shows that rotation emptied it
            // first.
            QVERIFY(QFileInfo(path).size() < 100);
        }
    }

    // Two ways for open(path) to fail: a file where the log's folder should be, or a folder where
    // the log should be.
    void noWriterWhenTheLogCannotBeOpened_data()
    {
        QTest::addColumn<QString>("blocker");   // made a file
        QTest::addColumn<QString>("directory"); // made a folder
        QTest::addColumn<QString>("logPath");
        QTest::newRow("folder is a file") << QStringLiteral("logs") << QString() << QStringLiteral("logs/update.err");
        QTest::newRow("log is a folder") << QString() << QStringLiteral("logs/update.err")
                                         << QStringLiteral("logs/update.err");
    }

    void noWriterWhenTheLogCannotBeOpened()
    {
        QFETCH(QString, blocker);
        QFETCH(QString, directory);
        QFETCH(QString, logPath);
        VarnoTest::TempHome home;
        if (!blocker.isEmpty())
            QVERIFY(VarnoTest::writeFile(home.filePath(blocker), "x"));
        if (!directory.isEmpty())
            home.mkpath(directory);
        QVERIFY(!UpdateLogWriter::open(home.filePath(logPath)));
    }

    // The writer is destroyed right after 500 writes with no flush; waitForAll() then drains the
    // queue, and every entry must still appear, in order.
    void queuedWritesSurviveTheWriter()
    {
        VarnoTest::TempHome home;
        const QString path = UpdateLogWriter::defaultPath();
        {
            auto writer = UpdateLogWriter::open();
            QVERIFY(writer);
            for (int i = 0; i < 500; ++i)
                writer->write(QStringLiteral("entry %1").arg(i));
        }
        SerialQueue::waitForAll();
        const QList<QByteArray> lines = VarnoTest::readFile(path).split('\n');
        QCOMPARE(lines.size(), 501); // and the empty rest after the last line feed
        for (int i = 0; i < 500; ++i)
            QVERIFY2(lines.at(i).endsWith(" entry " + QByteArray::number(i)), lines.at(i).constData());
    }

    void aFloodIsBoundedAndCounted()
    {
        // A disk that cannot keep up: what waits stays under the cap, the
        // rest is counted in one line after what was kept.
        VarnoTest::TempHome home;
        VarnoTest::FixedClock clock(QDateTime(QDate(2026, 3, 1), QTime(14, 5, 9), Qt::UTC));
        const QString path = home.filePath(QStringLiteral("logs/update.err"));
        auto writer = UpdateLogWriter::open(path);
        QVERIFY(writer);
        // Until release() is called, writes pile up unwritten, so all 3000 entries meet the
        // pending cap.
        const std::function<void()> release = writer->holdWritesForTesting();
        const QString entry(1000, QLatin1Char('z'));
        const int total = 3000;
        for (int i = 0; i < total; ++i)
            writer->write(entry);
        release();
        writer->flush();
        // One batch, far past the rotation size: its newest part is in .prev,
        // ending with the count.
        const int kept = int(UpdateLogWriter::pendingCap / entry.size());
        const QByteArray previous = VarnoTest::readFile(path + QStringLiteral(".prev"));
        // The marker line carries the fixed clock's stamp and directly follows the last kept
        // entry.
        QVERIFY(previous.endsWith(
            "] " + entry.toUtf8() + "\n"
            + QStringLiteral("[2026-03-01 14:05:09] [\u2026 %1 line(s) dropped \u2026]\n").arg(total - kept).toUtf8()));

        // Once drained, the queue takes entries again.
        writer->write(QStringLiteral("after the flood"));
        writer->flush();
        QVERIFY(VarnoTest::readFile(path).endsWith("] after the flood\n"));
    }

    // Four threads write 100 lines each through one writer without locking of their own; after
    // joining and flushing, all 400 line feeds must be present.
    void writesFromManyThreadsAllLand()
    {
        VarnoTest::TempHome home;
        auto writer = UpdateLogWriter::open();
        QVERIFY(writer);
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&writer, t] {
                for (int i = 0; i < 100; ++i)
                    writer->write(QStringLiteral("t%1 %2").arg(t).arg(i));
            });
        }
        for (auto &thread : threads)
            thread.join();
        writer->flush();
        QCOMPARE(VarnoTest::readFile(writer->path()).count('\n'), 400);
    }
};

// SerialQueue runs submitted tasks one at a time, in submission order, on a thread other than the
// submitter's.
class TestSerialQueue : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // seen is touched only by queued tasks and is read after sync() returns, so the test needs no
    // lock.
    void runsInOrderOffTheCallingThread()
    {
        SerialQueue queue(QStringLiteral("test"));
        QList<int> seen;
        std::atomic<bool> onCaller{false};
        const auto caller = std::this_thread::get_id();
        for (int i = 0; i < 200; ++i)
            queue.async([&, i] {
                if (std::this_thread::get_id() == caller)
                    onCaller = true;
                seen.append(i);
            });
        queue.sync();
        QCOMPARE(seen.size(), 200);
        for (int i = 0; i < 200; ++i)
            QCOMPARE(seen.at(i), i);
        QVERIFY(!onCaller);
    }

    // sync() called from a task already running on the queue must return instead of waiting on
    // itself; isCurrent() is true inside the task and false from the test thread.
    void syncFromInsideTheQueueDoesNotDeadlock()
    {
        SerialQueue queue(QStringLiteral("test"));
        std::atomic<bool> returned{false};
        queue.async([&] {
            QVERIFY(queue.isCurrent());
            queue.sync();
            returned = true;
        });
        queue.sync();
        QVERIFY(returned);
        QVERIFY(!queue.isCurrent());
    }
};

// Registers both classes with the test registry; the moc include is needed because these Q_OBJECT
// classes are declared in this .cpp file.
VARNO_TEST_CLASS(TestUpdateLogWriter)
VARNO_TEST_CLASS(TestSerialQueue)
#include "tst_updatelog.moc"
