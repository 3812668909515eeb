#include "TestRegistry.h"
#include "TestSupport.h"

#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>

#include <algorithm>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// Every path below `folder`, as the system spells it: a name that is not
// valid UTF-8 has no QString that names it.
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

QByteArrayList treeBelow(const QString &folder)
{
    QByteArrayList paths;
    addTreeBelow(QFile::encodeName(folder), paths);
    std::sort(paths.begin(), paths.end());
    return paths;
}

} // namespace

// A home whose path is not valid UTF-8 has no name as text: every path the
// app would make from it names another folder. The app refuses to start and
// says why, and writes nothing anywhere: neither in that home, nor in the
// folder beside it that the path would turn into, nor its runtime folder.
class TestUnusableHome : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aHomeWithoutANameAsTextIsRefused()
    {
        VarnoTest::TempHome sandbox;
        const QByteArray home = QFile::encodeName(sandbox.path()) + "/j\xffrn";
        QVERIFY(::mkdir(home.constData(), 0700) == 0);
        // QDir can't name it, so the temporary folder can't remove it.
        const auto removeHome = qScopeGuard([&sandbox] {
            QByteArrayList paths = treeBelow(sandbox.path());
            std::reverse(paths.begin(), paths.end());
            for (const QByteArray &path : paths) {
                if (::rmdir(path.constData()) != 0)
                    ::unlink(path.constData());
            }
        });
        // Everything the app finds its files by comes from that home.
        qputenv("HOME", home);
        for (const char *name :
             {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "VARNO_SETTINGS_FILE"})
            qunsetenv(name);
        const QByteArrayList before = treeBelow(sandbox.path());

        QProcess app;
        app.setProcessChannelMode(QProcess::MergedChannels);
        app.start(VarnoTest::stagedBundlePath() + QStringLiteral("/Contents/MacOS/VARNO"), {});
        QVERIFY(app.waitForStarted(30000));
        const auto end = qScopeGuard([&app] {
            app.kill();
            app.waitForFinished(30000);
        });
        const QString said = QStringLiteral("VARNO can't start: the path of your home folder, \u201C%1\u201D, is not "
                                            "valid UTF-8, so VARNO can't name the files it keeps there.")
                                 .arg(QFile::decodeName(home));
        QString output;
        // Until it has said so (its window waits for the person), or has
        // started writing where it should not.
        QVERIFY(VarnoTest::waitUntil(
            [&] {
                output += QString::fromUtf8(app.readAll());
                return output.contains(said) || treeBelow(sandbox.path()) != before
                    || app.state() == QProcess::NotRunning;
            },
            120s));
        app.kill();
        app.waitForFinished(30000);
        output += QString::fromUtf8(app.readAll());
        QVERIFY2(output.contains(said), qPrintable(output));
        QCOMPARE(treeBelow(sandbox.path()), before);
    }
};

VARNO_TEST_CLASS(TestUnusableHome)
#include "tst_home.moc"
