/*
 * Tests EngineManifest::verify and sha256Hex against a temporary install folder, and checks the
 * text CLIBootstrapError produces for each failure kind. The outcome helper reduces verify's
 * result to one string, "ok" or file|expected|actual taken from a hashMismatch error, so each data
 * row can state its expected result as plain text. The rows cover matching and mismatching
 * digests, missing and unreadable files, malformed JSON, and paths that leave or misname the
 * install folder. Another test checks the manifest written over the build's staged engine, when
 * the build stages one.
 */
#include "TestRegistry.h"
#include "TestSupport.h"

#include "engine/CLIBootstrapError.h"
#include "engine/EngineManifest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

namespace {

const QByteArray engineText = "print('hello')\n";
const QByteArray moduleText = "X = 1\n";

// The outcome of a check: "ok", or "file|expected|actual".
QString outcome(const std::optional<QString> &manifest, const QString &installDir)
{
    // verify signals success by returning and failure by throwing. Any error kind other than
    // hashMismatch becomes "wrong kind", which no row expects.
    try {
        EngineManifest::verify(manifest, installDir);
        return QStringLiteral("ok");
    } catch (const CLIBootstrapError &error) {
        if (error.kind() != CLIBootstrapError::Kind::hashMismatch)
            return QStringLiteral("wrong kind");
        return error.file() + QLatin1Char('|') + error.expected() + QLatin1Char('|') + error.actual();
    }
}

} // namespace

