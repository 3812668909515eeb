#include "TestRegistry.h"
#include "TestScopes.h"
#include "TestSupport.h"

#include "SpecialFiles.h"

#include "base/RegularFile.h"
#include "platform/ApplicationIcons.h"
#include "platform/LinuxServiceBackend.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"

#include <QScopeGuard>
#include <QTest>

#include <atomic>

#include <sys/file.h>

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
                                       << QStringLiteral("the settings file %1 is a FIFO, not a regular file: ");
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

    // Whatever stands at the settings file or at the lock a write takes beside
    // it (planted before the start, or put there at the moment the store opens
    // the path), a write returns at once and nothing is read without bound: a
    // 1 GB file at the lock is only locked, never read; anything else the
    // store can't use sets the settings aside for the run, untouched, with the
    // reason on screen, while this run keeps the person's choice.
    void nothingAtTheSettingsPathsHoldsUpAWrite_data()
    {
        QTest::addColumn<QString>("at");    // "file" or "lock"
        QTest::addColumn<QString>("plant"); // what stands there
        QTest::addColumn<bool>("written");  // the file holds the choice
        QTest::addColumn<bool>("heldIsRead");
        QTest::addColumn<QString>("reason"); // %1: the planted path
        const QString fileIs = QStringLiteral("the settings file %1 is %2, not a regular file");
        const QString lockIs = QStringLiteral("the settings file's lock %1 is %2, not a regular file");
        const QString link = QStringLiteral("a symbolic link");
        const QString fifo = QStringLiteral("a FIFO");
        const QString folder = QStringLiteral("a folder");
        const QStringList links = {QStringLiteral("link to nothing"), QStringLiteral("link to a file"),
                                   QStringLiteral("link to a FIFO")};
        for (const QString &plant : links) {
            QTest::addRow("lock: %s", qPrintable(plant))
                << QStringLiteral("lock") << plant << false << true << lockIs.arg(QStringLiteral("%1"), link);
            QTest::addRow("file: %s", qPrintable(plant))
                << QStringLiteral("file") << plant << false << false << fileIs.arg(QStringLiteral("%1"), link);
        }
        QTest::newRow("lock: FIFO") << QStringLiteral("lock") << QStringLiteral("FIFO") << false << true
                                    << lockIs.arg(QStringLiteral("%1"), fifo);
        QTest::newRow("file: FIFO") << QStringLiteral("file") << QStringLiteral("FIFO") << false << false
                                    << fileIs.arg(QStringLiteral("%1"), fifo);
        QTest::newRow("lock: folder") << QStringLiteral("lock") << QStringLiteral("folder") << false << true
                                      << lockIs.arg(QStringLiteral("%1"), folder);
        QTest::newRow("file: folder") << QStringLiteral("file") << QStringLiteral("folder") << false << false
                                      << fileIs.arg(QStringLiteral("%1"), folder);
        QTest::newRow("lock: 1 GB file") << QStringLiteral("lock") << QStringLiteral("1 GB file") << true << true
                                         << QString();
        QTest::newRow("file: 1 GB file") << QStringLiteral("file") << QStringLiteral("1 GB file") << false << false
                                         << QStringLiteral("the settings file %1 is larger than 1 MiB (1073741824 bytes)");
        // The file was read at the start; it turns into a FIFO as the write
        // opens it.
        QTest::newRow("lock: turns into a FIFO") << QStringLiteral("lock") << QStringLiteral("turns into a FIFO")
                                                 << false << true << lockIs.arg(QStringLiteral("%1"), fifo);
        QTest::newRow("file: turns into a FIFO") << QStringLiteral("file") << QStringLiteral("turns into a FIFO")
                                                 << false << true << fileIs.arg(QStringLiteral("%1"), fifo);
    }

    void nothingAtTheSettingsPathsHoldsUpAWrite()
    {
        QFETCH(QString, at);
        QFETCH(QString, plant);
        QFETCH(bool, written);
        QFETCH(bool, heldIsRead);
        QFETCH(QString, reason);
        VarnoTest::TempHome home;
        const QString settings = UserDefaults::filePath();
        const QString lock = settings + QStringLiteral(".lock");
        const QString planted = at == QLatin1String("lock") ? lock : settings;
        const QByteArray held = "[General]\nvarno_has_ever_scanned=true\n";
        QVERIFY(VarnoTest::writeFile(settings, held));
        const QString fifo = home.filePath(QStringLiteral("a-fifo"));
        QVERIFY(VarnoTest::makeFifo(fifo));
        QVERIFY(QFile::remove(planted) || !QFileInfo::exists(planted));
        if (plant == QLatin1String("link to nothing")) {
            QVERIFY(QFile::link(home.filePath(QStringLiteral("nonexistent")), planted));
        } else if (plant == QLatin1String("link to a file")) {
            QVERIFY(VarnoTest::writeFile(home.filePath(QStringLiteral("a-file")), held));
            QVERIFY(QFile::link(home.filePath(QStringLiteral("a-file")), planted));
        } else if (plant == QLatin1String("link to a FIFO")) {
            QVERIFY(QFile::link(fifo, planted));
        } else if (plant == QLatin1String("FIFO")) {
            QVERIFY(VarnoTest::makeFifo(planted));
        } else if (plant == QLatin1String("folder")) {
            QVERIFY(QDir().mkpath(planted));
        } else if (plant == QLatin1String("1 GB file")) {
            QVERIFY(VarnoTest::writeFile(planted, "[General]\n"));
            QFile big(planted);
            QVERIFY(big.resize(qint64(1) << 30));
        } else {
            QVERIFY(VarnoTest::writeFile(planted, at == QLatin1String("lock") ? QByteArray() : held));
        }
        const QString kindBefore = RegularFile::describeNonRegular(planted);
        const bool turns = plant == QLatin1String("turns into a FIFO");
        const auto stopHook = qScopeGuard([] { UserDefaults::testing::setBeforeOpen({}); });

        VarnoTest::LogCapture log;
        bool returnedValue = true;
        bool kept = false;
        bool heldSeen = false;
        const auto work = [&] {
            auto defaults = UserDefaults::open();
            if (turns) {
                UserDefaults::testing::setBeforeOpen([planted, done = false](const QString &path) mutable {
                    if (done || path != planted)
                        return;
                    done = true;
                    QFile::remove(path);
                    VarnoTest::makeFifo(path);
                });
            }
            returnedValue = defaults->setValue(QStringLiteral("varno_onboarding_done"), true);
            kept = UserDefaults::open()->value(QStringLiteral("varno_onboarding_done")).toBool();
            heldSeen = UserDefaults::open()->value(QStringLiteral("varno_has_ever_scanned"), false).toBool();
        };
        QVERIFY2(VarnoTest::returnsWithin(work, 30s, {planted, fifo}), "a write was held up");
        QVERIFY(kept);
        QCOMPARE(heldSeen, heldIsRead);
        QCOMPARE(returnedValue, written);
        if (written) {
            QVERIFY(UserDefaults::notKeptText() == std::nullopt);
            QCOMPARE(VarnoTest::readFile(settings), held + "varno_onboarding_done=true\n");
            QVERIFY2(!QFileInfo::exists(lock), "the lock stays after the write");
            QCOMPARE(log.countStartingWith(QStringLiteral("the settings")), 0);
            return;
        }
        const QString why = reason.arg(planted);
        QCOMPARE(UserDefaults::notKeptText().value_or(QString()),
                 QStringLiteral("VARNO can\u2019t keep its settings: %1. What you change now lasts only until "
                                "VARNO quits.")
                     .arg(why));
        QCOMPARE(log.countStartingWith(why + QStringLiteral(": settings are not kept after this run")), 1);
        // Nothing was changed at either path.
        if (at == QLatin1String("lock") || turns)
            QCOMPARE(RegularFile::describeNonRegular(planted), turns ? QStringLiteral("a FIFO") : kindBefore);
        else
            QCOMPARE(RegularFile::describeNonRegular(planted), kindBefore);
        if (at == QLatin1String("lock"))
            QCOMPARE(VarnoTest::readFile(settings), held);
    }

    // Another process of the app holding the lock for a moment is waited
    // for; one that keeps it sets the settings aside, said as such.
    void aHeldLockIsWaitedForBriefly_data()
    {
        QTest::addColumn<bool>("letGo");
        QTest::newRow("let go while the write waits") << true;
        QTest::newRow("held for good") << false;
    }

    void aHeldLockIsWaitedForBriefly()
    {
        QFETCH(bool, letGo);
        VarnoTest::TempHome home;
        const QString settings = UserDefaults::filePath();
        const QString lock = settings + QStringLiteral(".lock");
        QVERIFY(VarnoTest::writeFile(lock, QByteArray()));
        const int holder = ::open(QFile::encodeName(lock).constData(), O_RDWR | O_CLOEXEC);
        QVERIFY(holder >= 0);
        QCOMPARE(::flock(holder, LOCK_EX | LOCK_NB), 0);
        std::atomic<int> holderFd = holder;
        const auto release = [&holderFd] {
            const int fd = holderFd.exchange(-1);
            if (fd >= 0)
                ::close(fd);
        };
        const auto closeHolder = qScopeGuard(release);
        const auto stopHook = qScopeGuard([] { UserDefaults::testing::setBeforeOpen({}); });
        // The holder lets go once the write has found the lock held.
        UserDefaults::testing::setBeforeOpen([lock, letGo, release, opens = 0](const QString &path) mutable {
            if (path == lock && ++opens == 2 && letGo)
                release();
        });
        bool written = !letGo;
        QVERIFY(VarnoTest::returnsWithin(
            [&] { written = UserDefaults::open()->setValue(QStringLiteral("varno_onboarding_done"), true); }, 30s, {}));
        QCOMPARE(written, letGo);
        QCOMPARE(VarnoTest::readFile(settings).contains("varno_onboarding_done=true"), letGo);
        QCOMPARE(UserDefaults::notKeptText().has_value(), !letGo);
        if (!letGo)
            QVERIFY(UserDefaults::notKeptText()->contains(
                QStringLiteral("the settings file's lock %1 is held by another process").arg(lock)));
    }

    // Settings set aside live in memory only, so a run ended by a kill leaves
    // nothing in the temp folder; what a killed run of an earlier build left
    // there (a private folder holding its copy of the settings) goes at the
    // next start: only this user's folders holding nothing but such copies,
    // and never through a link.
    void aStartRemovesTheSettingsAKilledRunLeftBehind()
    {
        VarnoTest::TempHome home;
        const QString temp = home.mkpath(QStringLiteral("tmp"));
        TestScopes::EnvScope tmpdir("TMPDIR", QFile::encodeName(temp));
        QVERIFY(VarnoTest::makeFifo(UserDefaults::filePath() + QStringLiteral(".lock")));
        QVERIFY(!UserDefaults::open()->setValue(QStringLiteral("varno_onboarding_done"), true));
        QVERIFY(UserDefaults::open()->value(QStringLiteral("varno_onboarding_done")).toBool());
        const auto inTemp = [&temp] {
            return QDir(temp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                                        QDir::Name);
        };
        QCOMPARE(inTemp(), QStringList());

        const QByteArray copy = "[General]\nvarno_onboarding_done=true\n";
        const auto folder = [&temp](const QString &name, QFileDevice::Permissions permissions) {
            const QString path = temp + QLatin1Char('/') + name;
            QDir().mkpath(path);
            QFile::setPermissions(path, permissions);
            return path;
        };
        const QFileDevice::Permissions own = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
        const QFileDevice::Permissions shared = own | QFileDevice::ReadGroup | QFileDevice::ExeGroup
            | QFileDevice::ReadOther | QFileDevice::ExeOther;
        // Left behind: removed.
        const QString left = folder(QStringLiteral("VARNO Workshop-a1B2c3"), own);
        QVERIFY(VarnoTest::writeFile(left + QStringLiteral("/org.varno.workshop-1.ini"), copy));
        QVERIFY(VarnoTest::writeFile(left + QStringLiteral("/org.varno.workshop-2.ini.lock"), "1\n"));
        folder(QStringLiteral("VARNO Workshop-EMPTY1"), own);
        // Not only such copies, not this user's alone, not a folder: kept.
        const QString other = folder(QStringLiteral("VARNO Workshop-other1"), own);
        QVERIFY(VarnoTest::writeFile(other + QStringLiteral("/notes.txt"), "mine\n"));
        const QString open = folder(QStringLiteral("VARNO Workshop-open01"), shared);
        QVERIFY(VarnoTest::writeFile(open + QStringLiteral("/org.varno.workshop-1.ini"), copy));
        const QString precious = home.filePath(QStringLiteral("precious.ini"));
        QVERIFY(VarnoTest::writeFile(precious, copy));
        const QString linkInside = folder(QStringLiteral("VARNO Workshop-inlnk1"), own);
        QVERIFY(QFile::link(precious, linkInside + QStringLiteral("/org.varno.workshop-1.ini")));
        const QString target = home.mkpath(QStringLiteral("target"));
        QFile::setPermissions(target, own);
        QVERIFY(VarnoTest::writeFile(target + QStringLiteral("/org.varno.workshop-1.ini"), copy));
        QVERIFY(QFile::link(target, temp + QStringLiteral("/VARNO Workshop-link01")));
        const QString otherName = folder(QStringLiteral("VARNO Workshop-toolong7"), own);
        QVERIFY(VarnoTest::writeFile(otherName + QStringLiteral("/org.varno.workshop-1.ini"), copy));
        const QStringList kept = {QStringLiteral("VARNO Workshop-inlnk1"), QStringLiteral("VARNO Workshop-link01"),
                                  QStringLiteral("VARNO Workshop-open01"), QStringLiteral("VARNO Workshop-other1"),
                                  QStringLiteral("VARNO Workshop-toolong7")};

        UserDefaults::removeLeftoverStandIns();
        QCOMPARE(inTemp(), kept);
        QCOMPARE(VarnoTest::readFile(precious), copy);
        QCOMPARE(VarnoTest::readFile(target + QStringLiteral("/org.varno.workshop-1.ini")), copy);
        QCOMPARE(VarnoTest::readFile(other + QStringLiteral("/notes.txt")), QByteArray("mine\n"));
        QCOMPARE(VarnoTest::readFile(open + QStringLiteral("/org.varno.workshop-1.ini")), copy);
    }
};

VARNO_TEST_CLASS(TestPlatformSpecialFiles)
#include "tst_specialfiles.moc"
