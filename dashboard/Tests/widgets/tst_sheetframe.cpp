#include "TestRegistry.h"
#include "TestSupport.h"

#include "kit/ButtonStyles.h"
#include "kit/VarnoColor.h"
#include "kit/VarnoFont.h"
#include "widgets/SheetFrame.h"
#include "widgets/TextLabels.h"

#include <QLayout>
#include <QTest>

// The sheets' shared frame: it is measured at the width it is shown at, so
// that the footer keeps its padding of 14 above and below its buttons
// however the header and the state area wrap.
class TestSheetFrame : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void footerKeepsItsPadding_data()
    {
        QTest::addColumn<QString>("subtitle");
        QTest::addColumn<QString>("body");
        QTest::newRow("short texts") << QStringLiteral("Pebblenote") << QStringLiteral("Checking backups…");
        // Texts whose lines wrap at the narrower width of the sheet's size
        // hint but not, or less, at the sheet's own width.
        QTest::newRow("wrapping texts")
            << QStringLiteral("An application with a rather long name that goes on past the first line")
            << QStringLiteral("This replaces the current app with the backed-up version. The app must not be "
                              "running. Brusk put the previous version back. You may want to scan again to "
                              "refresh the library.");
        // A subtitle of many short words: at its narrowest, a word to a line,
        // far taller than its one line at the sheet's width.
        QTest::newRow("many short words")
            << QStringLiteral("a b c d e f g h i j k l m n o p q r s t u v w x y z") << QStringLiteral("Done.");
    }

    void footerKeepsItsPadding()
    {
        QFETCH(QString, subtitle);
        QFETCH(QString, body);
        SheetFrame sheet(420);
        sheet.setHeader(QStringLiteral("Restore previous version"), VarnoFont::brusk(18, QFont::Light), subtitle);
        sheet.primaryButton()->setText(QStringLiteral("Restore"));
        sheet.primaryButton()->show();
        sheet.setStateView(SheetParts::bodyText(body, nullptr));
        sheet.show();
        QVERIFY(QTest::qWaitForWindowExposed(&sheet));
        QCOMPARE(sheet.width(), 420);

        auto *footer = sheet.findChild<QWidget *>(QStringLiteral("sheet-footer"));
        QVERIFY(footer);
        const int buttons = qMax(sheet.ghostButton()->height(), sheet.primaryButton()->height());
        QCOMPARE(footer->height(), 14 + buttons + 14);
        QCOMPARE(sheet.ghostButton()->geometry().top(), 14);
        QCOMPARE(footer->geometry().bottom(), sheet.height() - 1);

        // The header is as tall as its lines at the sheet's width, no taller.
        auto *header = sheet.findChild<QWidget *>(QStringLiteral("sheet-header"));
        QVERIFY(header);
        QCOMPARE(header->height(), header->layout()->totalHeightForWidth(420));
    }
};

VARNO_TEST_CLASS(TestSheetFrame)
#include "tst_sheetframe.moc"
