#include "TestRegistry.h"
#include "TestScopes.h"
#include "TestSupport.h"

#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>

#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;

// A folder of the environment whose path is not valid UTF-8 has no name as
// text: every path the app would make from it names another folder. The app
// refuses to start and says why, and writes nothing anywhere: neither in that
// folder, nor in the folder beside it that the path would turn into, nor in
// the home, its runtime folder or the temporary folder.
class TestUnusableHome : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aFolderWithoutANameAsTextIsRefused_data()
    {
        QTest::addColumn<QByteArray>("variable");
        QTest::addColumn<QString>("said"); // %1: the folder's path as the app shows it
        QTest::newRow("HOME") << QByteArray("HOME")
                              << QStringLiteral("VARNO can't start: the path of your home folder, \u201C%1\u201D, is "
                                                "not valid UTF-8, so VARNO can't name the files it keeps there.");
        for (const char *variable : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR", "TMPDIR"})
            QTest::newRow(variable) << QByteArray(variable)
                                    << QStringLiteral("VARNO can't start: %1, \u201C%2\u201D, is not valid UTF-8, so "
                                                      "VARNO can't name the folder it points to.")
                                           .arg(QLatin1String(variable), QStringLiteral("%1"));
    }

    void aFolderWithoutANameAsTextIsRefused()
    {
        QFETCH(QByteArray, variable);
        QFETCH(QString, said);
        VarnoTest::TempHome sandbox;
        const QByteArray home = QFile::encodeName(sandbox.path()) + "/home";
        QVERIFY(::mkdir(home.constData(), 0700) == 0);
        const QByteArray folder = QFile::encodeName(sandbox.path()) + "/j\xffrn";
        QVERIFY(::mkdir(folder.constData(), 0700) == 0);
        // QDir can't name it, so the temporary folder can't remove it.
        const auto removeFolders = qScopeGuard([&sandbox] {
            QByteArrayList paths = VarnoTest::treeBelow(sandbox.path());
            std::reverse(paths.begin(), paths.end());
            for (const QByteArray &path : paths) {
                if (::rmdir(path.constData()) != 0)
                    ::unlink(path.constData());
            }
        });
        // Everything the app finds its files by comes from the home, but for
        // the one folder of the row.
        qputenv("HOME", home);
        for (const char *name :
             {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "VARNO_SETTINGS_FILE"})
            qunsetenv(name);
        qputenv("XDG_RUNTIME_DIR", home + "/.runtime");
        QVERIFY(::mkdir(qgetenv("XDG_RUNTIME_DIR").constData(), 0700) == 0);
        TestScopes::EnvScope temp("TMPDIR", home + "/tmp");
        QVERIFY(::mkdir(qgetenv("TMPDIR").constData(), 0700) == 0);
        qputenv(variable.constData(), folder);
        const QByteArrayList before = VarnoTest::treeBelow(sandbox.path());

        QProcess app;
        app.setProcessChannelMode(QProcess::MergedChannels);
        app.start(VarnoTest::stagedBundlePath() + QStringLiteral("/Contents/MacOS/VARNO"), {});
        QVERIFY(app.waitForStarted(30000));
        const auto end = qScopeGuard([&app] {
            app.kill();
            app.waitForFinished(30000);
        });
        said = said.arg(QFile::decodeName(folder));
        QString output;
        // Until it has said so (its window waits for the person), or has
        // started writing where it should not.
        QVERIFY(VarnoTest::waitUntil(
            [&] {
                output += QString::fromUtf8(app.readAll());
                return output.contains(said) || VarnoTest::treeBelow(sandbox.path()) != before
                    || app.state() == QProcess::NotRunning;
            },
            120s));
        app.kill();
        app.waitForFinished(30000);
        output += QString::fromUtf8(app.readAll());
        QVERIFY2(output.contains(said), qPrintable(output));
        QCOMPARE(VarnoTest::treeBelow(sandbox.path()), before);
    }
};

VARNO_TEST_CLASS(TestUnusableHome)
#include "tst_home.moc"
