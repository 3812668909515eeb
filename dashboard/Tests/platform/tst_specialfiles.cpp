/*
 * Puts the settings store (UserDefaults) and three readers of files in the home (the login item's
 * autostart entry, an app's property list and a desktop entry's icon) in front of FIFOs, links,
 * folders, oversized files, held locks and leftovers. Each test then checks that the call returns
 * within a bound, what it logs, what it shows on screen and what stays on disk. Every test builds
 * its files inside a VarnoTest::TempHome, and one check asserts that the settings path lies under
 * home.path(). Calls that could block run through VarnoTest::returnsWithin with a 30-second bound
 * and the paths they might hang on. Hooks set for testing are cleared by scope guards so that
 * later tests get the store without them.
 */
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
#include <QSemaphore>
#include <QSettings>
#include <QTest>

#include <atomic>

#include <sys/file.h>
#include <sys/stat.h>

using namespace std::chrono_literals;

// A FIFO where a file of the person's home belongs (what a broken sync tool
// or a prank leaves): the app neither blocks on it nor reads it as the file,
// and its log says so.
class TestPlatformSpecialFiles : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // One row per reader. The "logged" text has its %1 filled in with the FIFO's path at the check
    // below, so each row expects one warning that names the exact path.
    void aFifoIsNeverReadAsAFile_data()
    {
        // Names one of four branches in the test body. Any text that doesn't match the first three
        // falls through to the settings branch.
        QTest::addColumn<QString>("reader");
        QTest::addColumn<QString>("logged"); // the start of the log line; %1: the FIFO
        // The login item's reader must report "not registered" for a FIFO at its entry, the same
        // answer it gives when no entry exists.
        QTest::newRow("login item entry")
            << QStringLiteral("login item") << QStringLiteral("the login item's entry %1 can't be used: ");
        QTest::newRow("an app's property list")
            << QStringLiteral("property list") << QStringLiteral("the property list %1 can't be used: ");
        QTest::newRow("desktop entry") << QStringLiteral("desktop entry") << QStringLiteral("%1 can't be used: ");
        // Only the settings row's message names the kind of file itself. The other three end at
        // "can't be used: ", followed by whatever reason their reader gives.
        QTest::newRow("settings file") << QStringLiteral("settings")
                                       << QStringLiteral("the settings file %1 is a FIFO, not a regular file: ");
    }

    // Plants a FIFO where the chosen reader looks, runs the reader under a 30-second bound, and
    // then requires four things: a "nothing usable here" answer, exactly one matching log line,
    // and a FIFO still in place.
    void aFifoIsNeverReadAsAFile()
    {
        QFETCH(QString, reader);
        QFETCH(QString, logged);
        VarnoTest::TempHome home;
        QString fifo;
        // Returns true when the reader answered as if the path held nothing usable. Each branch
        // defines what that answer looks like for its reader.
        std::function<bool()> read;
        if (reader == QLatin1String("login item")) {
            fifo = LinuxServiceBackend::autostartFilePath();
            // The status of an unnamed ServiceIdentity must come back as notRegistered instead of
            // hanging on the entry's open.
            read = [] { return LinuxServiceBackend().status(ServiceIdentity{}) == SMAppService::Status::notRegistered; };
        } else if (reader == QLatin1String("property list")) {
            fifo = home.filePath(QStringLiteral("Applications/Kettle.app/Contents/Info.plist"));
            // A failed parse is the expected answer. A parse that blocked would trip the bound,
            // and one that succeeded would mean the FIFO was read as a plist.
            read = [fifo] { return !PropertyList::parseFile(fifo).ok(); };
        } else if (reader == QLatin1String("desktop entry")) {
            fifo = home.filePath(QStringLiteral(".local/share/applications/org.sim.kettle.desktop"));
            // No icon key may come out of a desktop entry that is really a FIFO.
            read = [fifo] { return !DesktopEntryIcons::iconKey(fifo).has_value(); };
        } else {
            // For settings, a FIFO at the file must not stop this run's defaults from working. A
            // value set now must read back, and an unread key must return the caller's default.
            fifo = UserDefaults::filePath();
            // The defaults of this run still work.
            read = [] {
                // Opened inside the lambda, so the store first meets the FIFO within the timed
                // call.
                auto defaults = UserDefaults::open();
                defaults->setValue(QStringLiteral("varno_onboarding_done"), true);
                // The default of 7 has to come back unchanged, which shows the key was not taken
                // from anything at the FIFO.
                return defaults->value(QStringLiteral("varno_onboarding_done")).toBool()
                    && defaults->value(QStringLiteral("varno_has_ever_scanned"), 7).toInt() == 7;
            };
        }
        // Made only after the path is known and before any reader runs, so the reader's first look
        // at the path finds the FIFO.
        QVERIFY(VarnoTest::makeFifo(fifo));
        // Started right before the read, so only warnings from this call are counted.
        VarnoTest::LogCapture log;
        bool answered = false;
        // The lambda writes to answered only if read() returns. If the read blocks for 30 s, the
        // test fails with "blocked on the FIFO" and the fifo path is handed to returnsWithin.
        QVERIFY2(VarnoTest::returnsWithin([&] { answered = read(); }, 30s, {fifo}), "blocked on the FIFO");
        QVERIFY(answered);
        // Exactly one line. A reader that stays silent or warns twice fails. Example: the
        // desktop-entry text "%1 can't be used: " becomes "<path> can't be used: ".
        QCOMPARE(log.countStartingWith(logged.arg(fifo)), 1);
        // The FIFO must survive: the reader neither deleted it nor put a regular file in its
        // place.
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
        // Picks the planted path: the settings file itself, or the file with ".lock" appended
        // beside it.
        QTest::addColumn<QString>("at");    // "file" or "lock"
        // Matched against the if-chain in the test body. "turns into a FIFO" matches none of it,
        // so it first plants a regular file.
        QTest::addColumn<QString>("plant"); // what stands there
        // True only when setValue returns true and the settings file ends up with the new line
        // appended.
        QTest::addColumn<bool>("written");  // the file holds the choice
        // Whether varno_has_ever_scanned=true from the settings file is seen. Lock rows leave the
        // file intact, so they expect it. File rows expect it only when the file was read before
        // it turned into a FIFO.
        QTest::addColumn<bool>("heldIsRead");
        // Keeps %1 as a placeholder by passing "%1" back into arg(). Example: lockIs.arg("%1", "a
        // FIFO") gives "the settings file's lock %1 is a FIFO, not a regular file", and the
        // planted path fills it in later.
        QTest::addColumn<QString>("reason"); // %1: the planted path
        const QString fileIs = QStringLiteral("the settings file %1 is %2, not a regular file");
        const QString lockIs = QStringLiteral("the settings file's lock %1 is %2, not a regular file");
        const QString link = QStringLiteral("a symbolic link");
        const QString fifo = QStringLiteral("a FIFO");
        const QString folder = QStringLiteral("a folder");
        // Each link kind is tried at the lock, but only links to nothing or to a FIFO at the file,
        // because a link to a regular file at the settings path is a supported setup.
        const QStringList links = {QStringLiteral("link to nothing"), QStringLiteral("link to a file"),
                                   QStringLiteral("link to a FIFO")};
        for (const QString &plant : links) {
            // Every lock row except "1 GB file" expects written=false with the settings still
            // readable.
            QTest::addRow("lock: %s", qPrintable(plant))
                << QStringLiteral("lock") << plant << false << true << lockIs.arg(QStringLiteral("%1"), link);
            // A link to a regular file is read and written through (below).
            if (plant != QLatin1String("link to a file"))
                QTest::addRow("file: %s", qPrintable(plant))
                    << QStringLiteral("file") << plant << false << false << fileIs.arg(QStringLiteral("%1"), link);
        }
        // Even though the link leads to a folder, the expected reason calls it "a symbolic link",
        // so the link itself is judged before anything it leads to.
        QTest::newRow("file: link to a folder") << QStringLiteral("file") << QStringLiteral("link to a folder") << false
                                                << false << fileIs.arg(QStringLiteral("%1"), link);
        // A FIFO at the lock must give up the write without opening the FIFO and waiting for a
        // writer.
        QTest::newRow("lock: FIFO") << QStringLiteral("lock") << QStringLiteral("FIFO") << false << true
                                    << lockIs.arg(QStringLiteral("%1"), fifo);
        QTest::newRow("file: FIFO") << QStringLiteral("file") << QStringLiteral("FIFO") << false << false
                                    << fileIs.arg(QStringLiteral("%1"), fifo);
        QTest::newRow("lock: folder") << QStringLiteral("lock") << QStringLiteral("folder") << false << true
                                      << lockIs.arg(QStringLiteral("%1"), folder);
        // A folder at the settings path is reported as "a folder", with the settings set aside.
        QTest::newRow("file: folder") << QStringLiteral("file") << QStringLiteral("folder") << false << false
                                      << fileIs.arg(QStringLiteral("%1"), folder);
        // The one row that writes. The lock is only locked, never read, so its size doesn't
        // matter. The reason stays empty because the written branch returns before using it.
        QTest::newRow("lock: 1 GB file") << QStringLiteral("lock") << QStringLiteral("1 GB file") << true << true
                                         << QString();
        // 1 << 30 = 1073741824 bytes, well past 1 MiB (1048576). The reason gives the exact byte
        // count.
        QTest::newRow("file: 1 GB file") << QStringLiteral("file") << QStringLiteral("1 GB file") << false << false
                                         << QStringLiteral("the settings file %1 is larger than 1 MiB (1073741824 bytes)");
        // The file was read at the start; it turns into a FIFO as the write
        // opens it.
        QTest::newRow("lock: turns into a FIFO") << QStringLiteral("lock") << QStringLiteral("turns into a FIFO")
                                                 << false << true << lockIs.arg(QStringLiteral("%1"), fifo);
        // heldIsRead is true here because the first open read the regular file. Only the write's
        // later open meets the FIFO that the hook puts in its place.
        QTest::newRow("file: turns into a FIFO") << QStringLiteral("file") << QStringLiteral("turns into a FIFO")
                                                 << false << true << fileIs.arg(QStringLiteral("%1"), fifo);
    }

    // Plants the row's entry, then times one open, an optional hook, a setValue and two fresh
    // opens. It then checks either that the write landed or that the settings were set aside, with
    // the entry left as it was.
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
        // For lock rows the settings file stays a normal file, so only the lock path is tampered
        // with.
        const QString planted = at == QLatin1String("lock") ? lock : settings;
        // A single known line, so the written case can expect exactly this text followed by the
        // new key.
        const QByteArray held = "[General]\nvarno_has_ever_scanned=true\n";
        // Written before planting, so lock rows have real settings to read. File rows replace it
        // at the next steps.
        QVERIFY(VarnoTest::writeFile(settings, held));
        // A separate FIFO, used as the target of the "link to a FIFO" rows and also passed to
        // returnsWithin in case a read blocks on it.
        const QString fifo = home.filePath(QStringLiteral("a-fifo"));
        QVERIFY(VarnoTest::makeFifo(fifo));
        // Accepts a failed remove only when nothing was there, as with the lock path at the start.
        // A failure to remove an existing entry still fails the test.
        QVERIFY(QFile::remove(planted) || !QFileInfo::exists(planted));
        if (plant == QLatin1String("link to nothing")) {
            QVERIFY(QFile::link(home.filePath(QStringLiteral("nonexistent")), planted));
        } else if (plant == QLatin1String("link to a file")) {
            QVERIFY(VarnoTest::writeFile(home.filePath(QStringLiteral("a-file")), held));
            QVERIFY(QFile::link(home.filePath(QStringLiteral("a-file")), planted));
        } else if (plant == QLatin1String("link to a FIFO")) {
            QVERIFY(QFile::link(fifo, planted));
        } else if (plant == QLatin1String("link to a folder")) {
            // home.mkpath returns the new folder's path, which becomes the link's target.
            QVERIFY(QFile::link(home.mkpath(QStringLiteral("a-folder")), planted));
        } else if (plant == QLatin1String("FIFO")) {
            QVERIFY(VarnoTest::makeFifo(planted));
        } else if (plant == QLatin1String("folder")) {
            QVERIFY(QDir().mkpath(planted));
        } else if (plant == QLatin1String("1 GB file")) {
            // Starts as a valid one-line INI file.
            QVERIFY(VarnoTest::writeFile(planted, "[General]\n"));
            QFile big(planted);
            // Grows the file to 1073741824 bytes without writing them one by one. The row's reason
            // expects this exact size.
            QVERIFY(big.resize(qint64(1) << 30));
        } else {
            // The "turns into a FIFO" rows start out regular: an empty lock, or a settings file
            // with the held content.
            QVERIFY(VarnoTest::writeFile(planted, at == QLatin1String("lock") ? QByteArray() : held));
        }
        // Recorded before the run, so the checks after it can show the planted entry was left as
        // it was.
        const QString kindBefore = RegularFile::describeNonRegular(planted);
        const bool turns = plant == QLatin1String("turns into a FIFO");
        // Clears the before-open hook even when a failed QVERIFY returns early, so later tests
        // don't inherit it.
        const auto stopHook = qScopeGuard([] { UserDefaults::setBeforeOpenForTesting({}); });

        VarnoTest::LogCapture log;
        bool returnedValue = true;
        bool kept = false;
        bool heldSeen = false;
        const auto work = [&] {
            // Opened before the hook is installed, so this first read sees the regular file. Only
            // opens after this point trigger the swap.
            auto defaults = UserDefaults::open();
            if (turns) {
                // Fires once, and only for the planted path. The captured done flag is changed
                // inside the lambda, which is why mutable is needed. The hook replaces the entry
                // with a FIFO just before the store opens it.
                UserDefaults::setBeforeOpenForTesting([planted, done = false](const QString &path) mutable {
                    if (done || path != planted)
                        return;
                    done = true;
                    QFile::remove(path);
                    VarnoTest::makeFifo(path);
                });
            }
            // The return value says whether the change reached the file, and the row's written
            // column predicts it.
            returnedValue = defaults->setValue(QStringLiteral("varno_onboarding_done"), true);
            // A fresh open must still see the change in every row, even when the file can't be
            // written.
            kept = UserDefaults::open()->value(QStringLiteral("varno_onboarding_done")).toBool();
            heldSeen = UserDefaults::open()->value(QStringLiteral("varno_has_ever_scanned"), false).toBool();
        };
        // Both FIFOs that could be involved are passed along, so a blocked write shows up as a
        // failed bound instead of a hung test.
        QVERIFY2(VarnoTest::returnsWithin(work, 30s, {planted, fifo}), "a write was held up");
        QVERIFY(kept);
        QCOMPARE(heldSeen, heldIsRead);
        QCOMPARE(returnedValue, written);
        if (written) {
            // A write that landed must put no warning on screen.
            QVERIFY(UserDefaults::notKeptText() == std::nullopt);
            // The existing line stays first and the new key is appended after it.
            QCOMPARE(VarnoTest::readFile(settings), held + "varno_onboarding_done=true\n");
            // Even the 1 GB lock must be gone once the write ends.
            QVERIFY2(!QFileInfo::exists(lock), "the lock stays after the write");
            // No log line about the settings at all, not even a harmless note.
            QCOMPARE(log.countStartingWith(QStringLiteral("the settings")), 0);
            return;
        }
        // The log uses the full path, while the on-screen text uses the home-relative form built
        // below.
        const QString why = reason.arg(planted);
        // On screen, the path in the home is written from "~/".
        QVERIFY(planted.startsWith(home.path() + QLatin1Char('/')));
        // The on-screen text is the reason with the ~ path, wrapped in a fixed sentence saying
        // that changes last only until quit.
        QCOMPARE(UserDefaults::notKeptText().value_or(QString()),
                 QStringLiteral("VARNO can\u2019t keep its settings: %1. What you change now lasts only until "
                                "VARNO quits.")
                     .arg(reason.arg(QStringLiteral("~") + planted.mid(home.path().size()))));
        // The log line is the reason with the full path, followed by this suffix, and it appears
        // exactly once.
        QCOMPARE(log.countStartingWith(why + QStringLiteral(": settings are not kept after this run")), 1);
        // Nothing was changed at either path.
        if (at == QLatin1String("lock") || turns)
            QCOMPARE(RegularFile::describeNonRegular(planted), turns ? QStringLiteral("a FIFO") : kindBefore);
        else
            QCOMPARE(RegularFile::describeNonRegular(planted), kindBefore);
        // For lock rows, the settings file must still hold exactly the held bytes, since nothing
        // may be written beside an unusable lock.
        if (at == QLatin1String("lock"))
            QCOMPARE(VarnoTest::readFile(settings), held);
    }

    // A change never holds up its caller for more than a moment, whatever
    // its write waits for (another process of the app that holds the lock,
    // however long, or a slow disk): the caller goes on with the change, the
    // write lands once it can, and the settings are never set aside for it.
    void aWriteThatWaitsLandsLater_data()
    {
        // "held" and "held, removed" take the lock in this process. "slow disk" holds up the
        // store's own open of the lock instead.
        QTest::addColumn<QString>("wait");
        QTest::newRow("another process holds the lock") << QStringLiteral("held");
        QTest::newRow("the holder removes the lock as it lets go") << QStringLiteral("held, removed");
        QTest::newRow("a slow disk") << QStringLiteral("slow disk");
    }

    // With the write held up, two setValue calls must both return true at once and be visible in
    // memory while the file is still unchanged. After letGo, both must land in one file in call
    // order.
    void aWriteThatWaitsLandsLater()
    {
        QFETCH(QString, wait);
        VarnoTest::TempHome home;
        const QString settings = UserDefaults::filePath();
        const QString lock = settings + QStringLiteral(".lock");
        // The final file is expected to be this line followed by the two keys, in the order they
        // were set.
        QVERIFY(VarnoTest::writeFile(settings, "[General]\nvarno_has_ever_scanned=true\n"));
        // -1 means the test holds no lock. letGo only closes a descriptor it actually opened.
        int holder = -1;
        QSemaphore diskAnswers;
        std::atomic<bool> diskAsked = false;
        if (wait.startsWith(QLatin1String("held"))) {
            QVERIFY(VarnoTest::writeFile(lock, QByteArray()));
            // flock locks belong to an open file description, so this descriptor's exclusive lock
            // blocks any other open of the same file that asks for one.
            holder = ::open(QFile::encodeName(lock).constData(), O_RDWR | O_CLOEXEC);
            QVERIFY(holder >= 0);
            // LOCK_NB makes a failure show up here instead of hanging the test. 0 means the test
            // now holds the lock.
            QCOMPARE(::flock(holder, LOCK_EX | LOCK_NB), 0);
        } else {
            // The disk takes its time over the lock's open, until let go.
            UserDefaults::setBeforeOpenForTesting([lock, &diskAnswers, &diskAsked](const QString &path) {
                // exchange(true) lets only the first open of the lock wait. tryAcquire's 60-second
                // bound keeps the hook from hanging forever if no release comes.
                if (path == lock && !diskAsked.exchange(true))
                    diskAnswers.tryAcquire(1, 60000);
            });
        }
        const auto letGo = [&] {
            if (holder >= 0) {
                // Unlinks the lock before closing it, so the name the write locked against is gone
                // once it gets the lock. The write must still land, and the lock must end up
                // absent.
                if (wait == QLatin1String("held, removed"))
                    ::unlink(QFile::encodeName(lock).constData());
                ::close(std::exchange(holder, -1));
            }
            // Runs in every mode. letGo is also called a second time by the scope guard; by then
            // holder is -1, so only another permit is released.
            diskAnswers.release();
        };
        // Lets go first, so any waiting write can finish, then clears both testing hooks.
        const auto end = qScopeGuard([&] {
            letGo();
            UserDefaults::setBeforeOpenForTesting({});
            UserDefaults::setWriteWaitForTesting(std::nullopt);
        });
        // The write wait is set to 100 ms for this test, and the two setValue calls must return
        // within the 30 s bound while the write is still blocked.
        UserDefaults::setWriteWaitForTesting(100ms);

        bool kept = false;
        bool keptToo = false;
        // No paths are passed, since no FIFO is involved here.
        QVERIFY2(VarnoTest::returnsWithin(
                     [&] {
                         auto defaults = UserDefaults::open();
                         kept = defaults->setValue(QStringLiteral("varno_onboarding_done"), true);
                         keptToo = defaults->setValue(QStringLiteral("varno_details_mode"), true);
                     },
                     30s, {}),
                 "a change waited for its write");
        QVERIFY(kept);
        QVERIFY(keptToo);
        QVERIFY(UserDefaults::open()->value(QStringLiteral("varno_details_mode")).toBool());
        // Waiting on a lock or a slow disk must never set the settings aside.
        QCOMPARE(UserDefaults::notKeptText(), std::nullopt);
        // The change must not have reached the file yet, which shows setValue returned before its
        // write.
        QVERIFY(!VarnoTest::readFile(settings).contains("varno_onboarding_done"));

        letGo();
        // Both changes land together, in call order, after the existing line.
        QVERIFY(VarnoTest::waitUntil([&] {
            return VarnoTest::readFile(settings)
                == "[General]\nvarno_has_ever_scanned=true\nvarno_onboarding_done=true\nvarno_details_mode=true\n";
        }));
        // Must report true within 30 s, and even after the wait the store shows no warning.
        QVERIFY(UserDefaults::finishWrites(30s));
        QCOMPARE(UserDefaults::notKeptText(), std::nullopt);
        QVERIFY(UserDefaults::open()->value(QStringLiteral("varno_onboarding_done")).toBool());
        // The lock is removed after the write, including when the holder had already unlinked it.
        QVERIFY(VarnoTest::waitUntil([&] { return !QFileInfo::exists(lock); }));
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
        // Points TMPDIR at a folder inside the home. The scope object restores the variable when
        // the test ends.
        TestScopes::EnvScope tmpdir("TMPDIR", QFile::encodeName(temp));
        // A FIFO at the lock makes the store set its settings aside, as in the rows above, so the
        // next setValue returns false.
        QVERIFY(VarnoTest::makeFifo(UserDefaults::filePath() + QStringLiteral(".lock")));
        QVERIFY(!UserDefaults::open()->setValue(QStringLiteral("varno_onboarding_done"), true));
        // The set-aside value is still readable from memory.
        QVERIFY(UserDefaults::open()->value(QStringLiteral("varno_onboarding_done")).toBool());
        const auto inTemp = [&temp] {
            return QDir(temp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                                        QDir::Name);
        };
        // Setting aside must leave nothing in the temp folder.
        QCOMPARE(inTemp(), QStringList());

        const QByteArray copy = "[General]\nvarno_onboarding_done=true\n";
        const auto folder = [&temp](const QString &name, QFileDevice::Permissions permissions) {
            const QString path = temp + QLatin1Char('/') + name;
            QDir().mkpath(path);
            QFile::setPermissions(path, permissions);
            return path;
        };
        // own is 0700 and shared is 0755. Only a folder with owner-only access counts as this
        // user's alone.
        const QFileDevice::Permissions own = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
        const QFileDevice::Permissions shared = own | QFileDevice::ReadGroup | QFileDevice::ExeGroup
            | QFileDevice::ReadOther | QFileDevice::ExeOther;
        // Left behind: removed.
        const QString left = folder(QStringLiteral("VARNO Workshop-a1B2c3"), own);
        QVERIFY(VarnoTest::writeFile(left + QStringLiteral("/org.varno.workshop-1.ini"), copy));
        QVERIFY(VarnoTest::writeFile(left + QStringLiteral("/org.varno.workshop-2.ini.lock"), "1\n"));
        // An empty folder with such a name also goes.
        folder(QStringLiteral("VARNO Workshop-EMPTY1"), own);
        // Not only such copies, not this user's alone, not a folder: kept.
        const QString other = folder(QStringLiteral("VARNO Workshop-other1"), own);
        QVERIFY(VarnoTest::writeFile(other + QStringLiteral("/notes.txt"), "mine\n"));
        // Readable by group and others (0755), so it is not this user's alone and stays.
        const QString open = folder(QStringLiteral("VARNO Workshop-open01"), shared);
        QVERIFY(VarnoTest::writeFile(open + QStringLiteral("/org.varno.workshop-1.ini"), copy));
        const QString precious = home.filePath(QStringLiteral("precious.ini"));
        QVERIFY(VarnoTest::writeFile(precious, copy));
        // The copy inside is a link to precious.ini. The folder stays, and the file the link names
        // is untouched.
        const QString linkInside = folder(QStringLiteral("VARNO Workshop-inlnk1"), own);
        QVERIFY(QFile::link(precious, linkInside + QStringLiteral("/org.varno.workshop-1.ini")));
        const QString target = home.mkpath(QStringLiteral("target"));
        QFile::setPermissions(target, own);
        QVERIFY(VarnoTest::writeFile(target + QStringLiteral("/org.varno.workshop-1.ini"), copy));
        // A link in the temp folder that points to a folder of copies. Neither the link nor its
        // target is removed.
        QVERIFY(QFile::link(target, temp + QStringLiteral("/VARNO Workshop-link01")));
        // Its suffix has eight characters where every removed folder's has six, so it doesn't
        // count as the app's and stays.
        const QString otherName = folder(QStringLiteral("VARNO Workshop-toolong7"), own);
        QVERIFY(VarnoTest::writeFile(otherName + QStringLiteral("/org.varno.workshop-1.ini"), copy));
        // Sorted by name, which matches the QDir::Name order used by inTemp.
        const QStringList kept = {QStringLiteral("VARNO Workshop-inlnk1"), QStringLiteral("VARNO Workshop-link01"),
                                  QStringLiteral("VARNO Workshop-open01"), QStringLiteral("VARNO Workshop-other1"),
                                  QStringLiteral("VARNO Workshop-toolong7")};

        // Only the folders holding nothing but copies, and the empty one, may go.
        UserDefaults::removeLeftoverStandIns();
        // Exactly the five kept entries remain, so both the folder of copies and the empty folder
        // are gone.
        QCOMPARE(inTemp(), kept);
        QCOMPARE(VarnoTest::readFile(precious), copy);
        QCOMPARE(VarnoTest::readFile(target + QStringLiteral("/org.varno.workshop-1.ini")), copy);
        QCOMPARE(VarnoTest::readFile(other + QStringLiteral("/notes.txt")), QByteArray("mine\n"));
        QCOMPARE(VarnoTest::readFile(open + QStringLiteral("/org.varno.workshop-1.ini")), copy);
    }
};