class TestEngineManifest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void digestIsLowerCaseHex()
    {
        // The digest is compared to a fixed SHA-256 of "abc" written in lower case.
        QCOMPARE(EngineManifest::sha256Hex("abc"),
                 QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    }

    void checksTheInstalledFiles_data()
    {
        // These are digests of the exact bytes written into the install folder, so rows built from
        // them match.
        const QString engine = EngineManifest::sha256Hex(engineText);
        const QString module = EngineManifest::sha256Hex(moduleText);
        QTest::addColumn<QByteArray>("manifest"); // "<none>": no manifest at all
        QTest::addColumn<QString>("expected");

        // The lambda wraps entries in a files object. For example, a body of "a":"b" gives
        // {"files":{"a":"b"}}.
        const auto files = [](const QString &body) { return QStringLiteral("{\"files\":{%1}}").arg(body).toUtf8(); };
        QTest::newRow("all match") << files(
            QStringLiteral("\"varno.py\":\"%1\",\"engine/store.py\":\"%2\"").arg(engine, module))
                                   << QStringLiteral("ok");
        // Digest comparison ignores case.
        QTest::newRow("upper-case digest matches")
            << files(QStringLiteral("\"varno.py\":\"%1\"").arg(engine.toUpper())) << QStringLiteral("ok");
        // An empty files object passes, and other top-level members such as generator are allowed.
        QTest::newRow("empty files") << QByteArray("{\"files\":{},\"generator\":1}") << QStringLiteral("ok");
        // The listed digest is for other content. The error reports that digest as the manifest
        // wrote it, in upper case, and the file's actual digest in lower case.
        QTest::newRow("one byte changed")
            << files(QStringLiteral("\"engine/store.py\":\"%1\"").arg(EngineManifest::sha256Hex("X = 2\n").toUpper()))
            << QStringLiteral("engine/store.py|%1|%2").arg(EngineManifest::sha256Hex("X = 2\n").toUpper(), module);
        // A listed file that does not exist reports its actual value as (missing).
        QTest::newRow("missing file") << files(QStringLiteral("\"gone.py\":\"%1\"").arg(engine))
                                      << QStringLiteral("gone.py|%1|(missing)").arg(engine);
        // engine is a folder in the install, so reading it fails and the actual value is
        // (unreadable).
        QTest::newRow("unreadable (a folder)") << files(QStringLiteral("\"engine\":\"%1\"").arg(engine))
                                               << QStringLiteral("engine|%1|(unreadable)").arg(engine);
        // A structural problem names (manifest) as the file and leaves the actual value empty.
        QTest::newRow("empty object") << QByteArray("{}") << QStringLiteral("(manifest)|(valid files entry)|");
        QTest::newRow("array") << QByteArray("[]") << QStringLiteral("(manifest)|(valid files entry)|");
        QTest::newRow("no files member") << QByteArray("{\"other\":{}}")
                                         << QStringLiteral("(manifest)|(valid files entry)|");
        QTest::newRow("files not an object")
            << QByteArray("{\"files\":[]}") << QStringLiteral("(manifest)|(valid files entry)|");
        // One non-string entry rejects the whole manifest, even though varno.py would match.
        QTest::newRow("a number among good entries") << files(QStringLiteral("\"varno.py\":\"%1\",\"n\":5").arg(engine))
                                                     << QStringLiteral("(manifest)|(valid files entry)|");
        // Every listed path names a file inside the install folder.
        for (const char *path : {"../varno.py", "engine/../../varno.py", "/etc/hostname", "", "./varno.py",
                                 "engine//store.py", "engine/", "engine/.", "a\\u0000b"}) {
            // The row name includes the path, so each rejected form shows up in the test output.
            QTest::newRow(qPrintable(QStringLiteral("path \"%1\"").arg(QLatin1String(path))))
                << files(QStringLiteral("\"%1\":\"%2\"").arg(QLatin1String(path), engine))
                << QStringLiteral("(manifest)|(valid files entry)|");
        }
        // Unparseable JSON and a missing manifest share the (parseable manifest) expectation; only
        // the missing case sets actual to (missing).
        QTest::newRow("not JSON") << QByteArray("files: all good") << QStringLiteral("(manifest)|(parseable manifest)|");
        QTest::newRow("no manifest") << QByteArray("<none>")
                                     << QStringLiteral("(manifest)|(parseable manifest)|(missing)");
    }

    void checksTheInstalledFiles()
    {
        QFETCH(QByteArray, manifest);
        QFETCH(QString, expected);
        VarnoTest::TempHome home;
        // The install holds varno.py and engine/store.py with exactly the bytes the digests were
        // taken from.
        const QString install = home.mkpath(QStringLiteral(".varno"));
        QVERIFY(VarnoTest::writeFile(install + QStringLiteral("/varno.py"), engineText));
        QVERIFY(VarnoTest::writeFile(install + QStringLiteral("/engine/store.py"), moduleText));
        std::optional<QString> manifestPath;
        if (manifest != "<none>") {
            // The manifest is kept in bundle/, outside the install folder being checked.
            manifestPath = home.filePath(QStringLiteral("bundle/cli-manifest.json"));
            QVERIFY(VarnoTest::writeFile(*manifestPath, manifest));
        }
        QCOMPARE(outcome(manifestPath, install), expected);
    }

    void reportsOneOfSeveralBadFiles()
    {
        VarnoTest::TempHome home;
        const QString install = home.mkpath(QStringLiteral(".varno"));
        QVERIFY(VarnoTest::writeFile(install + QStringLiteral("/a.py"), "a"));
        QVERIFY(VarnoTest::writeFile(install + QStringLiteral("/b.py"), "b"));
        const QString manifest = home.filePath(QStringLiteral("m.json"));
        // Both digests are wrong and verify may report either file, so the test accepts whichever
        // one it names.
        QVERIFY(VarnoTest::writeFile(manifest, "{\"files\":{\"b.py\":\"00\",\"a.py\":\"11\"}}"));
        const QString result = outcome(manifest, install);
        QVERIFY2(result.startsWith(QStringLiteral("a.py|11|")) || result.startsWith(QStringLiteral("b.py|00|")),
                 qPrintable(result));
    }

    void theStagedBuildListsEveryEngineFile()
    {
        // The build writes the manifest over the engine it stages: checking
        // the staged engine against it passes, and it lists every file.
        const QString resources = VarnoTest::stagedBundlePath() + QStringLiteral("/Contents/Resources");
        const QString cli = resources + QStringLiteral("/cli");
        // A build that stages no engine skips this test instead of failing it.
        if (!QFileInfo(cli).isDir())
            QSKIP("this build stages no engine");
        const QString manifest = resources + QStringLiteral("/cli-manifest.json");
        QCOMPARE(outcome(manifest, cli), QStringLiteral("ok"));
        const QJsonObject files =
            QJsonDocument::fromJson(VarnoTest::readFile(manifest)).object().value(QLatin1String("files")).toObject();
        QVERIFY(files.contains(QLatin1String("varno.py")));
        // The version marker must be listed as well, not only the Python sources.
        QVERIFY(files.contains(QLatin1String(".cli_version")));
    }

    void errorTexts()
    {
        // This builds the same error the structural rows expect, in order to check its texts.
        const auto mismatch = CLIBootstrapError::hashMismatch(QStringLiteral("(manifest)"),
                                                              QStringLiteral("(valid files entry)"), QString());
        // The manifest's own name brings its parentheses: one pair, not two.
        QCOMPARE(mismatch.errorDescription(),
                 QStringLiteral("VARNO's helper tools failed an integrity check (manifest). Reinstall VARNO."));
        QCOMPARE(mismatch.detail(), QStringLiteral("file=(manifest) expected=(valid files entry) actual="));
        // what() carries the same sentence as errorDescription, so std::exception handlers show
        // identical text.
        QCOMPARE(QString::fromUtf8(mismatch.what()), mismatch.errorDescription());

        const auto migration = CLIBootstrapError::migrationFailed(3, QStringLiteral("boom"));
        // The exit code follows a no-break space (U+00A0), which keeps the number on the same line
        // as "exit".
        QCOMPARE(migration.errorDescription(),
                 QStringLiteral("VARNO couldn't prepare its database (setup exit\u00A03). Open Diagnostics for details, "
                                "or reinstall VARNO."));
        QCOMPARE(migration.detail(), QStringLiteral("boom"));
        QCOMPARE(CLIBootstrapError::selftestFailed(-1, QString()).errorDescription(),
                 QStringLiteral("VARNO's helper tools didn't pass their startup check (exit\u00A0-1). Open Diagnostics "
                                "for details, or reinstall VARNO."));
        // A null detail string gives no detail at all, so detail() tests false; migrationFailed
        // above keeps its text.
        QVERIFY(!CLIBootstrapError::selftestFailed(1, QString()).detail());
        // This description is the bundledCLIMissing sentence placed after a setup prefix.
        QCOMPARE(CLIBootstrapError::copyFailedBundledCLIMissing().errorDescription(),
                 QStringLiteral("VARNO couldn't finish setting up its helper tools: No bundled CLI in app Resources. "
                                "This is a packaging bug."));
        QCOMPARE(CLIBootstrapError::bundledCLIMissing().errorDescription(),
                 QStringLiteral("No bundled CLI in app Resources. This is a packaging bug."));
        QVERIFY(!CLIBootstrapError::bundledCLIMissing().detail());
    }
};

VARNO_TEST_CLASS(TestEngineManifest)
#include "tst_manifest.moc"
