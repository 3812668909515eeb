#include "SourceText.h"

#include "TestRegistry.h"
#include "TestSupport.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>

// How the sources use signals and slots: signals are emitted with Q_EMIT;
// there are no slot sections, and connections name member functions or
// lambdas, never a signature in a string. A D-Bus adaptor is the exception:
// D-Bus calls only an adaptor's public slots, and the adaptor of Qt's that
// it passes on is a class Qt installs no header for, whose signals can only
// be named by their signatures. This reads every source folder and names each
// place that breaks the rule.

namespace {

QStringList signalFaultsIn(const QString &source, bool dbusAdaptor)
{
    static const QRegularExpression emitKeyword(QStringLiteral("\\bemit\\b"));
    static const QRegularExpression slotSection(QStringLiteral("\\b(?:Q_SLOTS|slots)\\s*:"));
    static const QRegularExpression byName(QStringLiteral("\\b(?:SIGNAL|SLOT)\\s*\\("));
    const QString text = SourceText::withoutCommentsAndStrings(source);
    const auto lineOf = [&text](qsizetype at) { return text.left(at).count(QLatin1Char('\n')) + 1; };
    QStringList faults;
    for (QRegularExpressionMatchIterator it = emitKeyword.globalMatch(text); it.hasNext();)
        faults << QStringLiteral("line %1: emit instead of Q_EMIT").arg(lineOf(it.next().capturedStart()));
    if (dbusAdaptor)
        return faults;
    for (QRegularExpressionMatchIterator it = slotSection.globalMatch(text); it.hasNext();)
        faults << QStringLiteral("line %1: a slot section").arg(lineOf(it.next().capturedStart()));
    for (QRegularExpressionMatchIterator it = byName.globalMatch(text); it.hasNext();)
        faults << QStringLiteral("line %1: a connection by name").arg(lineOf(it.next().capturedStart()));
    return faults;
}

// A file of a D-Bus adaptor: it, or the header of its name, declares a class
// derived from QDBusAbstractAdaptor.
bool isDBusAdaptorFile(const QString &path)
{
    static const QRegularExpression adaptor(QStringLiteral(":\\s*public\\s+QDBusAbstractAdaptor\\b"));
    const QFileInfo file(path);
    const QString header = file.dir().filePath(file.completeBaseName() + QStringLiteral(".h"));
    return adaptor.match(QString::fromUtf8(VarnoTest::readFile(path))).hasMatch()
        || (QFileInfo::exists(header) && adaptor.match(QString::fromUtf8(VarnoTest::readFile(header))).hasMatch());
}

} // namespace

class TestSignalStyle : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The checker itself: it finds what the rule forbids and lets the rest pass.
    void checker_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<bool>("dbusAdaptor");
        QTest::addColumn<int>("faults");

        QTest::newRow("Q_EMIT") << "Q_EMIT changed();" << false << 0;
        QTest::newRow("emit") << "emit changed();" << false << 1;
        QTest::newRow("emit in an adaptor") << "emit NewTitle();" << true << 1;
        QTest::newRow("emit in a comment or a string")
            << "// we emit it\nlog(\"emit\");\nQ_EMIT changed();" << false << 0;
        QTest::newRow("a word that holds emit") << "const bool emitted = emitter.isEmitting();" << false << 0;
        QTest::newRow("member function connection") << "connect(a, &A::changed, this, &B::refresh);" << false << 0;
        QTest::newRow("lambda connection") << "connect(a, &A::changed, this, [this] { refresh(); });" << false << 0;
        QTest::newRow("slot section") << "public Q_SLOTS:\n void refresh();" << false << 1;
        QTest::newRow("slot section, lower case") << "private slots:\n void refresh();" << false << 1;
        QTest::newRow("signal section") << "Q_SIGNALS:\n void changed();" << false << 0;
        QTest::newRow("connection by name") << "connect(a, SIGNAL(changed()), this, SLOT(refresh()));" << false << 2;
        QTest::newRow("an adaptor's methods and relayed signals")
            << "public Q_SLOTS:\n void Activate(int x, int y);\n"
               "connect(qt, SIGNAL(NewIcon()), this, SIGNAL(NewIcon()));"
            << true << 0;
    }

    void checker()
    {
        QFETCH(QString, source);
        QFETCH(bool, dbusAdaptor);
        QFETCH(int, faults);
        const QStringList found = signalFaultsIn(source, dbusAdaptor);
        QVERIFY2(found.size() == faults, qPrintable(found.join(QLatin1Char('\n'))));
    }

    void sourcesKeepTheSignalRule_data()
    {
        QTest::addColumn<QString>("folder");
        const QStringList folders = SourceText::sourceFolders();
        QVERIFY(!folders.isEmpty());
        for (const QString &folder : folders)
            QTest::newRow(qPrintable(folder)) << folder;
    }

    void sourcesKeepTheSignalRule()
    {
        QFETCH(QString, folder);
        const SourceText::FolderFaults found = SourceText::faultsInFolder(folder,
                                                                          [](const QString &path, const QString &source) {
                                                                              return signalFaultsIn(source,
                                                                                                    isDBusAdaptorFile(
                                                                                                        path));
                                                                          });
        QVERIFY(found.files > 0);
        QVERIFY2(found.faults.isEmpty(), qPrintable(found.faults.join(QLatin1Char('\n'))));
    }
};

VARNO_TEST_CLASS(TestSignalStyle)
#include "tst_signalstyle.moc"
