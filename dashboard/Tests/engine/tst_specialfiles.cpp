#include "TestRegistry.h"
#include "TestSupport.h"

#include "EngineFixture.h"
#include "SpecialFiles.h"

#include "engine/ShellLauncher.h"
#include "platform/VarnoPaths.h"
#include "records/DeveloperWorkbenchState.h"

#include <QTest>

using namespace std::chrono_literals;
using namespace EngineFixture;

// A FIFO where a file of the person's home belongs: the engine's side of the
// app neither blocks on it nor reads it as the file, leaves it as it is, and
// its log says so.
class TestEngineSpecialFiles : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aFifoIsNeverReadAsAFile_data()
    {
        QTest::addColumn<QString>("at");     // in the home
        QTest::addColumn<QString>("logged"); // the start of the log line; %1: the FIFO
        QTest::newRow("shell start-up file") << QStringLiteral(".zshrc") << QStringLiteral("left %1 alone: ");
        QTest::newRow("the varno command") << QStringLiteral(".local/bin/varno") << QStringLiteral("left %1 alone: ");
        QTest::newRow("Developer Workbench settings")
            << QStringLiteral("Library/Application Support/VARNO/developer_workbench.json")
            << QStringLiteral("the Developer Workbench settings %1 can't be used: ");
    }

    void aFifoIsNeverReadAsAFile()
    {
        QFETCH(QString, at);
        QFETCH(QString, logged);
        VarnoTest::TempHome home;
        ShellEnv shell("/bin/zsh");
        const QString fifo = home.filePath(at);
        QVERIFY(VarnoTest::makeFifo(fifo));
        VarnoTest::LogCapture log;
        bool defaults = false;
        const bool workbench = at.endsWith(QLatin1String(".json"));
        QVERIFY2(VarnoTest::returnsWithin(
                     [&] {
                         if (workbench)
                             defaults = DeveloperWorkbenchStateStore::load() == DeveloperWorkbenchState();
                         else
                             ShellLauncher::install();
                     },
                     30s, {fifo}),
                 "blocked on the FIFO");
        QCOMPARE(defaults, workbench);
        QCOMPARE(log.countStartingWith(logged.arg(fifo)), 1);
        // Left as it is.
        QVERIFY(QFileInfo(fifo).exists() && !QFileInfo(fifo).isFile());
    }
};

VARNO_TEST_CLASS(TestEngineSpecialFiles)
#include "tst_specialfiles.moc"
