/*
 * Table-driven Qt tests fix the first-run rules. They cover counting apps that have a managed
 * update mechanism, the summary's title, headline, path line and spoken form, and which summary
 * kind a library state gives and whether the first scan has answered. They also cover the setup
 * checklist's titles and marks, and the order in which the Homebrew lookup probes its two paths.
 * Each _data slot builds named rows, and QTest then runs the slot of the same name once per row;
 * that slot fetches the columns by name and compares what OnboardingRules returns. Test app
 * records come from the app helper in PanelsTest.
 */
#include "TestRegistry.h"

#include "PanelsFixture.h"

#include "screens/OnboardingRules.h"

#include <QTest>

// These enums are stored as table cells, which addColumn and QFETCH hold in QVariant, so each type
// needs a metatype declaration to compile there.
Q_DECLARE_METATYPE(LibraryState)
Q_DECLARE_METATYPE(OnboardingRules::SummaryKind)

Q_DECLARE_METATYPE(OnboardingRules::SetupMark)

using namespace PanelsTest;
using OnboardingRules::SetupMark;

// The first-run screens' texts and marks, as tables.
class TestOnboardingRules : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void managedAppsCount_data()
    {
        QTest::addColumn<QList<AppRecord>>("apps");
        QTest::addColumn<int>("managed");
        // Every row reuses one id, so the count is per record, not per distinct id: three records
        // sharing the id give 3.
        const QString id = QStringLiteral("org.x");
        QTest::newRow("empty") << QList<AppRecord>{} << 0;
        QTest::newRow("each managed mechanism")
            << QList<AppRecord>{app(id, QStringLiteral("A"), QStringLiteral("cask")),
                                app(id, QStringLiteral("B"), QStringLiteral("mas")),
                                app(id, QStringLiteral("C"), QStringLiteral("sparkle"))}
            << 3;
        // Matching ignores letter case, so "Sparkle" and "CASK" both count.
        QTest::newRow("case ignored") << QList<AppRecord>{app(id, QStringLiteral("A"), QStringLiteral("Sparkle")),
                                                          app(id, QStringLiteral("B"), QStringLiteral("CASK"))}
                                      << 2;
        // Surrounding spaces are kept, though, so " cask" and "mas " are not recognised and give
        // 0.
        QTest::newRow("not trimmed") << QList<AppRecord>{app(id, QStringLiteral("A"), QStringLiteral(" cask")),
                                                         app(id, QStringLiteral("B"), QStringLiteral("mas "))}
                                     << 0;
        // Recognised mechanisms here are cask, mas and sparkle; other names, and the record built
        // without a mechanism argument, add nothing.
        QTest::newRow("unmanaged and absent")
            << QList<AppRecord>{app(id, QStringLiteral("A"), QStringLiteral("vendor_self_update")),
                                app(id, QStringLiteral("B"), QStringLiteral("unknown")), app(id, QStringLiteral("C"))}
            << 0;
    }

    void managedAppsCount()
    {
        QFETCH(QList<AppRecord>, apps);
        QFETCH(int, managed);
        QCOMPARE(OnboardingRules::managedAppsCount(apps), managed);
    }

    // The headline has three forms: with managed at 0 it is the discovery sentence whatever
    // outdated is; with outdated at 0 it is the set-up sentence; otherwise it names both counts.
    // Counts in the headline and path line take "app" for 1 and "apps" otherwise, while the title
    // always says "apps".
    void summaryTexts_data()
    {
        QTest::addColumn<int>("total");
        QTest::addColumn<int>("managed");
        QTest::addColumn<int>("outdated");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("headline");
        QTest::addColumn<QString>("path");

        // With total and managed at 0, the unmanaged count is 0, which gives the "Every app" path
        // line.
        QTest::newRow("empty library")
            << 0 << 0 << 0 << QStringLiteral("Brusk mapped 0 apps on your Mac")
            << QStringLiteral("This first pass found your software. The next step is establishing trusted update paths.")
            << QStringLiteral("Every app in this first pass has a known update path.");
        QTest::newRow("one sparkle app, current")
            << 1 << 1 << 0 << QStringLiteral("Brusk mapped 1 apps on your Mac")
            << QStringLiteral("Your workshop is set up. Brusk can already keep 1 app in view.")
            << QStringLiteral("Every app in this first pass has a known update path.");
        // 10 total minus 3 managed leaves 7 for the path line; the single outdated app is singular
        // in the headline.
        QTest::newRow("ten, three managed, one outdated")
            << 10 << 3 << 1 << QStringLiteral("Brusk mapped 10 apps on your Mac")
            << QStringLiteral("Brusk can already help with 1 app and is tracking 3 through known update paths.")
            << QStringLiteral("7 apps still need a trusted update path.");
        QTest::newRow("plural outdated")
            << 4 << 2 << 2 << QStringLiteral("Brusk mapped 4 apps on your Mac")
            << QStringLiteral("Brusk can already help with 2 apps and is tracking 2 through known update paths.")
            << QStringLiteral("2 apps still need a trusted update path.");
        // 3 minus 2 leaves exactly 1, which switches the path line to "1 app still needs".
        QTest::newRow("exactly one unmanaged")
            << 3 << 2 << 0 << QStringLiteral("Brusk mapped 3 apps on your Mac")
            << QStringLiteral("Your workshop is set up. Brusk can already keep 2 apps in view.")
            << QStringLiteral("1 app still needs a trusted update path.");
        // A managed count of 0 outranks the 4 outdated: the headline stays the discovery sentence
        // and never mentions them.
        QTest::newRow("nothing managed, outdated ones")
            << 5 << 0 << 4 << QStringLiteral("Brusk mapped 5 apps on your Mac")
            << QStringLiteral("This first pass found your software. The next step is establishing trusted update paths.")
            << QStringLiteral("5 apps still need a trusted update path.");
        // Numbers are printed plainly, 12345 and not with a thousands separator.
        QTest::newRow("no grouping") << 12345 << 12345 << 0 << QStringLiteral("Brusk mapped 12345 apps on your Mac")
                                     << QStringLiteral(
                                            "Your workshop is set up. Brusk can already keep 12345 apps in view.")
                                     << QStringLiteral("Every app in this first pass has a known update path.");
    }

    void summaryTexts()
    {
        QFETCH(int, total);
        QFETCH(int, managed);
        QFETCH(int, outdated);
        QFETCH(QString, title);
        QFETCH(QString, headline);
        QFETCH(QString, path);
        QCOMPARE(OnboardingRules::mappedTitle(total), title);
        QCOMPARE(OnboardingRules::summaryHeadline(managed, outdated), headline);
        // The path line is given the unmanaged count, total minus managed, not the total.
        QCOMPARE(OnboardingRules::pathLine(total - managed), path);
        // Said with the summary's first control: every figure it shows.
        const QString spoken = OnboardingRules::summarySpoken(total, managed, outdated);
        // The spoken form joins the parts with fixed separators; for the ten-app row it reads
        // "...on your Mac. Brusk can already help... paths. 1 need attention, 3 in workshop. 7
        // apps still need...", and "need" is not made singular.
        QCOMPARE(spoken,
                 title + QStringLiteral(". ") + headline + QLatin1Char(' ') + QString::number(outdated)
                     + QStringLiteral(" need attention, ") + QString::number(managed) + QStringLiteral(" in workshop. ")
                     + path);
    }

    // What the summary says the first pass ended on, and whether the wait
    // for the first scan is over, from the model's record of the library.
    void answerAndSummary_data()
    {
        using OnboardingRules::SummaryKind;
        // libraryAnswered is false while any scan runs and for unread, or notScanned without an
        // error; summaryFailed is true for every kind except found and empty, so noAnswer counts
        // as failed.
        QTest::addColumn<LibraryState>("state");
        QTest::addColumn<bool>("scanning");
        QTest::addColumn<bool>("hasError");
        QTest::addColumn<bool>("answered");
        QTest::addColumn<SummaryKind>("kind");
        QTest::addColumn<bool>("failed");
        QTest::newRow("apps listed") << LibraryState::listed << false << false << true << SummaryKind::found << false;
        // A running scan holds back the answer even with apps listed, but the kind stays found.
        QTest::newRow("apps listed, a scan running")
            << LibraryState::listed << true << false << false << SummaryKind::found << false;
        QTest::newRow("a scan found none")
            << LibraryState::empty << false << false << true << SummaryKind::empty << false;
        QTest::newRow("the engine could not start")
            << LibraryState::engineUnavailable << false << true << true << SummaryKind::engineFailed << true;
        QTest::newRow("the list failed") << LibraryState::listFailed << false << true << true << SummaryKind::listFailed
                                         << true;
        // scanNotShown with an error gives the same listFailed kind as a failed list.
        QTest::newRow("a scan ran, its list failed")
            << LibraryState::scanNotShown << false << true << true << SummaryKind::listFailed << true;
        QTest::newRow("an empty list, the first scan failed")
            << LibraryState::notScanned << false << true << true << SummaryKind::scanFailed << true;
        // Without an error, notScanned gives noAnswer, not scanFailed, and the wait is not over.
        QTest::newRow("an empty list, no scan yet")
            << LibraryState::notScanned << false << false << false << SummaryKind::noAnswer << true;
        QTest::newRow("an empty list, the first scan running")
            << LibraryState::notScanned << true << false << false << SummaryKind::noAnswer << true;
        QTest::newRow("nothing read yet")
            << LibraryState::unread << false << false << false << SummaryKind::noAnswer << true;
    }

    void answerAndSummary()
    {
        QFETCH(LibraryState, state);
        QFETCH(bool, scanning);
        QFETCH(bool, hasError);
        QFETCH(bool, answered);
        QFETCH(OnboardingRules::SummaryKind, kind);
        QFETCH(bool, failed);
        QCOMPARE(OnboardingRules::libraryAnswered(state, scanning, hasError), answered);
        // summaryKind gets no scanning flag; only the state and the error decide the kind.
        QCOMPARE(OnboardingRules::summaryKind(state, hasError), kind);
        QCOMPARE(OnboardingRules::summaryFailed(kind), failed);
        // Found rows end here; the unfound wording is checked only for the other kinds.
        if (kind == OnboardingRules::SummaryKind::found)
            return;
        // Nothing found is never said as software found.
        const QString said = OnboardingRules::unfoundSpoken(kind, QString());
        QVERIFY(!said.contains(QStringLiteral("found your software")));
        QVERIFY(!said.contains(QStringLiteral("known update path")));
        // Diagnostics is named exactly when the kind counts as failed, so noAnswer mentions it as
        // well.
        QCOMPARE(said.contains(QStringLiteral("Diagnostics")), failed);
    }

    void setupRows_data()
    {
        // Titles depend only on the found flags: row 1 on brew, row 2 on mas, and rows 0 and 3 are
        // fixed. Marks depend only on step: rows before it are done, the row at it is active and
        // later rows are pending.
        QTest::addColumn<int>("step");
        QTest::addColumn<bool>("brew");
        QTest::addColumn<bool>("mas");
        QTest::addColumn<QStringList>("titles");
        QTest::addColumn<QList<SetupMark>>("marks");
        const QStringList checking{QStringLiteral("Setting up Brusk's tools"), QStringLiteral("Checking Homebrew"),
                                   QStringLiteral("Checking App Store CLI"),
                                   QStringLiteral("Registering background checks")};
        const QStringList found{QStringLiteral("Setting up Brusk's tools"), QStringLiteral("Homebrew found"),
                                QStringLiteral("App Store CLI found"), QStringLiteral("Registering background checks")};
        QTest::newRow("step 0") << 0 << false << false << checking
                                << QList<SetupMark>{SetupMark::active, SetupMark::pending, SetupMark::pending,
                                                    SetupMark::pending};
        QTest::newRow("step 2") << 2 << false << false << checking
                                << QList<SetupMark>{SetupMark::done, SetupMark::done, SetupMark::active,
                                                    SetupMark::pending};
        // A found flag changes the title even while its row is still active at step 1.
        QTest::newRow("brew found beside its spinner")
            << 1 << true << true << found
            << QList<SetupMark>{SetupMark::done, SetupMark::active, SetupMark::pending, SetupMark::pending};
        // Step 4 is past the last row, so every mark is done; with mas false, row 2 keeps its
        // checking title.
        QTest::newRow("step 4") << 4 << true << false
                                << QStringList{found.at(0), found.at(1), checking.at(2), found.at(3)}
                                << QList<SetupMark>{SetupMark::done, SetupMark::done, SetupMark::done, SetupMark::done};
    }

    void setupRows()
    {
        QFETCH(int, step);
        QFETCH(bool, brew);
        QFETCH(bool, mas);
        QFETCH(QStringList, titles);
        QFETCH(QList<SetupMark>, marks);
        // The loop is fixed at four rows, so every titles and marks entry must hold four items.
        for (int row = 0; row < 4; ++row) {
            QCOMPARE(OnboardingRules::setupRowTitle(row, brew, mas), titles.at(row));
            QCOMPARE(OnboardingRules::setupRowMark(row, step), marks.at(row));
        }
    }

    // The lookup asks for the primary path first and asks for the secondary only when the primary
    // is absent; the tool counts as found if either path exists.
    void toolFound_data()
    {
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<bool>("found");
        QTest::addColumn<QStringList>("asked");
        const QString primary = OnboardingRules::brewPrimary;
        const QString secondary = OnboardingRules::brewSecondary;
        QTest::newRow("primary only") << QStringList{primary} << true << QStringList{primary};
        QTest::newRow("secondary only") << QStringList{secondary} << true << QStringList{primary, secondary};
        // With both present, the primary answers and the secondary is never asked.
        QTest::newRow("both") << QStringList{primary, secondary} << true << QStringList{primary};
        QTest::newRow("neither") << QStringList{} << false << QStringList{primary, secondary};
    }

    void toolFound()
    {
        QFETCH(QStringList, present);
        QFETCH(bool, found);
        QFETCH(QStringList, asked);
        QStringList calls;
        // The probe records each path it is asked about, so the test checks the order and the
        // early stop as well as the result.
        const auto exists = [&](const QString &path) {
            calls << path;
            return present.contains(path);
        };
        QCOMPARE(OnboardingRules::toolFound(OnboardingRules::brewPrimary, OnboardingRules::brewSecondary, exists), found);
        QCOMPARE(calls, asked);
    }
};

// The class is declared with Q_OBJECT inside this .cpp, so the moc output included below is needed
// for its slots to be found.
VARNO_TEST_CLASS(TestOnboardingRules)
#include "tst_onboardingrules.moc"
