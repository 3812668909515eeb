#include "SourceText.h"

#include "TestRegistry.h"
#include "TestSupport.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>

// How the sources use signals and slots: signals are emitted with Q_EMIT;
// there are no slot sections, and connections name member functions or
// lambdas, never a signature in a string. A test class puts its test
// functions under `private Q_SLOTS:`, where QTest finds them. A D-Bus
// adaptor (or a test's stand-in for a D-Bus service) is the exception: D-Bus
// calls only an object's public slots, and the adaptor of Qt's that it passes
// on is a class Qt installs no header for, whose signals can only be named by
// their signatures. This reads every source folder (the app's, the tests',
// the benchmarks' and the fuzz targets') and names each place that breaks the
// rule.

namespace {

enum class SourceKind { app, test, dbusObject };

QStringList signalFaultsIn(const QString &source, SourceKind kind)
{
    static const QRegularExpression emitKeyword(QStringLiteral("\\bemit\\b"));
    static const QRegularExpression slotSection(QStringLiteral("\\b(?:Q_SLOTS|slots)\\s*:"));
    static const QRegularExpression testFunctions(QStringLiteral("\\bprivate\\s+Q_SLOTS\\s*:"));
    static const QRegularExpression byName(QStringLiteral("\\b(?:SIGNAL|SLOT)\\s*\\("));
    const QString text = SourceText::withoutCommentsAndStrings(source);
    const auto lineOf = [&text](qsizetype at) { return text.left(at).count(QLatin1Char('\n')) + 1; };
    QStringList faults;
    for (QRegularExpressionMatchIterator it = emitKeyword.globalMatch(text); it.hasNext();)
        faults << QStringLiteral("line %1: emit instead of Q_EMIT").arg(lineOf(it.next().capturedStart()));
    if (kind == SourceKind::dbusObject)
        return faults;
    QList<qsizetype> testSections;
    if (kind == SourceKind::test) {
        for (QRegularExpressionMatchIterator it = testFunctions.globalMatch(text); it.hasNext();)
            testSections << it.next().capturedEnd();
    }
    for (QRegularExpressionMatchIterator it = slotSection.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        if (!testSections.contains(match.capturedEnd()))
            faults << QStringLiteral("line %1: a slot section").arg(lineOf(match.capturedStart()));
    }
    for (QRegularExpressionMatchIterator it = byName.globalMatch(text); it.hasNext();)
        faults << QStringLiteral("line %1: a connection by name").arg(lineOf(it.next().capturedStart()));
    return faults;
}

// A file of a D-Bus adaptor or service: it, or the header of its name,
// declares a class derived from QDBusAbstractAdaptor or one naming the D-Bus
// interface it serves.
bool isDBusObjectFile(const QString &path)
{
    static const QRegularExpression adaptor(
        QStringLiteral(":\\s*public\\s+QDBusAbstractAdaptor\\b|Q_CLASSINFO\\s*\\(\\s*\"D-Bus Interface\""));
    const QFileInfo file(path);
    const QString header = file.dir().filePath(file.completeBaseName() + QStringLiteral(".h"));
    return adaptor.match(QString::fromUtf8(VarnoTest::readFile(path))).hasMatch()
        || (QFileInfo::exists(header) && adaptor.match(QString::fromUtf8(VarnoTest::readFile(header))).hasMatch());
}

SourceKind kindOf(const QString &folder, const QString &path)
{
    if (isDBusObjectFile(path))
        return SourceKind::dbusObject;
    return folder.startsWith(QStringLiteral("dashboard/Sources/")) ? SourceKind::app : SourceKind::test;
}

} // namespace

Q_DECLARE_METATYPE(SourceKind)

class TestSignalStyle : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The checker itself: it finds what the rule forbids and lets the rest pass.
    void checker_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<SourceKind>("kind");
        QTest::addColumn<int>("faults");

        const auto app = SourceKind::app;
        const auto test = SourceKind::test;
        const auto dbus = SourceKind::dbusObject;
        QTest::newRow("Q_EMIT") << "Q_EMIT changed();" << app << 0;
        QTest::newRow("emit") << "emit changed();" << app << 1;
        QTest::newRow("emit in a test") << "emit changed();" << test << 1;
        QTest::newRow("emit in an adaptor") << "emit NewTitle();" << dbus << 1;
        QTest::newRow("emit in a comment or a string") << "// we emit it\nlog(\"emit\");\nQ_EMIT changed();" << app << 0;
        QTest::newRow("a word that holds emit") << "const bool emitted = emitter.isEmitting();" << app << 0;
        QTest::newRow("member function connection") << "connect(a, &A::changed, this, &B::refresh);" << app << 0;
        QTest::newRow("lambda connection") << "connect(a, &A::changed, this, [this] { refresh(); });" << app << 0;
        QTest::newRow("slot section") << "public Q_SLOTS:\n void refresh();" << app << 1;
        QTest::newRow("slot section, lower case") << "private slots:\n void refresh();" << app << 1;
        QTest::newRow("test functions") << "private Q_SLOTS:\n void refresh();" << test << 0;
        QTest::newRow("test functions, lower case") << "private slots:\n void refresh();" << test << 1;
        QTest::newRow("a test's public slots") << "public Q_SLOTS:\n void refresh();" << test << 1;
        QTest::newRow("test functions in the app") << "private Q_SLOTS:\n void refresh();" << app << 1;
        QTest::newRow("signal section") << "Q_SIGNALS:\n void changed();" << app << 0;
        QTest::newRow("connection by name") << "connect(a, SIGNAL(changed()), this, SLOT(refresh()));" << app << 2;
        QTest::newRow("connection by name in a test")
            << "connect(a, SIGNAL(changed()), this, SLOT(refresh()));" << test << 2;
        QTest::newRow("an adaptor's methods and relayed signals")
            << "public Q_SLOTS:\n void Activate(int x, int y);\n"
               "connect(qt, SIGNAL(NewIcon()), this, SIGNAL(NewIcon()));"
            << dbus << 0;
    }

    void checker()
    {
        QFETCH(QString, source);
        QFETCH(SourceKind, kind);
        QFETCH(int, faults);
        const QStringList found = signalFaultsIn(source, kind);
        QVERIFY2(found.size() == faults, qPrintable(found.join(QLatin1Char('\n'))));
    }

    void sourcesKeepTheSignalRule_data()
    {
        QTest::addColumn<QString>("folder");
        const QStringList folders = SourceText::everySourceFolder();
        QVERIFY(folders.contains(QStringLiteral("dashboard/Tests")));
        for (const QString &folder : folders)
            QTest::newRow(qPrintable(folder)) << folder;
    }

    void sourcesKeepTheSignalRule()
    {
        QFETCH(QString, folder);
        const SourceText::FolderFaults found = SourceText::faultsUnder(folder,
                                                                       [&folder](const QString &path,
                                                                                 const QString &source) {
                                                                           return signalFaultsIn(source,
                                                                                                 kindOf(folder, path));
                                                                       });
        QVERIFY(found.files > 0);
        QVERIFY2(found.faults.isEmpty(), qPrintable(found.faults.join(QLatin1Char('\n'))));
    }
};

VARNO_TEST_CLASS(TestSignalStyle)
#include "tst_signalstyle.moc"
