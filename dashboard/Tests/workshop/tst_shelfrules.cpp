/*
 * Checks the shelf's decision rules as pure functions. It covers which records each AppFilter
 * keeps, how search text narrows that, which single ShelfState is picked from the shelf's inputs,
 * the texts and artwork for each state, and the grid's column count and width. Records are parsed
 * from JSON by makeRecord. filteredIndices returns positions into the list, and ids turns those
 * back into bundle ids, so expectations read as ids in library order. Membership also checks the
 * outdated and unmeasured filters against AppModel's own lists.
 */
#include "TestRegistry.h"
#include "TestSupport.h"

#include "ModelFixture.h"

#include "workshop/LibraryFilters.h"
#include "workshop/ShelfRules.h"

#include <QTest>

using ShelfRules::ShelfState;

namespace {

// Ten records, each aimed at one rule: user_ignored 1 against 0, a latest_version of "LaTeSt", an
// empty check status, an "OUTDATED" status against newer installed versions, risk with equal
// versions, risk under update_mode ignore, a self-updater, provenance fields, and "cask" in mixed
// case. Expected lists follow this order.
QList<AppRecord> shelfLibrary()
{
    return {
        makeRecord(
            R"({"bundle_id":"com.tinyco.Notes","app_name":"Quill Notes","current_version":"1.0","latest_version":"1.2","update_mechanism":"cask"})"),
        makeRecord(
            R"({"bundle_id":"org.ignored.one","app_name":"Ignored Newer","current_version":"1.0","latest_version":"2.0","update_mechanism":"cask","user_ignored":1})"),
        makeRecord(
            R"({"bundle_id":"org.ignored.zero","app_name":"Zero Ignored","current_version":"1.0","latest_version":"2.0","update_mechanism":"Cask","user_ignored":0})"),
        makeRecord(
            R"({"bundle_id":"org.latest","app_name":"Latest Word","current_version":"1.0","latest_version":"LaTeSt","update_mechanism":"mas"})"),
        makeRecord(
            R"({"bundle_id":"org.status.empty","app_name":"Empty Status","current_version":"1.0","latest_version":"2.0","version_check_status":"","update_mechanism":"sparkle"})"),
        makeRecord(
            R"({"bundle_id":"org.status.outdated","app_name":"Said Outdated","current_version":"2.0","latest_version":"1.0","version_check_status":"OUTDATED"})"),
        makeRecord(
            R"({"bundle_id":"org.risky.current","app_name":"Risky Current","current_version":"3.0","latest_version":"3.0","risk_tier":"Critical","update_mechanism":"sparkle"})"),
        makeRecord(
            R"({"bundle_id":"org.mode.ignore","app_name":"Mode Ignore","current_version":"1.0","latest_version":"2.0","update_mode":"ignore","risk_tier":"high"})"),
        makeRecord(
            R"({"bundle_id":"org.self","app_name":"Selfish","current_version":"5","update_mechanism":"sparkle_internal","version_check_status":"unmeasured"})"),
        makeRecord(
            R"({"bundle_id":"org.verified","app_name":"Proven","current_version":"2.0","latest_version":"2.0","update_mechanism":"cask","last_sha256":"ab","last_team_id":"T1"})"),
    };
}

// Turns positions into bundle ids. at() requires every position to be inside apps.
QStringList ids(const QList<AppRecord> &apps, const QList<qsizetype> &positions)
{
    QStringList list;
    for (const qsizetype position : positions)
        list.append(apps.at(position).bundle_id);
    return list;
}

} // namespace

