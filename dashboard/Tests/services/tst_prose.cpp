#include "SourceText.h"

#include "TestRegistry.h"
#include "TestSupport.h"

#include <QTest>

// The app's texts are prose, shown as plain text: a command named in one
// stands between quotation marks (“varno fix …”), never between the
// backticks of markdown, which would show as they are. This reads every
// string literal of every source folder (comments keep their backticks) and
// names each that holds one.

namespace {

QStringList backtickFaultsIn(const QString &source)
{
    QStringList faults;
    for (const SourceText::StringLiteral &literal : SourceText::stringLiterals(source)) {
        if (literal.text.contains(QLatin1Char('`')))
            faults << QStringLiteral("line %1: a backtick in %2").arg(literal.line).arg(literal.text);
    }
    return faults;
}

} // namespace

class TestShownProse : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void checker_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<int>("faults");
        QTest::newRow("command in backticks") << "tip(QStringLiteral(\"Runs `varno fix \") + id);" << 1;
        QTest::newRow("closing backtick alone") << "QStringLiteral(\"` in Terminal\")" << 1;
        QTest::newRow("two literals") << "f(\"a `b`\", \"`c`\");" << 2;
        QTest::newRow("command in quotation marks") << "QStringLiteral(\"Runs \\u201cvarno fix\\u201d\")" << 0;
        QTest::newRow("line comment") << "// runs `varno fix`\nint x;" << 0;
        QTest::newRow("block comment") << "/* the `update` run */ int x;" << 0;
        QTest::newRow("character") << "if (c == QLatin1Char('`')) quote();" << 0;
        QTest::newRow("escaped quote before it") << "f(\"say \\\"hi\\\" `now`\");" << 1;
    }

    // The checker itself: it finds a backtick in a string and lets comments
    // and characters pass.
    void checker()
    {
        QFETCH(QString, source);
        QFETCH(int, faults);
        const QStringList found = backtickFaultsIn(source);
        QVERIFY2(found.size() == faults, qPrintable(found.join(QLatin1Char('\n'))));
    }

    void textsHoldNoBackticks_data()
    {
        QTest::addColumn<QString>("folder");
        const QStringList folders = SourceText::sourceFolders();
        QVERIFY(!folders.isEmpty());
        for (const QString &folder : folders)
            QTest::newRow(qPrintable(folder)) << folder;
    }

    void textsHoldNoBackticks()
    {
        QFETCH(QString, folder);
        const SourceText::FolderFaults found = SourceText::faultsInFolder(folder,
                                                                          [](const QString &, const QString &source) {
                                                                              return backtickFaultsIn(source);
                                                                          });
        QVERIFY(found.files > 0);
        QVERIFY2(found.faults.isEmpty(), qPrintable(found.faults.join(QLatin1Char('\n'))));
    }
};

VARNO_TEST_CLASS(TestShownProse)
#include "tst_prose.moc"
