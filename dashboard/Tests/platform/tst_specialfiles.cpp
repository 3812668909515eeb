#include "TestRegistry.h"
#include "TestSupport.h"

#include "SpecialFiles.h"

#include "platform/ApplicationIcons.h"
#include "platform/LinuxServiceBackend.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"

#include <QTest>

using namespace std::chrono_literals;

// A FIFO where a file of the person's home belongs (what a broken sync tool
// or a prank leaves): the app neither blocks on it nor reads it as the file,
// and its log says so.
class TestPlatformSpecialFiles : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aFifoIsNeverReadAsAFile_data()
    {
        QTest::addColumn<QString>("reader");
        QTest::addColumn<QString>("logged"); // the start of the log line; %1: the FIFO
        QTest::newRow("login item entry")
            << QStringLiteral("login item") << QStringLiteral("the login item's entry %1 can't be used: ");
        QTest::newRow("an app's property list")
            << QStringLiteral("property list") << QStringLiteral("the property list %1 can't be used: ");
        QTest::newRow("desktop entry") << QStringLiteral("desktop entry") << QStringLiteral("%1 can't be used: ");
        QTest::newRow("settings file") << QStringLiteral("settings")
                                       << QStringLiteral("the settings file %1 is not a regular file: ");
    }

    void aFifoIsNeverReadAsAFile()
    {
        QFETCH(QString, reader);
        QFETCH(QString, logged);
        VarnoTest::TempHome home;
        QString fifo;
        std::function<bool()> read;
        if (reader == QLatin1String("login item")) {
            fifo = LinuxServiceBackend::autostartFilePath();
            read = [] { return LinuxServiceBackend().status(ServiceIdentity{}) == SMAppService::Status::notRegistered; };
        } else if (reader == QLatin1String("property list")) {
            fifo = home.filePath(QStringLiteral("Applications/Kettle.app/Contents/Info.plist"));
            read = [fifo] { return !PropertyList::parseFile(fifo).ok(); };
        } else if (reader == QLatin1String("desktop entry")) {
            fifo = home.filePath(QStringLiteral(".local/share/applications/org.sim.kettle.desktop"));
            read = [fifo] { return !DesktopEntryIcons::iconKey(fifo).has_value(); };
        } else {
            fifo = UserDefaults::filePath();
            // The defaults of this run still work.
            read = [] {
                auto defaults = UserDefaults::open();
                defaults->setValue(QStringLiteral("varno_onboarding_done"), true);
                return defaults->value(QStringLiteral("varno_onboarding_done")).toBool()
                    && defaults->value(QStringLiteral("varno_has_ever_scanned"), 7).toInt() == 7;
            };
        }
        QVERIFY(VarnoTest::makeFifo(fifo));
        VarnoTest::LogCapture log;
        bool answered = false;
        QVERIFY2(VarnoTest::returnsWithin([&] { answered = read(); }, 30s, {fifo}), "blocked on the FIFO");
        QVERIFY(answered);
        QCOMPARE(log.countStartingWith(logged.arg(fifo)), 1);
        QVERIFY(QFileInfo(fifo).exists() && !QFileInfo(fifo).isFile());
    }

    // The defaults file is one no run of the app wrote (far too large), or the
    // lock that writing it takes beside it is no file: the app neither blocks
    // on it nor reads it for minutes, goes on with defaults of this run only
    // (with what the file holds, where only its lock is unusable), leaves it
    // as it is, and its log says so once.
    void anUnusableSettingsFileIsSetAside_data()
    {
        QTest::addColumn<QString>("unusable");
        QTest::addColumn<QString>("logged"); // the start of the log line; %1: the settings file
        QTest::addColumn<bool>("heldIsRead");
        QTest::newRow("FIFO at the lock")
            << QStringLiteral("lock FIFO") << QStringLiteral("the settings file's lock %1.lock is not a regular file: ")
            << true;
        QTest::newRow("folder at the lock")
            << QStringLiteral("lock folder")
            << QStringLiteral("the settings file's lock %1.lock is not a regular file: ") << true;
        QTest::newRow("over 1 MiB") << QStringLiteral("oversized")
                                    << QStringLiteral("the settings file %1 is larger than 1 MiB ") << false;
    }

    void anUnusableSettingsFileIsSetAside()
    {
        QFETCH(QString, unusable);
        QFETCH(QString, logged);
        QFETCH(bool, heldIsRead);
        VarnoTest::TempHome home;
        const QString settings = UserDefaults::filePath();
        const QString lock = settings + QStringLiteral(".lock");
        QVERIFY(VarnoTest::writeFile(settings, "[General]\nvarno_has_ever_scanned=true\n"));
        if (unusable == QLatin1String("oversized")) {
            QFile file(settings);
            QVERIFY(file.resize(2 * 1024 * 1024 + 1));
        } else if (unusable == QLatin1String("lock FIFO")) {
            QVERIFY(VarnoTest::makeFifo(lock));
        } else {
            QVERIFY(QDir().mkpath(lock));
        }
        const QByteArray before = VarnoTest::readFile(settings);

        VarnoTest::LogCapture log;
        bool kept = false;
        bool held = false;
        const auto work = [&] {
            {
                const auto defaults = UserDefaults::open();
                defaults->setValue(QStringLiteral("varno_onboarding_done"), true);
                defaults->sync();
            }
            const auto defaults = UserDefaults::open();
            kept = defaults->value(QStringLiteral("varno_onboarding_done")).toBool();
            held = defaults->value(QStringLiteral("varno_has_ever_scanned"), false).toBool();
        };
        // Stuck on the lock, Qt waits for it for good: the lock goes, so
        // that the test ends.
        std::unique_ptr<QThread> thread(QThread::create(work));
        thread->start();
        const bool returned = thread->wait(QDeadlineTimer(30s));
        while (!thread->wait(QDeadlineTimer(100ms))) {
            VarnoTest::releaseFifoReaders({lock});
            QFile::remove(lock);
            QDir().rmdir(lock);
        }
        QVERIFY2(returned, "blocked on the settings file");
        QVERIFY(kept);
        QCOMPARE(held, heldIsRead);
        QCOMPARE(log.countStartingWith(logged.arg(settings)), 1);
        QCOMPARE(VarnoTest::readFile(settings), before);
        if (unusable != QLatin1String("oversized"))
            QVERIFY(QFileInfo(lock).exists() && !QFileInfo(lock).isFile());
    }
};

VARNO_TEST_CLASS(TestPlatformSpecialFiles)
#include "tst_specialfiles.moc"
