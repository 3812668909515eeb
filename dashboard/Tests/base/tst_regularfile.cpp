/*
 * Checks that RegularFile opens, reads or describes a path only when a plain regular file stands
 * there. Each test plants one kind of filesystem object at one fixed name in a temporary folder,
 * then calls the helper on it. plant() builds the object and returns its path, or an empty string
 * when it could not make it. boundedCall() runs each call that might block on its own thread and,
 * after 20 seconds, opens the FIFO's other end so the call can return and the test fails instead
 * of hanging. The tests then reopen the path, and any link target, with QFile to see what the call
 * left on disk.
 */
#include "TestRegistry.h"

#include "base/RegularFile.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <optional>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

// Registers the access enum so QTest::addColumn and QFETCH can carry it in a data row; Planted, by
// contrast, travels through the rows as an int.
Q_DECLARE_METATYPE(RegularFile::Access)

namespace {

// Each value names one thing plant() can leave at the path; rows store it as int and turn it back
// with Planted(...).
enum class Planted { regularFile, nothing, fifo, linkToFile, danglingLink, folder, socket };

// Written to every planted regular file and link target, 23 bytes in all; the read-write
// expectation relies on its first four bytes, "firs", being the part that "new\n" overwrites.
const QByteArray kOriginal = QByteArrayLiteral("first line\nsecond line\n");

// What the test puts at the path the helper is asked to open.
QString plant(const QTemporaryDir &dir, Planted planted)
{
    // The helper is always pointed at "the.log"; links point at "elsewhere.log", whose name
    // opensOnlyRegularFiles rebuilds to inspect the target afterwards.
    const QString path = dir.filePath(QStringLiteral("the.log"));
    const QString target = dir.filePath(QStringLiteral("elsewhere.log"));
    // POSIX calls take the path in the local 8-bit encoding, so the FIFO and socket cases use
    // these bytes.
    const QByteArray name = QFile::encodeName(path);
    auto writeFile = [](const QString &at) {
        QFile file(at);
        // True only when the file opened and every byte of kOriginal was written.
        return file.open(QIODevice::WriteOnly) && file.write(kOriginal) == kOriginal.size();
    };
    // Starts true so the "nothing" case succeeds without making anything and hands back the path
    // of an absent file.
    bool made = true;
    switch (planted) {
    case Planted::regularFile:
        made = writeFile(path);
        break;
    case Planted::nothing:
        break;
    case Planted::fifo:
        made = ::mkfifo(name.constData(), 0600) == 0;
        break;
    case Planted::linkToFile:
        // The target is written first so the link resolves; the path itself is the symbolic link.
        made = writeFile(target) && QFile::link(target, path);
        break;
    case Planted::danglingLink:
        // Same link, but elsewhere.log is never created, so the link dangles.
        made = QFile::link(target, path);
        break;
    case Planted::folder:
        made = QDir().mkpath(path);
        break;
    case Planted::socket: {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // sun_path must hold the name plus its terminating zero, which the zero-initialised
        // address already supplies; a name as long as sun_path or longer makes the plant fail
        // rather than being cut short.
        made = fd >= 0 && size_t(name.size()) < sizeof(address.sun_path);
        if (made) {
            std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
            // Binding is what creates the socket node at the path; the node stays after the
            // descriptor is closed below.
            made = ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) == 0;
        }
        if (fd >= 0)
            ::close(fd);
        break;
    }
    }
    // An empty result tells the caller the plant failed; every test checks for it before calling
    // the helper.
    return made ? path : QString();
}

