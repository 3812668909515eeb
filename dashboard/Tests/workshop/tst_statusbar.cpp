/*
 * Checks the status strip at two levels. Data-driven tables call StatusBarRules' functions
 * directly: each cell's label, tooltip and accessible label, and each posture tone's symbol and
 * word. Widget tests build an AppModel over FakeModelServices inside a temporary home and attach a
 * StatusBarView to it. They then change the model with setApps, setHasEverScanned and setError and
 * read back cell values, the posture title, the tone mark and accessible names, with no step in
 * between to refresh the strip.
 */
#include "TestRegistry.h"
#include "TestSupport.h"

#include "ModelFixture.h"

#include "kit/VarnoColor.h"
#include "workshop/StatusBarRules.h"
#include "workshop/StatusBarView.h"

#include <QAccessible>
#include <QTest>

#include <functional>

using StatusBarRules::Cell;

// The status strip: its cells' texts, tooltips and accessibility labels, the
// posture chip, and the counts over a real model.
class TestStatusBar : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Tracked and Outdated use their own label as the tooltip; Verified and At Risk get an
    // explanatory sentence instead.
    void cells_data()
    {
        QTest::addColumn<Cell>("cell");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("tooltip");
        QTest::addColumn<QString>("accessible");
        QTest::newRow("tracked") << Cell::tracked << "TRACKED"
                                 << "TRACKED"
                                 << "Tracked: 42";
        QTest::newRow("outdated") << Cell::outdated << "OUTDATED"
                                  << "OUTDATED"
                                  << "Outdated: 42";
        QTest::newRow("verified")
            << Cell::verified << "VERIFIED"
            << "Verified means VARNO has local provenance evidence for the app's update path (checksum and Team ID) and an independent version check completed."
            << "Verified: 42";
        QTest::newRow("at risk") << Cell::atRisk << "AT RISK"
                                 << "At Risk highlights apps VARNO believes need urgent attention."
                                 << "At Risk: 42";
    }

    // tooltip and accessibleLabel are keyed by the label text, not by the Cell, so each row feeds
    // label's output into both.
    void cells()
    {
        QFETCH(Cell, cell);
        QFETCH(QString, label);
        QFETCH(QString, tooltip);
        QFETCH(QString, accessible);
        QCOMPARE(StatusBarRules::label(cell), label);
        QCOMPARE(StatusBarRules::tooltip(label), tooltip);
        // 42 is just a count to format. The expected text is the name in mixed case, a colon, then
        // the number; "AT RISK" with 42 gives "At Risk: 42".
        QCOMPARE(StatusBarRules::accessibleLabel(label, 42), accessible);
    }

    void tones_data()
    {
        QTest::addColumn<PostureTone>("tone");
        QTest::addColumn<QString>("symbol");
        QTest::addColumn<QString>("word");
        QTest::newRow("green") << PostureTone::green << "checkmark.seal.fill"
                               << "Healthy";
        QTest::newRow("orange") << PostureTone::orange << "exclamationmark.triangle.fill"
                                << "Attention needed";
        QTest::newRow("red") << PostureTone::red << "exclamationmark.octagon.fill"
                             << "At risk";
        QTest::newRow("neutral") << PostureTone::neutral << "questionmark.circle"
                                 << "Status unknown";
    }

    // The neutral row's symbol and word are the ones libraryNotReadYet expects before any scan has
    // run.
    void tones()
    {
        QFETCH(PostureTone, tone);
        QFETCH(QString, symbol);
        QFETCH(QString, word);
        QCOMPARE(StatusBarRules::toneSymbol(tone), symbol);
        QCOMPARE(StatusBarRules::toneWord(tone), word);
        // The chip's label puts the tone word first, then a period and space, then the title. For
        // the red row that gives "At risk. Brusk app check: 5m ago".
        QCOMPARE(StatusBarRules::chipAccessibleLabel({QStringLiteral("Brusk app check: 5m ago"), std::nullopt, tone}),
                 word + QStringLiteral(". Brusk app check: 5m ago"));
    }

    // Before any list was read the counts are not known: no "0" for a
    // library nobody has looked at yet.
    void libraryNotReadYet()
    {
        VarnoTest::TempHome home;
        FakeModelServices fakes;
        AppModel model(fakes.services());
        StatusBarView strip(&model);
        // Before the launch's list is read no count is known: "0" would call
        // a library of many empty.
        for (const Cell cell : StatusBarRules::cells()) {
            // The same unknown marker stands in every cell, and each cell's accessible name ends
            // with ": not known" instead of a number.
            QCOMPARE(strip.cellValue(cell), StatusBarRules::unknownValue());
            QVERIFY(strip.cell(cell)->accessibleName().endsWith(QStringLiteral(": not known")));
        }
        // A list read that holds no app is counted: "0".
        model.setApps({});
        for (const Cell cell : StatusBarRules::cells())
            QCOMPARE(strip.cellValue(cell), QStringLiteral("0"));
        // setHasEverScanned was never called, so the title reads "not yet run" and the tone mark
        // uses the neutral tone's symbol.
        QCOMPARE(strip.postureTitle(), QStringLiteral("Brusk app check: not yet run"));
        QCOMPARE(strip.toneMark()->symbol(), QStringLiteral("questionmark.circle"));
        QCOMPARE(strip.chip()->accessibleName(), QStringLiteral("Status unknown. Brusk app check: not yet run"));
        QCOMPARE(strip.cell(Cell::tracked)->toolTip(), QStringLiteral("TRACKED"));
    }

    // Assistive technology meets each cell and the chip as one element read
    // by its own label: the texts inside them are not elements of their own.
    void cellsAndChipAreSingleElements()
    {
        VarnoTest::TempHome home;
        FakeModelServices fakes;
        AppModel model(fakes.services());
        model.setHasEverScanned(true);
        model.setApps({makeRecord(R"({"bundle_id":"a","app_name":"A","current_version":"1","latest_version":"2"})")});
        StatusBarView strip(&model);
        // Shown and exposed before the accessibility queries, so the cells have real screen
        // positions for childAt's hit test.
        strip.show();
        QVERIFY(QTest::qWaitForWindowExposed(&strip));

        QList<QWidget *> elements;
        for (const Cell cell : StatusBarRules::cells())
            elements.append(strip.cell(cell));
        elements.append(strip.chip());
        for (QWidget *element : std::as_const(elements)) {
            QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(element);
            QVERIFY(accessible);
            QCOMPARE(accessible->text(QAccessible::Name), element->accessibleName());
            QCOMPARE(accessible->childCount(), 0);
            // A hit test at the element's centre must find no child, so the texts inside a cell
            // can't be reached on their own.
            QVERIFY(!accessible->childAt(element->mapToGlobal(element->rect().center()).x(),
                                         element->mapToGlobal(element->rect().center()).y()));
        }
        // One record at version 1 with 2 available counts as tracked and outdated. The tree walk
        // below therefore expects "Outdated: 1", while Verified and At Risk stay at 0.
        QCOMPARE(QAccessible::queryAccessibleInterface(strip.cell(Cell::tracked))->text(QAccessible::Name),
                 QStringLiteral("Tracked: 1"));

        // Walking the strip's tree meets the five labels and nothing inside them.
        QStringList names;
        // Declared as std::function so the lambda can call itself. It visits depth-first and
        // records each child's name before that child's descendants, so any element nested inside
        // a cell would add an extra name and fail the comparison.
        std::function<void(QAccessibleInterface *)> walk = [&](QAccessibleInterface *node) {
            for (int i = 0; i < node->childCount(); ++i) {
                QAccessibleInterface *child = node->child(i);
                if (!child)
                    continue;
                names.append(child->text(QAccessible::Name));
                walk(child);
            }
        };
        walk(QAccessible::queryAccessibleInterface(&strip));
        QCOMPARE(names,
                 (QStringList{QStringLiteral("Tracked: 1"), QStringLiteral("Outdated: 1"), QStringLiteral("Verified: 0"),
                              QStringLiteral("At Risk: 0"), strip.chip()->accessibleName()}));
    }

    void countsAreIndependentAndFollowTheModel()
    {
        VarnoTest::TempHome home;
        FakeModelServices fakes;
        AppModel model(fakes.services());
        StatusBarView strip(&model);
        model.setHasEverScanned(true);
        model.setApps({
            // Outdated and at risk: counts in both.
            makeRecord(R"({"bundle_id":"a","app_name":"A","current_version":"1","latest_version":"2","risk_tier":"high"})"),
            // Excluded and verified: TRACKED and VERIFIED only.
            makeRecord(
                R"({"bundle_id":"b","app_name":"B","current_version":"1","latest_version":"2","risk_tier":"high","user_ignored":1,"last_sha256":"x","last_team_id":"T"})"),
            makeRecord(R"({"bundle_id":"c","app_name":"C","current_version":"3","latest_version":"3"})"),
        });
        // Three records give TRACKED 3. A counts as outdated (1 to 2) and at risk. B matches A's
        // versions and risk tier but is excluded, so it counts only towards VERIFIED. C is current
        // at 3.
        QCOMPARE(strip.cellValue(Cell::tracked), QStringLiteral("3"));
        QCOMPARE(strip.cellValue(Cell::outdated), QStringLiteral("1"));
        QCOMPARE(strip.cellValue(Cell::atRisk), QStringLiteral("1"));
        QCOMPARE(strip.cellValue(Cell::verified), QStringLiteral("1"));
        QCOMPARE(strip.cell(Cell::atRisk)->accessibleName(), QStringLiteral("At Risk: 1"));
        // At risk comes first: red, the scan sentence ("just now" with no
        // scan time).
        QCOMPARE(strip.postureTitle(), QStringLiteral("Brusk app check: just now"));
        QCOMPARE(strip.toneMark()->symbol(), QStringLiteral("exclamationmark.octagon.fill"));

        // An engine error replaces the scan sentence in the title, but the tone stays red: the
        // chip still begins "At risk." and the mark keeps the danger colour.
        model.setError(QStringLiteral("The engine stopped."));
        QCOMPARE(strip.postureTitle(), QStringLiteral("Brusk needs inspection."));
        QCOMPARE(strip.chip()->accessibleName(), QStringLiteral("At risk. Brusk needs inspection."));
        QVERIFY(strip.toneMark()->color() == VarnoColor::danger());
    }
};

VARNO_TEST_CLASS(TestStatusBar)
#include "tst_statusbar.moc"