// The settings file as people keep it: edited by hand, linked in from a
// dotfiles folder, its mode set by the person; and what a run ended in the
// middle of a write left beside it.
class TestSettingsFile : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each line reads as the previous store (QSettings' INI format) read it;
    // the table runs through both.
    void aHandEditedFileReadsAsBefore_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("key");
        // A missing key reads as an invalid QVariant, which is what value() returns when a key is
        // absent.
        QTest::addColumn<QVariant>("value"); // invalid: not there
        const QString details = QStringLiteral("varno_details_mode");
        const QString text = QStringLiteral("varno_text");
        const QVariant no = QVariant();
        // The text after ";" is a comment. The value is the text "false", not a bool.
        QTest::newRow("a comment after the value") << QByteArray("[General]\nvarno_details_mode=false ; was true\n")
                                                   << details << QVariant(QStringLiteral("false"));
        QTest::newRow("a comment line") << QByteArray("[General]\n; varno_details_mode=true\n") << details << no;
        // When a key appears twice, the later line replaces the earlier one.
        QTest::newRow("a key twice: the last wins")
            << QByteArray("[General]\nvarno_details_mode=true\nvarno_details_mode=false\n") << details
            << QVariant(QStringLiteral("false"));
        // [general] and [General] count as the same section, so the second section's value wins.
        QTest::newRow("in two General sections")
            << QByteArray("[General]\nvarno_details_mode=true\n[general]\nvarno_details_mode=false\n") << details
            << QVariant(QStringLiteral("false"));
        QTest::newRow("[general]") << QByteArray("[general]\nvarno_details_mode=true\n") << details
                                   << QVariant(QStringLiteral("true"));
        // Spaces inside the brackets are trimmed.
        QTest::newRow("[ General ]") << QByteArray("[ General ]\nvarno_details_mode=true\n") << details
                                     << QVariant(QStringLiteral("true"));
        QTest::newRow("another section") << QByteArray("[Other]\nvarno_details_mode=true\n") << details << no;
        // Not read as the General section, so the key is absent.
        QTest::newRow("[%General]") << QByteArray("[%General]\nvarno_details_mode=true\n") << details << no;
        // A key before any section belongs to General.
        QTest::newRow("before any section")
            << QByteArray("varno_details_mode=true\n") << details << QVariant(QStringLiteral("true"));
        // Spaces around the key and the value are trimmed, while the space between the two words
        // is kept.
        QTest::newRow("spaces around") << QByteArray("[General]\n  varno_text  =   two words   \n") << text
                                       << QVariant(QStringLiteral("two words"));
        QTest::newRow("a quoted \\\" and \\\\") << QByteArray("[General]\nvarno_text=\"say \\\"hi\\\" to C:\\\\ \"\n")
                                                << text << QVariant(QStringLiteral("say \"hi\" to C:\\ "));
        // Quotes keep ";" and "," as text instead of a comment and a list separator.
        QTest::newRow("a ; and a , in quotes")
            << QByteArray("[General]\nvarno_text=\"a; b, c\"\n") << text << QVariant(QStringLiteral("a; b, c"));
        // \t becomes a tab, \x41 (hex) and \101 (octal) both become A, and \n becomes a newline.
        QTest::newRow("escapes") << QByteArray("[General]\nvarno_text=tab\\there\\x41\\101\\n\n") << text
                                 << QVariant(QStringLiteral("tab\there"
                                                            "AA\n"));
        // A leading @@ stands for a single literal @.
        QTest::newRow("@@") << QByteArray("[General]\nvarno_text=@@home\n") << text << QVariant(QStringLiteral("@home"));
        // @String(x) unwraps to the plain text x.
        QTest::newRow("@String") << QByteArray("[General]\nvarno_text=@String(x)\n") << text
                                 << QVariant(QStringLiteral("x"));
        // Unquoted commas split the value into a list. Each item is trimmed, the quoted item keeps
        // its comma, and @@d becomes @d.
        QTest::newRow("a list") << QByteArray("[General]\nvarno_text=a, \"b, c\" , @@d\n") << text
                                << QVariant(
                                       QStringList{QStringLiteral("a"), QStringLiteral("b, c"), QStringLiteral("@d")});
        // A quoted value may span a line break, and reading goes on with the next key.
        QTest::newRow("a quoted value over two lines")
            << QByteArray("[General]\nvarno_text=\"one\ntwo\"\nvarno_details_mode=true\n") << text
            << QVariant(QStringLiteral("one\ntwo"));
        // A line with no "=" is skipped and doesn't affect later lines.
        QTest::newRow("a line with no =")
            << QByteArray("[General]\njunk\nvarno_details_mode=true\n") << details << QVariant(QStringLiteral("true"));
        QTest::newRow("CR LF line ends") << QByteArray("[General]\r\nvarno_details_mode=true\r\n") << details
                                         << QVariant(QStringLiteral("true"));
        QTest::newRow("a byte order mark") << QByteArray("\xEF\xBB\xBF[General]\nvarno_details_mode=true\n") << details
                                           << QVariant(QStringLiteral("true"));
    }

    // The same file must read the same through QSettings and through the store, and a change made
    // by the store must read back through both.
    void aHandEditedFileReadsAsBefore()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, key);
        QFETCH(QVariant, value);
        VarnoTest::TempHome home;
        QVERIFY(VarnoTest::writeFile(UserDefaults::filePath(), file));
        // Created only after the file is written, so it reads the row's bytes.
        const QSettings before(UserDefaults::filePath(), QSettings::IniFormat);
        QCOMPARE(before.value(key), value);
        QCOMPARE(UserDefaults::open()->value(key), value);
        // Nothing in these rows makes the store set the settings aside.
        QCOMPARE(UserDefaults::notKeptText(), std::nullopt);

        // A change is read back, by both, as what was changed.
        QVERIFY(UserDefaults::open()->setValue(key, QStringLiteral("the changed value")));
        // The store reads back its own change.
        QCOMPARE(UserDefaults::open()->value(key), QVariant(QStringLiteral("the changed value")));
        // Read from a copy: QSettings keeps what it read of a path and reads
        // it again only when its size or time differ, and the changed file
        // may have the old one's size and time to the millisecond.
        const QString copy = home.filePath(QStringLiteral("after.ini"));
        // The copy gives QSettings a path it has never cached.
        QVERIFY(QFile::copy(UserDefaults::filePath(), copy));
        const QSettings after(copy, QSettings::IniFormat);
        QCOMPARE(after.value(key), QVariant(QStringLiteral("the changed value")));
    }

    // What the app writes, the previous store read as the same text.
    void aWrittenTextReadsAsBefore_data()
    {
        QTest::addColumn<QString>("text");
        // Covers quotes, a backslash, a leading @, "@Invalid()", a comma with a semicolon, a
        // newline, surrounding spaces and the empty string.
        for (const char *text : {"plain", "two words", "say \"hi\"", "C:\\dir", "@home", "@Invalid()", "a, b; c",
                                 "line\nbreak", " padded ", ""})
            QTest::newRow(text) << QString::fromUtf8(text);
    }

    void aWrittenTextReadsAsBefore()
    {
        QFETCH(QString, text);
        VarnoTest::TempHome home;
        // The store writes the text, and then QSettings must read the file as that same text.
        QVERIFY(UserDefaults::open()->setValue(QStringLiteral("varno_text"), text));
        QCOMPARE(UserDefaults::open()->value(QStringLiteral("varno_text")), QVariant(text));
        const QSettings before(UserDefaults::filePath(), QSettings::IniFormat);
        QCOMPARE(before.value(QStringLiteral("varno_text")), QVariant(text));
    }

    // A settings file kept elsewhere (a dotfiles folder) and linked in is
    // read and written through: the link stays, its target takes the change,
    // replaced in its own folder with its own mode.
    void aLinkedFileIsReadAndWrittenThrough_data()
    {
        // The relative link "../../dotfiles/varno.ini" is resolved from the settings file's
        // folder, so it reaches the target only if that folder sits two levels below the home,
        // which a later check confirms.
        QTest::addColumn<bool>("relative");
        QTest::newRow("absolute link") << false;
        QTest::newRow("relative link") << true;
    }

    void aLinkedFileIsReadAndWrittenThrough()
    {
        QFETCH(bool, relative);
        VarnoTest::TempHome home;
        const QString dotfiles = home.mkpath(QStringLiteral("dotfiles"));
        const QString target = dotfiles + QStringLiteral("/varno.ini");
        QVERIFY(VarnoTest::writeFile(target,
                                     "[General]\nvarno_onboarding_done=true\nvarno_details_mode=true\n"
                                     "varno_agent_user_disabled=true\n"));
        // A mode that is not the default, so a replaced file that fell back to the default mode
        // would be caught.
        QCOMPARE(::chmod(QFile::encodeName(target).constData(), 0640), 0);
        const QString settings = UserDefaults::filePath();
        // Made first, because creating the link needs its folder to exist.
        QVERIFY(QDir().mkpath(QFileInfo(settings).absolutePath()));
        QVERIFY(QFile::link(relative ? QStringLiteral("../../dotfiles/varno.ini") : target, settings));
        QCOMPARE(QFileInfo(settings).canonicalFilePath(), QFileInfo(target).canonicalFilePath());
        // The link's text, relative or absolute, must read the same after the write.
        const QString linkText = QFileInfo(settings).symLinkTarget();

        auto defaults = UserDefaults::open();
        QVERIFY(defaults->value(QStringLiteral("varno_details_mode")).toBool());
        QVERIFY(defaults->value(QStringLiteral("varno_agent_user_disabled")).toBool());
        // The values come from the file through the link, not from defaults.
        QVERIFY(UserDefaults::readFromFile());
        QVERIFY(defaults->setValue(QStringLiteral("varno_details_mode"), false));
        QCOMPARE(UserDefaults::notKeptText(), std::nullopt);

        QVERIFY(QFileInfo(settings).isSymLink());
        QCOMPARE(QFileInfo(settings).symLinkTarget(), linkText);
        // Only the changed line differs, and the order of the keys is kept.
        QCOMPARE(VarnoTest::readFile(target),
                 QByteArray("[General]\nvarno_onboarding_done=true\nvarno_details_mode=false\n"
                            "varno_agent_user_disabled=true\n"));
        struct stat status {};
        QCOMPARE(::stat(QFile::encodeName(target).constData(), &status), 0);
        // The 07777 mask keeps the permission bits together with setuid, setgid and sticky, which
        // must stay 0640.
        QCOMPARE(int(status.st_mode & 07777), 0640);
        QVERIFY(!defaults->value(QStringLiteral("varno_details_mode")).toBool());
        // Nothing else is left in either folder.
        QCOMPARE(QDir(dotfiles).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
                 QStringList{QStringLiteral("varno.ini")});
        // The settings folder holds only the link, with no lock or temporary file left over.
        QCOMPARE(QDir(QFileInfo(settings).absolutePath())
                     .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
                 QStringList{QFileInfo(settings).fileName()});
    }

    // The mode the person gave the file stays; a file they made read-only
    // is not replaced, and that is said.
    void theFileKeepsItsMode_data()
    {
        QTest::addColumn<int>("mode");
        QTest::newRow("0600") << 0600;
        QTest::newRow("0640") << 0640;
        QTest::newRow("0644") << 0644;
        // 0444 & 0200 is 0, so this row counts as read-only.
        QTest::newRow("0444, read-only") << 0444;
        QTest::newRow("0400, read-only") << 0400;
    }

    void theFileKeepsItsMode()
    {
        QFETCH(int, mode);
        VarnoTest::TempHome home;
        const QString settings = UserDefaults::filePath();
        const QByteArray held = "[General]\nvarno_onboarding_done=true\n";
        QVERIFY(VarnoTest::writeFile(settings, held));
        const QByteArray name = QFile::encodeName(settings);
        QCOMPARE(::chmod(name.constData(), mode_t(mode)), 0);
        // Read-only means the owner can't write. Example: 0640 & 0200 = 0200, so writable; 0400 &
        // 0200 = 0, so read-only.
        const bool readOnly = (mode & 0200) == 0;

        // setValue returns false exactly when the file is read-only.
        QCOMPARE(UserDefaults::open()->setValue(QStringLiteral("varno_details_mode"), true), !readOnly);
        // Even when the file is read-only, this run still sees the change from memory.
        QVERIFY(UserDefaults::open()->value(QStringLiteral("varno_details_mode")).toBool());
        struct stat status {};
        QCOMPARE(::stat(name.constData(), &status), 0);
        // The file's mode stays exactly what the person set, whether or not the write happened.
        QCOMPARE(int(status.st_mode & 07777), mode);
        // A read-only file keeps its bytes, and a writable one gets the new line appended.
        QCOMPARE(VarnoTest::readFile(settings), readOnly ? held : held + "varno_details_mode=true\n");
        // settings.mid(home.path().size()) starts with "/", so the message shows "~/..." for the
        // home-relative path.
        if (readOnly)
            QCOMPARE(UserDefaults::notKeptText(),
                     QStringLiteral("VARNO can\u2019t keep its settings: the settings file ~%1 can't be written: it is "
                                    "read-only. What you change now lasts only until VARNO quits.")
                         .arg(settings.mid(home.path().size())));
        else
            QCOMPARE(UserDefaults::notKeptText(), std::nullopt);
    }

    // A run ended during a write leaves its new file and an empty lock: the
    // next start removes them, and nothing else, and nothing while another
    // process of the app holds the lock.
    void aStartRemovesWhatAnEndedWriteLeft_data()
    {
        QTest::addColumn<bool>("linked");
        QTest::addColumn<bool>("lockHeld");
        QTest::newRow("beside the file") << false << false;
        QTest::newRow("beside the file a link names") << true << false;
        // The test itself holds the lock, so removeLeftoverWrites must leave everything as it was.
        QTest::newRow("the lock held by another process") << false << true;
    }

    void aStartRemovesWhatAnEndedWriteLeft()
    {
        QFETCH(bool, linked);
        QFETCH(bool, lockHeld);
        VarnoTest::TempHome home;
        const QString settings = UserDefaults::filePath();
        const QString folder = QFileInfo(settings).absolutePath();
        QVERIFY(QDir().mkpath(folder));
        // Leftovers sit beside the file that is actually written: the link's target in dotfiles
        // when linked, otherwise the settings file itself.
        QString written = settings;
        if (linked) {
            written = home.mkpath(QStringLiteral("dotfiles")) + QStringLiteral("/varno.ini");
            // The link is created before its target exists; the target is written next.
            QVERIFY(QFile::link(written, settings));
        }
        const QString writtenFolder = QFileInfo(written).absolutePath();
        const QString base = QFileInfo(written).fileName();
        QVERIFY(VarnoTest::writeFile(written, "[General]\nvarno_onboarding_done=true\n"));
        // An empty lock beside the settings path, which is the link's own folder when linked.
        QVERIFY(VarnoTest::writeFile(settings + QStringLiteral(".lock"), QByteArray()));
        // Named as the file plus a dot and six letters or digits, like a write left behind, so
        // they are removed.
        const QStringList left = {base + QStringLiteral(".Ab12Cd"), base + QStringLiteral(".zzzzzz")};
        // Each differs from that pattern: three letters, an extra suffix, a dash among the six
        // characters, and an unrelated name. All of them stay.
        const QStringList others = {base + QStringLiteral(".bak"), base + QStringLiteral(".Ab12Cd.old"),
                                    base + QStringLiteral(".Ab1-Cd"), QStringLiteral("notes.txt")};
        for (const QString &name : left + others)
            QVERIFY(VarnoTest::writeFile(writtenFolder + QLatin1Char('/') + name, "x"));
        // Six letters and digits, but it is a folder, so it stays and remains part of the expected
        // list.
        QVERIFY(QDir().mkpath(writtenFolder + QLatin1Char('/') + base + QStringLiteral(".Fold3r")));
        int holder = -1;
        if (lockHeld) {
            holder = ::open(QFile::encodeName(settings + QStringLiteral(".lock")).constData(), O_RDWR | O_CLOEXEC);
            // The test holds the lock exclusively, just as another running process would.
            QCOMPARE(::flock(holder, LOCK_EX | LOCK_NB), 0);
        }
        const auto closeHolder = qScopeGuard([holder] {
            if (holder >= 0)
                ::close(holder);
        });
        const auto inFolder = [](const QString &path) {
            return QDir(path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                                        QDir::Name);
        };
        // Snapshot taken before cleanup. When not linked, it also contains the lock.
        const QStringList before = inFolder(writtenFolder);

        UserDefaults::removeLeftoverWrites();
        if (lockHeld) {
            QCOMPARE(inFolder(writtenFolder), before);
            return;
        }
        QStringList expected = before;
        for (const QString &name : left)
            expected.removeAll(name);
        // The lock is only in this folder when not linked, so when linked this removeAll changes
        // nothing.
        expected.removeAll(QFileInfo(settings).fileName() + QStringLiteral(".lock"));
        QCOMPARE(inFolder(writtenFolder), expected);
        // The empty lock must be gone in both unlocked rows, wherever the written file lives.
        QVERIFY(!QFileInfo::exists(settings + QStringLiteral(".lock")));
        // The settings file itself is kept and still reads.
        QVERIFY(UserDefaults::open()->value(QStringLiteral("varno_onboarding_done")).toBool());
    }

    // A lock that holds something is not one the app made: it stays.
    void aLockThatHoldsSomethingStays()
    {
        VarnoTest::TempHome home;
        const QString lock = UserDefaults::filePath() + QStringLiteral(".lock");
        // A lock with content is not an empty one left by a write, so cleanup must keep it byte
        // for byte.
        QVERIFY(VarnoTest::writeFile(lock, "mine\n"));
        UserDefaults::removeLeftoverWrites();
        QCOMPARE(VarnoTest::readFile(lock), QByteArray("mine\n"));
    }
};

VARNO_TEST_CLASS(TestPlatformSpecialFiles)
VARNO_TEST_CLASS(TestSettingsFile)
#include "tst_specialfiles.moc"
