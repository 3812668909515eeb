/*
 * Checks the library's nine filters: each title and its way back to a filter, the order of the
 * lists the menus use, which records each filter shows, the counts the sidebar gives them, the
 * self-managed rule against the trust card, and search within a filter. Records come from JSON
 * through VarnoTest::makeRecord. Each test that needs a model makes a VarnoTest::TempHome, then an
 * AppModel, loads it with setApps and only then asks LibraryFilters. Expected members are compared
 * as ordered lists of bundle ids, so the order in which records are loaded is part of every
 * expectation.
 */
#include "TestRegistry.h"
#include "TestSupport.h"

#include "model/AppModel.h"
#include "model/AppTrustPresenter.h"
#include "model/UpdateState.h"
#include "records/VendorUpdaters.h"
#include "workshop/LibraryFilters.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

namespace {

// Shorthand for VarnoTest::makeRecord, so that each table row holds only the JSON of one record.
AppRecord record(const QByteArray &json)
{
    return VarnoTest::makeRecord(json);
}

// One record for each way into (or out of) a filter.
QList<AppRecord> library()
{
    // Ten records, in the order every expected list follows. "case.mismatch" spells its mechanism
    // "Cask", "ignored.risky" is high risk and outdated but in the "ignore" mode, and
    // "no.mechanism" has "latest" as its latest version; the tables below show where each of these
    // lands.
    return {
        record("{\"bundle_id\":\"cask.old\",\"app_name\":\"Old Cask\",\"current_version\":\"1.0\",\"latest_version\":\"1.2\",\"update_mechanism\":\"cask\"}"),
        record("{\"bundle_id\":\"cask.verified\",\"app_name\":\"Verified Cask\",\"current_version\":\"2.0\",\"latest_version\":\"2.0\",\"update_mechanism\":\"cask\",\"last_sha256\":\"ab\",\"last_team_id\":\"T1\"}"),
        record("{\"bundle_id\":\"cask.risky\",\"app_name\":\"Risky\",\"current_version\":\"3.0\",\"latest_version\":\"3.0\",\"update_mechanism\":\"cask\",\"risk_tier\":\"High\"}"),
        record("{\"bundle_id\":\"mas.unmeasured\",\"app_name\":\"Store\",\"current_version\":\"1.0\",\"update_mechanism\":\"mas\",\"version_check_status\":\"unmeasured\"}"),
        record("{\"bundle_id\":\"sparkle.old.urgent\",\"app_name\":\"Feed\",\"current_version\":\"1.0\",\"latest_version\":\"1.1\",\"update_mechanism\":\"sparkle\",\"risk_tier\":\"critical\"}"),
        record("{\"bundle_id\":\"case.mismatch\",\"app_name\":\"Upper\",\"current_version\":\"1.0\",\"latest_version\":\"1.0\",\"update_mechanism\":\"Cask\"}"),
        record("{\"bundle_id\":\"vendor.self\",\"app_name\":\"Vendor\",\"current_version\":\"5\",\"latest_version\":\"6\",\"update_mechanism\":\"vendor_self_update\"}"),
        record("{\"bundle_id\":\"mode.self\",\"app_name\":\"Mode Self\",\"current_version\":\"1\",\"update_mode\":\"self\"}"),
        record("{\"bundle_id\":\"ignored.risky\",\"app_name\":\"Ignored\",\"current_version\":\"1.0\",\"latest_version\":\"2.0\",\"update_mechanism\":\"cask\",\"risk_tier\":\"high\",\"update_mode\":\"ignore\"}"),
        record("{\"bundle_id\":\"no.mechanism\",\"app_name\":\"Loose\",\"current_version\":\"1.0\",\"latest_version\":\"latest\"}"),
    };
}

// Keeps the records' order, so a comparison also checks the order a filter returns.
QStringList ids(const QList<AppRecord> &records)
{
    QStringList list;
    for (const AppRecord &r : records)
        list.append(r.bundle_id);
    return list;
}

} // namespace