// The shelf's rules: which records each filter keeps, what the search keeps,
// the one state the shelf shows, its texts and its grid's columns.
class TestShelfRules : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void membership_data()
    {
        QTest::addColumn<AppFilter>("filter");
        QTest::addColumn<QStringList>("members");
        // Notes is kept because 1.0 is below 1.2, and ignored.zero because user_ignored 0 excludes
        // nothing. status.empty falls back to comparing versions. status.outdated is kept on its
        // status word although 2.0 is newer than 1.0. The "LaTeSt" record is left out.
        QTest::newRow("outdated: ignored 1 no, ignored 0 yes, \"latest\" no, empty status by versions, status word")
            << AppFilter::outdated
            << QStringList{"com.tinyco.Notes", "org.ignored.zero", "org.status.empty", "org.status.outdated"};
        // Critical risk counts even with current equal to latest. mode.ignore has high risk but
        // its ignore mode keeps it out.
        QTest::newRow("at risk whether outdated or not, never when excluded")
            << AppFilter::atRisk << QStringList{"org.risky.current"};
        QTest::newRow("verified") << AppFilter::verified << QStringList{"org.verified"};
        QTest::newRow("not checked") << AppFilter::unmeasured << QStringList{"org.self"};
        // The "Cask" record is kept, and so is ignored.one: being ignored does not remove a record
        // from the Homebrew filter.
        QTest::newRow("homebrew: \"cask\" in any case")
            << AppFilter::brew << QStringList{"com.tinyco.Notes", "org.ignored.one", "org.ignored.zero", "org.verified"};
        QTest::newRow("app store") << AppFilter::mas << QStringList{"org.latest"};
        // sparkle_internal does not count as Sparkle, and status.outdated has no mechanism at all.
        QTest::newRow("sparkle, none without a mechanism")
            << AppFilter::sparkle << QStringList{"org.status.empty", "org.risky.current"};
        QTest::newRow("self-managed") << AppFilter::selfManaged << QStringList{"org.self"};
    }

    void membership()
    {
        QFETCH(AppFilter, filter);
        QFETCH(QStringList, members);
        const QList<AppRecord> apps = shelfLibrary();
        // An empty search leaves the filter's list as it is.
        QCOMPARE(ids(apps, LibraryFilters::filteredIndices(apps, filter, QString())), members);
        // The same rule as the model's own list where there is one.
        VarnoTest::TempHome home;
        AppModel model;
        // Exact list equality means the filter keeps both the same members and the same order as
        // the model.
        model.setApps(apps);
        if (filter == AppFilter::outdated)
            QCOMPARE(LibraryFilters::apps(model, filter), model.outdatedApps());
        if (filter == AppFilter::unmeasured)
            QCOMPARE(LibraryFilters::apps(model, filter), model.unmeasuredApps());
    }

    void search_data()
    {
        QTest::addColumn<AppFilter>("filter");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("members");
        // Search text is trimmed and matched without regard to case, so "  QUILL NOTES \n" finds
        // "Quill Notes".
        QTest::newRow("name in capitals, blanks and a line break around it")
            << AppFilter::all << QStringLiteral("  QUILL NOTES \n") << QStringList{"com.tinyco.Notes"};
        // Text made only of blanks counts as no search.
        QTest::newRow("only blanks keep the whole filtered list")
            << AppFilter::sparkle << QStringLiteral("   ") << QStringList{"org.status.empty", "org.risky.current"};
        QTest::newRow("part of the bundle id when the name lacks it")
            << AppFilter::all << QStringLiteral("tinyco") << QStringList{"com.tinyco.Notes"};
        // "o" is in every brew record's id ("com." or "org."), so all four stay.
        QTest::newRow("the search narrows the filter's own list")
            << AppFilter::brew << QStringLiteral("o")
            << QStringList{"com.tinyco.Notes", "org.ignored.one", "org.ignored.zero", "org.verified"};
        // "Selfish" would match by name, but that record is not in the Homebrew list the search
        // narrows.
        QTest::newRow("no match") << AppFilter::brew << QStringLiteral("selfish") << QStringList{};
    }

    void search()
    {
        QFETCH(AppFilter, filter);
        QFETCH(QString, text);
        QFETCH(QStringList, members);
        const QList<AppRecord> apps = shelfLibrary();
        QCOMPARE(ids(apps, LibraryFilters::filteredIndices(apps, filter, text)), members);
    }

    void stateChoice_data()
    {
        using L = LibraryState;
        QTest::addColumn<bool>("scanning");
        QTest::addColumn<bool>("appsEmpty");
        QTest::addColumn<bool>("error");
        QTest::addColumn<LibraryState>("library");
        QTest::addColumn<bool>("filteredEmpty");
        QTest::addColumn<bool>("searching");
        QTest::addColumn<bool>("details");
        QTest::addColumn<AppFilter>("filter");
        QTest::addColumn<ShelfState>("state");
        //                                     scan   empty  error  library   fEmpty search details
        QTest::newRow("scan over empty library, even with an error")
            << true << true << true << L::empty << true << false << false << AppFilter::all << ShelfState::placeholders;
        QTest::newRow("error") << false << true << true << L::empty << true << false << false << AppFilter::all
                               << ShelfState::error;
        QTest::newRow("no apps: a scan found none")
            << false << true << false << L::empty << true << false << false << AppFilter::all << ShelfState::noApps;
        QTest::newRow("first run: no scan on record") << false << true << false << L::notScanned << true << false
                                                      << true << AppFilter::brew << ShelfState::firstRun;
        QTest::newRow("empty library searched: first run") << false << true << false << L::notScanned << true << true
                                                           << false << AppFilter::all << ShelfState::firstRun;
        // The error flag is set here, yet a library with apps still reports the empty filter.
        QTest::newRow("filter empty") << false << false << true << L::listed << true << false << false
                                      << AppFilter::brew << ShelfState::filterEmpty;
        // An empty result under All Apps, with no search, reads as tidy rather than filterEmpty.
        QTest::newRow("all filter empty shows tidy")
            << false << false << false << L::listed << true << false << false << AppFilter::all << ShelfState::tidy;
        QTest::newRow("no match under All Apps") << false << false << false << L::listed << true << true << false
                                                 << AppFilter::all << ShelfState::searchEmpty;
        QTest::newRow("no match under Verified") << false << false << false << L::listed << true << true << false
                                                 << AppFilter::verified << ShelfState::searchEmpty;
        QTest::newRow("no match in the details layout") << false << false << false << L::listed << true << true << true
                                                        << AppFilter::brew << ShelfState::searchEmpty;
        QTest::newRow("no empty state during a scan over a library")
            << true << false << false << L::listed << true << false << false << AppFilter::mas << ShelfState::cardGrid;
        QTest::newRow("no no-match state during a scan over a library")
            << true << false << false << L::listed << true << true << false << AppFilter::all << ShelfState::cardGrid;
        QTest::newRow("details") << false << false << false << L::listed << false << false << true << AppFilter::all
                                 << ShelfState::detailsList;
        QTest::newRow("a search that matches")
            << false << false << false << L::listed << false << true << false << AppFilter::all << ShelfState::cardGrid;
        QTest::newRow("grid") << true << false << false << L::listed << false << false << false << AppFilter::all
                              << ShelfState::cardGrid;
    }

    void stateChoice()
    {
        QFETCH(bool, scanning);
        QFETCH(bool, appsEmpty);
        QFETCH(bool, error);
        QFETCH(LibraryState, library);
        QFETCH(bool, filteredEmpty);
        QFETCH(bool, searching);
        QFETCH(bool, details);
        QFETCH(AppFilter, filter);
        QFETCH(ShelfState, state);
        ShelfRules::Inputs in;
        in.isScanning = scanning;
        in.appsEmpty = appsEmpty;
        in.hasError = error;
        in.library = library;
        in.filteredEmpty = filteredEmpty;
        in.searching = searching;
        in.detailsMode = details;
        in.filter = filter;
        QCOMPARE(ShelfRules::state(in), state);
    }

    // An empty shelf says what happened to the library: a library no list
    // of which was read is not known to be empty (placeholders while the
    // first read is out, the engine that could not start, the list that
    // failed, after a scan or not), one without a scan on record was not
    // checked, and one a scan found empty says it found no apps, never that
    // the library is tidy. A scan over it
    // and an error keep their states.
    void anEmptyShelfSaysWhatHappenedToTheLibrary_data()
    {
        using L = LibraryState;
        QTest::addColumn<LibraryState>("library");
        QTest::addColumn<ShelfState>("state");
        QTest::newRow("nothing read yet") << L::unread << ShelfState::placeholders;
        QTest::newRow("the engine could not start") << L::engineUnavailable << ShelfState::engineUnavailable;
        QTest::newRow("the list failed, no scan ran") << L::listFailed << ShelfState::loadFailed;
        QTest::newRow("the list failed after a scan") << L::scanNotShown << ShelfState::scanNotShown;
        QTest::newRow("nothing listed, no scan on record") << L::notScanned << ShelfState::firstRun;
        QTest::newRow("a scan found no app") << L::empty << ShelfState::noApps;
    }

    // Inputs not set here keep their defaults. An error then outranks every library state, and a
    // scan outranks the error.
    void anEmptyShelfSaysWhatHappenedToTheLibrary()
    {
        QFETCH(LibraryState, library);
        QFETCH(ShelfState, state);
        ShelfRules::Inputs in;
        in.appsEmpty = true;
        in.library = library;
        QCOMPARE(ShelfRules::state(in), state);
        in.hasError = true;
        QCOMPARE(ShelfRules::state(in), ShelfState::error);
        in.isScanning = true;
        QCOMPARE(ShelfRules::state(in), ShelfState::placeholders);
    }

    void stateTexts_data()
    {
        QTest::addColumn<ShelfState>("state");
        QTest::addColumn<AppFilter>("filter");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("subtitle");
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("artwork");
        // Library-wide states use artwork size 120 and filter or search states use 112; stateTexts
        // ties the variant to that size.
        QTest::newRow("tidy") << ShelfState::tidy << AppFilter::all << "Nothing to fix."
                              << "Brusk has checked the whole library."
                              << "" << 120;
        QTest::newRow("no apps") << ShelfState::noApps << AppFilter::all << "No apps found."
                                 << "The last scan found no apps to look after. Scan again once you've installed some."
                                 << "" << 120;
        QTest::newRow("load failed") << ShelfState::loadFailed << AppFilter::all << "Library didn't load."
                                     << "The engine couldn't list the apps. Retry reload — open Diagnostics if it keeps happening."
                                     << "Reload library" << 120;
        QTest::newRow("a scan ran, its list failed")
            << ShelfState::scanNotShown << AppFilter::all << "Library didn't load."
            << "A scan ran, but Brusk couldn't show the apps. Retry reload — open Diagnostics if it keeps happening."
            << "Reload library" << 120;
        QTest::newRow("the engine could not start")
            << ShelfState::engineUnavailable << AppFilter::all << "Library didn't load."
            << "The engine couldn't start, so reloading won't help. Open Diagnostics to see why and repair the engine."
            << "Open Diagnostics" << 120;
        QTest::newRow("first run") << ShelfState::firstRun << AppFilter::all << "Let's take a look."
                                   << "Brusk hasn't scanned your library yet."
                                   << "Scan now" << 120;
        QTest::newRow("error without text") << ShelfState::error << AppFilter::all << "Something's not right."
                                            << "Brusk couldn't read the library."
                                            << "Try again" << 120;
        // Said of the search alone, whatever the filter.
        QTest::newRow("no match under All Apps")
            << ShelfState::searchEmpty << AppFilter::all << "No apps match the search."
            << ""
            << "" << 112;
        QTest::newRow("no match under Verified")
            << ShelfState::searchEmpty << AppFilter::verified << "No apps match the search."
            << ""
            << "" << 112;
        QTest::newRow("outdated") << ShelfState::filterEmpty << AppFilter::outdated << "Nothing pending here."
                                  << "Brusk does not currently see any app updates waiting in this view."
                                  << "" << 112;
        QTest::newRow("at risk")
            << ShelfState::filterEmpty << AppFilter::atRisk << "No urgent app security updates right now."
            << "This view will surface urgent app security updates when VARNO has enough evidence to flag them."
            << "" << 112;
        QTest::newRow("verified")
            << ShelfState::filterEmpty << AppFilter::verified << "No verified apps yet."
            << "Verified means VARNO has local provenance evidence for the app's update path (checksum and Team ID) and an independent version check completed."
            << "" << 112;
        QTest::newRow("not checked")
            << ShelfState::filterEmpty << AppFilter::unmeasured << "Everything Brusk can sense has a version check."
            << "Not checked means VARNO classified the app but has not independently confirmed its latest version (common for App Store without the mas CLI, or vendor self-updaters without a version probe). This is honest ignorance — not a green bill of health."
            << "" << 112;
        QTest::newRow("homebrew") << ShelfState::filterEmpty << AppFilter::brew << "No Homebrew apps found."
                                  << "VARNO will show Homebrew-managed apps here when it sees them in the library."
                                  << "" << 112;
        QTest::newRow("app store") << ShelfState::filterEmpty << AppFilter::mas << "No App Store apps found."
                                   << "VARNO will show App Store-managed apps here when it sees them in the library."
                                   << "" << 112;
        QTest::newRow("sparkle") << ShelfState::filterEmpty << AppFilter::sparkle << "No Sparkle apps found."
                                 << "VARNO will show Sparkle-managed apps here when it sees them in the library."
                                 << "" << 112;
        QTest::newRow("self-managed")
            << ShelfState::filterEmpty << AppFilter::selfManaged << "No self-managed apps found."
            << "Apps like Chrome, Microsoft Office, or Slack that update through their own vendor mechanism will show up here once Brusk spots them."
            << "" << 112;
    }

    void stateTexts()
    {
        QFETCH(ShelfState, state);
        QFETCH(AppFilter, filter);
        QFETCH(QString, title);
        QFETCH(QString, subtitle);
        QFETCH(QString, button);
        QFETCH(int, artwork);
        // nullopt means no error text, so the error state falls back to its generic subtitle.
        const ShelfRules::StateBlock block = ShelfRules::stateBlock(state, filter, std::nullopt);
        QCOMPARE(block.title, title);
        QCOMPARE(block.subtitle, subtitle);
        QCOMPARE(block.button, button);
        QCOMPARE(block.artworkSize, artwork);
        QCOMPARE(block.variant, artwork == 112 ? BruskVariant::sentry : BruskVariant::main);
    }

    void errorStateShowsTheErrorVerbatim()
    {
        const QString error = QStringLiteral("<b>engine</b> exited 2");
        // The error string comes back as the subtitle unchanged, tags included, whatever the
        // filter.
        QCOMPARE(ShelfRules::stateBlock(ShelfState::error, AppFilter::brew, error).subtitle, error);
    }

    void gridColumns_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("columns");
        // Widths are built as 32 plus 240 per card plus 10 between cards. 272 fits one card, 522
        // fits two, and 771 is one short of the 772 three need. Any smaller width, even a negative
        // one, still gives one column.
        QTest::newRow("narrower than one card") << 100 << 1;
        QTest::newRow("one card exactly") << 272 << 1;
        QTest::newRow("two cards exactly") << 32 + 240 + 10 + 240 << 2;
        QTest::newRow("less than a third") << 32 + 3 * 240 + 2 * 10 - 1 << 2;
        QTest::newRow("three") << 32 + 3 * 240 + 2 * 10 << 3;
        QTest::newRow("negative width") << -50 << 1;
    }

    void gridColumns()
    {
        QFETCH(int, width);
        QFETCH(int, columns);
        QCOMPARE(ShelfRules::gridColumns(width), columns);
        // The column width is checked only where the width is positive and there are several
        // columns.
        if (width > 0 && columns > 1)
            QVERIFY(ShelfRules::columnWidth(width, columns) >= ShelfRules::kMinimumCardWidth);
    }

    void widerColumnsBeforeAnotherColumn()
    {
        // Widening by less than another column widens the two columns.
        const int two = 32 + 240 + 10 + 240;
        // Two cards exactly: 522 - 32 - 10 leaves 480, which gives 240 per column.
        QCOMPARE(ShelfRules::columnWidth(two, 2), 240);
        QCOMPARE(ShelfRules::gridColumns(two + 200), 2);
        // 722 is below the 772 a third card needs, so it stays at two columns: (722 - 32 - 10) / 2
        // = 340.
        QCOMPARE(ShelfRules::columnWidth(two + 200, 2), 340);
    }
};

// Registers the class with the test registry; the moc include is needed for the Q_OBJECT class
// declared here.
VARNO_TEST_CLASS(TestShelfRules)
#include "tst_shelfrules.moc"