// Runs `call` on a thread of its own and waits a bounded time for it: should
// it block in open() on the FIFO, the FIFO's other end is opened so that the
// thread can end, and the test fails instead of hanging.
template<typename Result>
std::optional<Result> boundedCall(const QString &fifoPath, std::function<Result()> call)
{
    // std::launch::async forces a separate thread, so a call stuck in open() cannot stall the
    // thread that waits on it.
    std::future<Result> result = std::async(std::launch::async, std::move(call));
    // Twenty seconds is the bound; a result that is ready in time is returned unchanged.
    if (result.wait_for(std::chrono::seconds(20)) == std::future_status::ready)
        return result.get();
    // Opening the FIFO from this side gives the stuck open() its peer; non-blocking, so this open
    // itself does not wait. For a path that is not a FIFO this open simply fails or opens whatever
    // is there.
    const int unblock = ::open(QFile::encodeName(fifoPath).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    // Waits for the worker before closing the unblocking descriptor, so the peer stays open while
    // the stuck call returns.
    result.wait();
    if (unblock >= 0)
        ::close(unblock);
    // nullopt tells the test that the call blocked past the bound.
    return std::nullopt;
}

} // namespace

class TestRegularFile : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Builds 35 rows: each of the five accesses against each of the seven planted kinds, named
    // like "FIFO, append".
    void opensOnlyRegularFiles_data()
    {
        QTest::addColumn<int>("planted");
        QTest::addColumn<RegularFile::Access>("access");
        QTest::addColumn<bool>("opens");
        QTest::addColumn<QString>("errorSays");

        using Access = RegularFile::Access;
        const struct {
            const char *name;
            Access access;
        } accesses[] = {
            {"read", Access::read},
            {"write", Access::write},
            {"append", Access::append},
            {"read-write", Access::readWrite},
            {"read-append", Access::readAppend},
        };
        for (const auto &access : accesses) {
            // Names the row from the planted kind and the access of the current loop pass.
            auto row = [&](const char *what) -> QTestData & {
                return QTest::newRow(
                    qPrintable(QStringLiteral("%1, %2").arg(QLatin1String(what), QLatin1String(access.name))));
            };
            row("regular file") << int(Planted::regularFile) << access.access << true << QString();
            // An absent path opens only when the access may create the file, that is every access
            // but read; read fails with a "No such file" error.
            row("nothing") << int(Planted::nothing) << access.access << (access.access != Access::read)
                           << (access.access == Access::read ? QStringLiteral("No such file") : QString());
            row("FIFO") << int(Planted::fifo) << access.access << false
                        << QStringLiteral("is a FIFO, not a regular file");
            // A link is refused even when it resolves to a regular file, and so is a dangling one;
            // the test later checks that the target was left as it was.
            row("link to a file") << int(Planted::linkToFile) << access.access << false
                                  << QStringLiteral("is a symbolic link, not a regular file");
            row("dangling link") << int(Planted::danglingLink) << access.access << false
                                 << QStringLiteral("is a symbolic link, not a regular file");
            row("folder") << int(Planted::folder) << access.access << false
                          << QStringLiteral("is a folder, not a regular file");
            row("socket") << int(Planted::socket) << access.access << false
                          << QStringLiteral("is a socket, not a regular file");
        }
    }

    // Whatever stands at the path, the open returns at once; only a regular
    // file (or a new one, when the access creates) is opened, and nothing a
    // link points at is created, emptied or written.
    void opensOnlyRegularFiles()
    {
        QFETCH(int, planted);
        QFETCH(RegularFile::Access, access);
        QFETCH(bool, opens);
        QFETCH(QString, errorSays);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Planted(planted) turns the row's int back into the enum.
        const QString path = plant(dir, Planted(planted));
        QVERIFY2(!path.isEmpty(), "could not plant the file");

        // The lambda captures path and access by value because it runs on another thread.
        const auto opened = boundedCall<RegularFile::Opened>(path,
                                                             [path, access] { return RegularFile::open(path, access); });
        // Fails the row instead of hanging when the open did not return in time, as an open() on a
        // FIFO can.
        QVERIFY2(opened.has_value(), "the open blocked");
        QCOMPARE(opened->ok(), opens);
        if (opens) {
            QVERIFY(opened->error.isEmpty());
            // Blocking again once the type is known, and closed in a child.
            const int flags = ::fcntl(opened->fd, F_GETFL);
            QCOMPARE(flags & O_NONBLOCK, 0);
            QVERIFY(::fcntl(opened->fd, F_GETFD) & FD_CLOEXEC);
            // Every access but read must accept a write; the four bytes "new\n" feed the content
            // check at the end.
            if (access != RegularFile::Access::read)
                QCOMPARE(::write(opened->fd, "new\n", 4), ssize_t(4));
            ::close(opened->fd);
        } else {
            // A refusal must say what stood there and name the path it was about.
            QVERIFY2(opened->error.contains(errorSays), qPrintable(opened->error));
            QVERIFY2(opened->error.contains(path), qPrintable(opened->error));
        }

        // What the write left behind.
        const QString target = dir.filePath(QStringLiteral("elsewhere.log"));
        // Whatever the access, the file a link points at keeps its original bytes.
        if (Planted(planted) == Planted::linkToFile) {
            QFile file(target);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), kOriginal);
        }
        // Opening a dangling link must not create the file it names.
        if (Planted(planted) == Planted::danglingLink)
            QVERIFY(!QFileInfo::exists(target));
        if (opens) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            // A file the open created starts empty; a planted regular file starts as kOriginal.
            const QByteArray before = Planted(planted) == Planted::regularFile ? kOriginal : QByteArray();
            // read leaves the bytes alone, write truncates to "new\n", append and read-append add
            // at the end, and read-write overwrites from offset 0. For a planted file read-write
            // gives "new\n" + "t line\nsecond line\n"; for a new file before is empty and the
            // result is just "new\n".
            const QByteArray expected = access == RegularFile::Access::read ? before
                : access == RegularFile::Access::write                      ? QByteArrayLiteral("new\n")
                : access == RegularFile::Access::append || access == RegularFile::Access::readAppend
                ? before + "new\n"
                : QByteArrayLiteral("new\n") + before.mid(4);
            QCOMPARE(file.readAll(), expected);
        }
    }

    // The describing words for each kind of thing at a path.
    void describesWhatStandsThere_data()
    {
        QTest::addColumn<int>("planted");
        QTest::addColumn<QString>("words");
        // An empty description means there is nothing to report: the path holds a regular file or
        // nothing at all.
        QTest::newRow("regular file") << int(Planted::regularFile) << QString();
        QTest::newRow("nothing") << int(Planted::nothing) << QString();
        QTest::newRow("FIFO") << int(Planted::fifo) << QStringLiteral("a FIFO");
        QTest::newRow("link") << int(Planted::linkToFile) << QStringLiteral("a symbolic link");
        QTest::newRow("dangling link") << int(Planted::danglingLink) << QStringLiteral("a symbolic link");
        QTest::newRow("folder") << int(Planted::folder) << QStringLiteral("a folder");
        QTest::newRow("socket") << int(Planted::socket) << QStringLiteral("a socket");
    }

    void describesWhatStandsThere()
    {
        QFETCH(int, planted);
        QFETCH(QString, words);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = plant(dir, Planted(planted));
        QVERIFY(!path.isEmpty());
        QCOMPARE(RegularFile::describeNonRegular(path), words);
        // Checked in every row: a character device is described too, not only the kinds plant()
        // makes.
        QCOMPARE(RegularFile::describeNonRegular(QStringLiteral("/dev/null")), QStringLiteral("a character device"));
    }

    void readsAtMostTheLimit_data()
    {
        QTest::addColumn<int>("planted");
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<std::optional<QByteArray>>("head");
        QTest::addColumn<std::optional<QByteArray>>("tail");

        using Bytes = std::optional<QByteArray>;
        // head and tail are what readHead and readTail must return; an empty optional means the
        // read was refused.
        QTest::newRow("whole file") << int(Planted::regularFile) << qint64(1000) << Bytes(kOriginal) << Bytes(kOriginal);
        QTest::newRow("exactly its size")
            << int(Planted::regularFile) << qint64(kOriginal.size()) << Bytes(kOriginal) << Bytes(kOriginal);
        // With limit 5 the head is "first" and the tail is "line\n", the last five bytes of
        // "second line\n".
        QTest::newRow("a part") << int(Planted::regularFile) << qint64(5) << Bytes(kOriginal.left(5))
                                << Bytes(kOriginal.right(5));
        // A zero limit still succeeds, with an empty but present result, which keeps it apart from
        // a refusal.
        QTest::newRow("nothing asked") << int(Planted::regularFile) << qint64(0) << Bytes(QByteArray())
                                       << Bytes(QByteArray());
        QTest::newRow("absent") << int(Planted::nothing) << qint64(10) << Bytes() << Bytes();
        QTest::newRow("FIFO") << int(Planted::fifo) << qint64(10) << Bytes() << Bytes();
        // A link is refused even though its target is a regular file.
        QTest::newRow("link to a file") << int(Planted::linkToFile) << qint64(10) << Bytes() << Bytes();
        QTest::newRow("folder") << int(Planted::folder) << qint64(10) << Bytes() << Bytes();
    }

    // A bounded read of a small file never blocks and never reads more than
    // asked; what is not a regular file gives nothing and says why.
    void readsAtMostTheLimit()
    {
        QFETCH(int, planted);
        QFETCH(qint64, limit);
        QFETCH(std::optional<QByteArray>, head);
        QFETCH(std::optional<QByteArray>, tail);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = plant(dir, Planted(planted));
        QVERIFY(!path.isEmpty());

        using Read = std::pair<std::optional<QByteArray>, QString>;
        // Each read goes through boundedCall so a FIFO cannot hang the test; the lambda pairs the
        // bytes with the error text the helper wrote.
        const auto readHead = boundedCall<Read>(path, [path, limit] {
            QString error;
            auto bytes = RegularFile::readHead(path, limit, &error);
            return Read(std::move(bytes), error);
        });
        const auto readTail = boundedCall<Read>(path, [path, limit] {
            QString error;
            auto bytes = RegularFile::readTail(path, limit, &error);
            return Read(std::move(bytes), error);
        });
        QVERIFY2(readHead && readTail, "the read blocked");
        QCOMPARE(readHead->first, head);
        QCOMPARE(readTail->first, tail);
        // The error text is empty exactly when bytes came back, and filled exactly when the read
        // was refused.
        QCOMPARE(readHead->second.isEmpty(), head.has_value());
        QCOMPARE(readTail->second.isEmpty(), tail.has_value());
    }

    // A QFile handed the descriptor reads and writes as usual and closes it.
    void handsTheDescriptorToAFile()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = plant(dir, Planted::regularFile);
        {
            QFile file;
            QString error;
            // Appends through the QFile that took over the descriptor, printing the error text on
            // failure; the brace scope ends the QFile and closes the file before it is read back.
            QVERIFY2(RegularFile::openFile(file, path, RegularFile::Access::append, &error), qPrintable(error));
            QCOMPARE(file.write("third line\n"), qint64(11));
        }
        {
            QFile file;
            // Opened without an error pointer; the content shows that the append landed after the
            // original bytes.
            QVERIFY(RegularFile::openFile(file, path, RegularFile::Access::read));
            QCOMPARE(file.readAll(), kOriginal + "third line\n");
        }
        const QString fifoPath = dir.filePath(QStringLiteral("pipe"));
        QCOMPARE(::mkfifo(QFile::encodeName(fifoPath).constData(), 0600), 0);
        QFile file;
        QString error;
        // Refused for a FIFO: the QFile stays closed and the error names the kind of thing found.
        QVERIFY(!RegularFile::openFile(file, fifoPath, RegularFile::Access::append, &error));
        QVERIFY(!file.isOpen());
        QVERIFY2(error.contains(QStringLiteral("is a FIFO")), qPrintable(error));
    }
};

VARNO_TEST_CLASS(TestRegularFile)
#include "tst_regularfile.moc"