// The nine filters: their titles, the lists the menus walk, which records
// each shows and the counts the sidebar gives them.
class TestLibraryFilters : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each filter's title, in the order of the enum's cases.
    void titles_data()
    {
        QTest::addColumn<AppFilter>("filter");
        QTest::addColumn<QString>("title");
        QTest::newRow("all") << AppFilter::all << QStringLiteral("All Apps");
        QTest::newRow("outdated") << AppFilter::outdated << QStringLiteral("Outdated");
        QTest::newRow("atRisk") << AppFilter::atRisk << QStringLiteral("At Risk");
        QTest::newRow("verified") << AppFilter::verified << QStringLiteral("Verified");
        QTest::newRow("unmeasured") << AppFilter::unmeasured << QStringLiteral("Not checked");
        QTest::newRow("brew") << AppFilter::brew << QStringLiteral("Homebrew");
        QTest::newRow("mas") << AppFilter::mas << QStringLiteral("App Store");
        QTest::newRow("sparkle") << AppFilter::sparkle << QStringLiteral("Sparkle");
        QTest::newRow("selfManaged") << AppFilter::selfManaged << QStringLiteral("Self-managed");
    }

    // A title maps back to its filter. The hash of a filter with a seed equals the hash of its
    // title with the same seed, so a filter hashes as its title does.
    void titles()
    {
        QFETCH(AppFilter, filter);
        QFETCH(QString, title);
        QCOMPARE(AppFilters::title(filter), title);
        QCOMPARE(AppFilters::fromTitle(title), std::optional<AppFilter>(filter));
        QCOMPARE(qHash(filter, 7), qHash(title, 7));
    }

    // Only the exact title finds a filter: another case, the enum case's name, a leading blank or
    // an empty string each give nothing.
    void unknownTitlesGiveNothing_data()
    {
        QTest::addColumn<QString>("title");
        QTest::newRow("other case") << QStringLiteral("not checked");
        QTest::newRow("case name") << QStringLiteral("unmeasured");
        QTest::newRow("padded") << QStringLiteral(" Outdated");
        QTest::newRow("empty") << QString();
    }

    void unknownTitlesGiveNothing()
    {
        QFETCH(QString, title);
        QCOMPARE(AppFilters::fromTitle(title), std::nullopt);
    }

    // allCases holds all nine filters, from all to selfManaged. menuBuckets holds only the five
    // status filters, and puts unmeasured before verified, unlike the title table.
    void lists()
    {
        const QList<AppFilter> all = AppFilters::allCases();
        QCOMPARE(all.size(), 9);
        QCOMPARE(all.first(), AppFilter::all);
        QCOMPARE(all.last(), AppFilter::selfManaged);
        QCOMPARE(AppFilters::menuBuckets(),
                 (QList<AppFilter>{AppFilter::all, AppFilter::outdated, AppFilter::atRisk, AppFilter::unmeasured,
                                   AppFilter::verified}));
    }

    // For the status rows, count is the number of members and there is no total. For the mechanism
    // rows, total is the number of members and count is the outdated ones among them. Homebrew has
    // five members but a count of 1: "cask.old" goes from 1.0 to 1.2, while "ignored.risky" (1.0
    // to 2.0) is in the ignore mode and is not counted.
    void membershipAndCounts_data()
    {
        QTest::addColumn<AppFilter>("filter");
        QTest::addColumn<QStringList>("members");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("total"); // -1: no total

        QTest::newRow("all") << AppFilter::all << ids(library()) << 10 << -1;
        // "ignored.risky" is left out for its ignore mode, and "no.mechanism" is not outdated with
        // "latest" as its latest version.
        QTest::newRow("outdated") << AppFilter::outdated << QStringList{"cask.old", "sparkle.old.urgent", "vendor.self"}
                                  << 3 << -1;
        // "High" and "critical" both count as at risk. "ignored.risky", with "high", is left out
        // for its mode.
        QTest::newRow("at risk, outdated or not, never ignored")
            << AppFilter::atRisk << QStringList{"cask.risky", "sparkle.old.urgent"} << 2 << -1;
        QTest::newRow("verified") << AppFilter::verified << QStringList{"cask.verified"} << 1 << -1;
        QTest::newRow("not checked") << AppFilter::unmeasured << QStringList{"mas.unmeasured"} << 1 << -1;
        // "case.mismatch" is here through its mechanism "Cask", the same as "cask".
        QTest::newRow("homebrew, the mechanism in any case")
            << AppFilter::brew
            << QStringList{"cask.old", "cask.verified", "cask.risky", "case.mismatch", "ignored.risky"} << 1 << 5;
        QTest::newRow("app store") << AppFilter::mas << QStringList{"mas.unmeasured"} << 0 << 1;
        QTest::newRow("sparkle") << AppFilter::sparkle << QStringList{"sparkle.old.urgent"} << 1 << 1;
        // Count 1: "vendor.self" goes from 5 to 6, and "mode.self" has no latest version.
        QTest::newRow("self-managed") << AppFilter::selfManaged << QStringList{"vendor.self", "mode.self"} << 1 << 2;
    }

    // totalCount is std::nullopt for a status row and a number for a mechanism row.
    void membershipAndCounts()
    {
        QFETCH(AppFilter, filter);
        QFETCH(QStringList, members);
        QFETCH(int, count);
        QFETCH(int, total);
        VarnoTest::TempHome home;
        AppModel model;
        model.setApps(library());
        QCOMPARE(ids(LibraryFilters::apps(model, filter)), members);
        QCOMPARE(LibraryFilters::count(model, filter), qsizetype(count));
        QCOMPARE(LibraryFilters::totalCount(model, filter),
                 total < 0 ? std::optional<qsizetype>() : std::optional<qsizetype>(total));
    }

    // The mechanism rows take a mechanism's name in any case (as every other
    // view does), and only the name: a blank or a letter that lowers to more
    // than one character makes another mechanism. The self-managed row takes
    // the flags, the "self" mode exactly, and the two self-updating
    // mechanisms.
    void mechanismRowsTakeTheNameInAnyCase_data()
    {
        QTest::addColumn<AppFilter>("filter");
        QTest::addColumn<QStringList>("members");
        QTest::addColumn<int>("count");
        // "a" and "b" ("Cask") are in and "o" ("cask " with a blank) is out. Of the two, only "a"
        // is outdated, so the count is 1.
        QTest::newRow("homebrew") << AppFilter::brew << QStringList{"a", "b"} << 1;
        QTest::newRow("app store") << AppFilter::mas << QStringList{"h"} << 1;
        // "d" is in both this row and the self-managed row. Its count is 0 because it has no
        // versions.
        QTest::newRow("sparkle") << AppFilter::sparkle << QStringList{"d"} << 0;
        // "c" by SPARKLE_INTERNAL, "d" by self_managed true, "f" by vendor_self_update, "g" by the
        // "self" mode, and "k" by Vendor_Self_Update. "e" is out because self_managed false
        // outweighs vendor_self_update true. "l" is out because U+0130 lowers to two characters,
        // "m" for its trailing blank, and "n" because the mode must be "self" exactly. None has
        // versions, so the count is 0.
        QTest::newRow("self-managed") << AppFilter::selfManaged << QStringList{"c", "d", "f", "g", "k"} << 0;
    }

    void mechanismRowsTakeTheNameInAnyCase()
    {
        QFETCH(AppFilter, filter);
        QFETCH(QStringList, members);
        QFETCH(int, count);
        VarnoTest::TempHome home;
        AppModel model;
        model.setApps({
            record(R"({"bundle_id":"a","app_name":"A","update_mechanism":"cask","current_version":"1","latest_version":"2"})"),
            record(R"({"bundle_id":"b","app_name":"B","update_mechanism":"Cask","current_version":"1","latest_version":"1"})"),
            record(R"({"bundle_id":"c","app_name":"C","update_mechanism":"SPARKLE_INTERNAL"})"),
            record(R"({"bundle_id":"d","app_name":"D","update_mechanism":"sparkle","self_managed":true})"),
            record(R"({"bundle_id":"e","app_name":"E","self_managed":false,"vendor_self_update":true})"),
            record(R"({"bundle_id":"f","app_name":"F","vendor_self_update":true})"),
            record(R"({"bundle_id":"g","app_name":"G","update_mode":"self"})"),
            record(R"({"bundle_id":"h","app_name":"H","update_mechanism":"mas","current_version":"1","latest_version":"2"})"),
            record(R"({"bundle_id":"k","app_name":"K","update_mechanism":"Vendor_Self_Update"})"),
            record("{\"bundle_id\":\"l\",\"app_name\":\"L\",\"update_mechanism\":\"SPARKLE_\u0130NTERNAL\"}"),
            record(R"({"bundle_id":"m","app_name":"M","update_mechanism":"vendor_self_update "})"),
            record(R"({"bundle_id":"n","app_name":"N","update_mode":"Self"})"),
            record(R"({"bundle_id":"o","app_name":"O","update_mechanism":"cask "})"),
        });
        QCOMPARE(ids(LibraryFilters::apps(model, filter)), members);
        QCOMPARE(LibraryFilters::count(model, filter), qsizetype(count));
        // Here every member counts towards the total, so the total is the length of the member
        // list.
        QCOMPARE(LibraryFilters::totalCount(model, filter), std::optional<qsizetype>(members.size()));
    }

    // The sidebar's Self-managed row holds exactly the apps whose card says
    // they update themselves ("Self-updating via …" or "Self-updates via
    // Sparkle"), whatever the case of the mechanism and whichever flags the
    // record carries.
    void selfManagedRowAgreesWithTheCard_data()
    {
        // When present, self_managed decides over vendor_self_update, either way. A self-updating
        // mechanism or the "self" mode still counts when self_managed is false. A named vendor
        // updater counts only when the mechanism is missing or "unknown" in any case, and only
        // when the name is not blank.
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("selfManaged");
        QTest::newRow("vendor mechanism") << QByteArray(R"("update_mechanism":"vendor_self_update")") << true;
        QTest::newRow("vendor mechanism in capitals") << QByteArray(R"("update_mechanism":"VENDOR_SELF_UPDATE")") << true;
        QTest::newRow("sparkle_internal") << QByteArray(R"("update_mechanism":"sparkle_internal")") << true;
        QTest::newRow("Sparkle_Internal") << QByteArray(R"("update_mechanism":"Sparkle_Internal")") << true;
        QTest::newRow("a named updater, mechanism unknown")
            << QByteArray(R"("update_mechanism":"unknown","vendor_updater_name":"acme_updater")") << true;
        QTest::newRow("a named updater, mechanism Unknown")
            << QByteArray(R"("update_mechanism":"Unknown","vendor_updater_name":"acme_updater")") << true;
        QTest::newRow("a named updater, no mechanism") << QByteArray(R"("vendor_updater_name":"acme_updater")") << true;
        QTest::newRow("a named updater beside Homebrew")
            << QByteArray(R"("update_mechanism":"cask","vendor_updater_name":"acme_updater")") << false;
        QTest::newRow("a blank updater name, mechanism unknown")
            << QByteArray(R"("update_mechanism":"unknown","vendor_updater_name":"")") << false;
        QTest::newRow("self_managed false before vendor_self_update true")
            << QByteArray(R"("update_mechanism":"cask","self_managed":false,"vendor_self_update":true)") << false;
        QTest::newRow("self_managed true before vendor_self_update false")
            << QByteArray(R"("update_mechanism":"cask","self_managed":true,"vendor_self_update":false)") << true;
        QTest::newRow("self_managed false, vendor mechanism")
            << QByteArray(R"("update_mechanism":"vendor_self_update","self_managed":false)") << true;
        QTest::newRow("vendor_self_update false, sparkle_internal")
            << QByteArray(R"("update_mechanism":"sparkle_internal","vendor_self_update":false)") << true;
        QTest::newRow("mode self, self_managed false")
            << QByteArray(R"("update_mechanism":"mas","self_managed":false,"update_mode":"self")") << true;
        QTest::newRow("mode Self") << QByteArray(R"("update_mechanism":"mas","update_mode":"Self")") << false;
        QTest::newRow("sparkle, no flags") << QByteArray(R"("update_mechanism":"sparkle")") << false;
        QTest::newRow("nothing at all") << QByteArray() << false;
    }

    void selfManagedRowAgreesWithTheCard()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, selfManaged);
        // The fields of a row are spliced into a base object before its closing brace. An empty
        // row leaves just the base record.
        QByteArray text = R"({"bundle_id":"org.self.check","app_name":"Check","current_version":"1.0")";
        if (!json.isEmpty())
            text += "," + json;
        const AppRecord app = record(text + "}");
        // The card is made with a default UpdateState, std::nullopt as its third argument and the
        // shared vendor updaters. It reads as self-updating when its title starts with
        // "Self-updating via " or is exactly "Self-updates via Sparkle".
        const AppTrustPresentation card = AppTrustPresenter::make(app, UpdateState(), std::nullopt,
                                                                  VendorUpdaters::shared());
        const bool cardSaysSo = card.title.startsWith(QStringLiteral("Self-updating via "))
            || card.title == QStringLiteral("Self-updates via Sparkle");
        QVERIFY2(cardSaysSo == selfManaged, qPrintable(card.title));
        // The rule is checked twice: on the record alone through contains, and through a loaded
        // model's totalCount. Both must agree with the card.
        QCOMPARE(LibraryFilters::contains(AppFilter::selfManaged, app), selfManaged);
        VarnoTest::TempHome home;
        AppModel model;
        model.setApps({app});
        QCOMPARE(LibraryFilters::totalCount(model, AppFilter::selfManaged),
                 std::optional<qsizetype>(selfManaged ? 1 : 0));
    }

    // Search trims the text, ignores case, matches the name or the bundle id, and looks only
    // within the filter. "  cASK " finds "Old Cask" and "Verified Cask" by name and "cask.risky"
    // by id, but not "case.mismatch" or "ignored.risky", which have cask only as their mechanism.
    // A blank text, here a space and a newline, keeps the filter's whole list.
    void search_data()
    {
        QTest::addColumn<AppFilter>("filter");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("members");
        QTest::newRow("blank keeps all") << AppFilter::outdated << QStringLiteral(" \n")
                                         << QStringList{"cask.old", "sparkle.old.urgent", "vendor.self"};
        QTest::newRow("name, any case, trimmed")
            << AppFilter::all << QStringLiteral("  cASK ") << QStringList{"cask.old", "cask.verified", "cask.risky"};
        QTest::newRow("bundle id") << AppFilter::all << QStringLiteral("urgent") << QStringList{"sparkle.old.urgent"};
        // "feed" matches the name of the Sparkle app, which is outside the Homebrew filter, so
        // nothing is found.
        QTest::newRow("within the filter") << AppFilter::brew << QStringLiteral("feed") << QStringList{};
    }

    void search()
    {
        QFETCH(AppFilter, filter);
        QFETCH(QString, text);
        QFETCH(QStringList, members);
        VarnoTest::TempHome home;
        AppModel model;
        model.setApps(library());
        QCOMPARE(ids(LibraryFilters::filteredApps(model, filter, text)), members);
    }
};

VARNO_TEST_CLASS(TestLibraryFilters)

#include "tst_filters.moc"
