/*
 * Table-driven Qt Test cases for the ProvenanceRules functions that turn app, provenance and
 * backup records into what the drawer and the restore sheet show: formatted dates, the update
 * slot, reinstall and uninstall gates, confirmation texts, state rows, history badges, backup
 * reasons and restore states. Most cases pair a `_data` slot that fills a table with a slot that
 * fetches each row and compares. Fixtures are built from JSON through `app()` and `backup()`,
 * which stop the whole run if a fixture fails to decode. `initTestCase` and `cleanupTestCase` pin
 * the process time zone to UTC for the run, so timestamps converted to a local day give known
 * results. A fixed English locale keeps month names predictable.
 */
#include "TestRegistry.h"
#include "TestSupport.h"

#include "provenance/ProvenanceRules.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <ctime>

using namespace ProvenanceRules;

// QTest::addColumn and QFETCH need these enum types known to the meta-type system, so these
// declarations are needed for their columns.
Q_DECLARE_METATYPE(UpdateSlot)
Q_DECLARE_METATYPE(HistoryBadge::Kind)
Q_DECLARE_METATYPE(RestoreContent)
Q_DECLARE_METATYPE(RestoreFooterButton)

namespace {

// Decodes an inline JSON object into an AppRecord. A fixture that fails to decode stops the run
// through qFatal rather than letting a row compare against a record that was never built.
AppRecord app(const char *json)
{
    const auto record = AppRecord::fromJson(QJsonDocument::fromJson(QByteArray(json)).object());
    if (!record)
        qFatal("test record does not decode: %s", json);
    return *record;
}

// Like `app()`, but BackupRecord::decode takes the raw bytes itself, so the JSON is not parsed
// here first.
BackupRecord backup(const char *json)
{
    const auto record = BackupRecord::decode(QByteArray(json));
    if (!record)
        qFatal("test backup does not decode: %s", json);
    return *record;
}

// A fixed locale makes the expected month abbreviations, such as "Mar 4, 2025", independent of the
// machine running the tests.
const QLocale english(QLocale::English, QLocale::UnitedStates);

// Local time is UTC while these tests run, so that days are known.
struct UtcScope {
    // The member initializer runs before the constructor body, so this captures TZ as it was
    // before it is overwritten. qgetenv returns a null array when the variable is unset, which the
    // destructor relies on.
    QByteArray saved = qgetenv("TZ");
    UtcScope()
    {
        qputenv("TZ", "UTC");
        // tzset makes the C library re-read TZ. Without it the new value would not affect
        // local-time conversions already set up in this process.
        tzset();
    }
    ~UtcScope()
    {
        // A null saved value means TZ was unset before, so it is removed again rather than set to
        // an empty string, which would mean a different zone.
        if (saved.isNull())
            qunsetenv("TZ");
        else
            qputenv("TZ", saved);
        tzset();
    }
};

} // namespace

// The drawer's and the restore sheet's rules, as tables.
class TestProvenanceRules : public QObject {
    Q_OBJECT

    std::unique_ptr<UtcScope> m_utc;

private Q_SLOTS:
    // Held from the first test to the last, so every slot below runs with local time equal to UTC.
    // Resetting it runs the destructor, which restores the caller's TZ.
    void initTestCase() { m_utc = std::make_unique<UtcScope>(); }
    void cleanupTestCase() { m_utc.reset(); }

    // historyDate only rewrites full internet date-times that carry seconds and a zone, turning
    // them into the local day. Anything else it cannot parse is returned exactly as given.
    void historyDates_data()
    {
        QTest::addColumn<QString>("timestamp");
        QTest::addColumn<QString>("shown");
        QTest::newRow("internet date-time") << "2025-03-04T10:20:00Z"
                                            << "Mar 4, 2025";
        // 23:30 at -05:00 is 04:30 UTC the next day, so with local time in UTC the shown day moves
        // from the 4th to the 5th.
        QTest::newRow("zone moves the day") << "2025-03-04T23:30:00-05:00"
                                            << "Mar 5, 2025";
        // The offset may be written without a colon. 23:30 at +01:00 is 22:30 UTC, so the day
        // stays the 4th.
        QTest::newRow("zone without colon") << "2025-03-04T23:30:00+0100"
                                            << "Mar 4, 2025";
        QTest::newRow("fractional seconds") << "2025-03-04T10:20:00.123Z"
                                            << "Mar 4, 2025";
        QTest::newRow("fractional seconds, zone without colon") << "2025-03-04T23:30:00.5-0500"
                                                                << "Mar 5, 2025";
        // These rows fix the rule that a missing zone, missing seconds, a compact form, an
        // impossible calendar date or an impossible offset is not guessed at. The input string is
        // shown unchanged.
        QTest::newRow("no zone unchanged") << "2025-03-04T10:20:00"
                                           << "2025-03-04T10:20:00";
        QTest::newRow("no seconds unchanged") << "2025-03-04T10:20Z"
                                              << "2025-03-04T10:20Z";
        QTest::newRow("compact form unchanged") << "20250304-102000"
                                                << "20250304-102000";
        QTest::newRow("impossible date unchanged") << "2025-02-30T10:20:00Z"
                                                   << "2025-02-30T10:20:00Z";
        QTest::newRow("impossible zone unchanged") << "2025-03-04T10:20:00+25:00"
                                                   << "2025-03-04T10:20:00+25:00";
        QTest::newRow("free text") << "last Tuesday"
                                   << "last Tuesday";
        QTest::newRow("empty") << ""
                               << "";
    }

    void historyDates()
    {
        QFETCH(QString, timestamp);
        QFETCH(QString, shown);
        QCOMPARE(historyDate(timestamp, english), shown);
    }

    // backupDate also accepts the compact yyyyMMdd-HHmmss form that history dates leave unchanged,
    // as well as the same internet date-times.
    void backupDates_data()
    {
        QTest::addColumn<QString>("timestamp");
        QTest::addColumn<QString>("shown");
        QTest::newRow("compact form") << "20261120-084107"
                                      << "Nov 20, 2026";
        QTest::newRow("internet date-time") << "2025-03-04T10:20:00Z"
                                            << "Mar 4, 2025";
        QTest::newRow("fractional seconds") << "2025-03-04T10:20:00.5Z"
                                            << "Mar 4, 2025";
        QTest::newRow("zone without colon") << "2025-03-04T23:30:00-0500"
                                            << "Mar 5, 2025";
        // The compact form is checked for a real time and an exact eight-digit date. An hour of 25
        // or a seven-digit date falls back to the raw string.
        QTest::newRow("compact impossible time unchanged") << "20261120-250000"
                                                           << "20261120-250000";
        QTest::newRow("compact too short unchanged") << "2026112-084107"
                                                     << "2026112-084107";
        QTest::newRow("free text") << "yesterday"
                                   << "yesterday";
    }

    void backupDates()
    {
        QFETCH(QString, timestamp);
        QFETCH(QString, shown);
        QCOMPARE(backupDate(timestamp, english), shown);
    }

    // The month name follows the locale.
    void datesFollowTheLocale()
    {
        // The expected value is built with the same format pattern in German, rather than written
        // out, so the test checks that the locale is followed without depending on one exact month
        // abbreviation.
        const QLocale german(QLocale::German, QLocale::Germany);
        const QString shown = historyDate(QStringLiteral("2025-10-04T10:20:00Z"), german);
        QCOMPARE(shown, german.toString(QDate(2025, 10, 4), QStringLiteral("MMM d, yyyy")));
        QVERIFY(shown != QStringLiteral("Oct 4, 2025"));
        // Both date functions must produce the same text for the same day, whether the source is
        // the compact backup form or an internet date-time.
        QCOMPARE(backupDate(QStringLiteral("20251004-102000"), german), shown);
    }

    // Each row pairs an app record with the slot the drawer should offer. An explicit self_managed
    // field decides the case: true gives checkInApp even when outdated, and false gives a normal
    // update even with vendor_self_update set.
    void updateSlots_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<UpdateSlot>("slot");
        QTest::newRow("outdated cask") << QByteArray(
            R"({"bundle_id":"a","app_name":"A","current_version":"1","latest_version":"2","update_mechanism":"cask"})")
                                       << UpdateSlot::update;
        QTest::newRow("current cask") << QByteArray(
            R"({"bundle_id":"a","app_name":"A","current_version":"2","latest_version":"2","update_mechanism":"cask"})")
                                      << UpdateSlot::none;
        QTest::newRow("self managed, outdated: never Update") << QByteArray(
            R"({"bundle_id":"a","app_name":"A","current_version":"1","latest_version":"2","self_managed":true,"can_trigger_self_update":true})")
                                                              << UpdateSlot::checkInApp;
        QTest::newRow("self_managed false decides over vendor_self_update") << QByteArray(
            R"({"bundle_id":"a","app_name":"A","current_version":"1","latest_version":"2","self_managed":false,"vendor_self_update":true,"can_trigger_self_update":true,"update_mode":"auto"})")
                                                                            << UpdateSlot::update;
        // With self_managed false but update_mode "self", the slot is still checkInApp, so the
        // mode is consulted as well as the flag.
        QTest::newRow("mode self") << QByteArray(
            R"({"bundle_id":"a","app_name":"A","self_managed":false,"can_trigger_self_update":true,"update_mode":"self"})")
                                   << UpdateSlot::checkInApp;
        // A vendor_self_update mechanism alone, with no self_managed field, is enough for
        // checkInApp when the app can trigger its own update.
        QTest::newRow("vendor mechanism, no flags") << QByteArray(
            R"({"bundle_id":"a","app_name":"A","update_mechanism":"vendor_self_update","can_trigger_self_update":true})")
                                                    << UpdateSlot::checkInApp;
        // A self-managed app that cannot trigger, or whose trigger flag is missing, gets no slot
        // at all, not checkInApp.
        QTest::newRow("cannot trigger") << QByteArray(
            R"({"bundle_id":"a","app_name":"A","self_managed":true,"can_trigger_self_update":false})")
                                        << UpdateSlot::none;
        QTest::newRow("trigger flag absent")
            << QByteArray(R"({"bundle_id":"a","app_name":"A","self_managed":true})") << UpdateSlot::none;
    }

    void updateSlots()
    {
        QFETCH(QByteArray, json);
        QFETCH(UpdateSlot, slot);
        QCOMPARE(updateSlot(app(json.constData())), slot);
    }

    // Reinstall needs the cask mechanism and a non-empty cask token. Uninstall needs a non-empty
    // install path outside protected locations and a bundle id without a protected prefix. Both
    // are refused while busy.
    void lifecycleGates_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("busy");
        QTest::addColumn<bool>("reinstall");
        QTest::addColumn<bool>("uninstall");
        QTest::newRow("cask with token") << QByteArray(
            R"({"bundle_id":"org.a","app_name":"A","update_mechanism":"cask","cask_token":"a","install_path":"/Applications/A.app"})")
                                         << false << true << true;
        // Busy overrides every other condition: the same record that allows both actions in the
        // row above allows neither here.
        QTest::newRow("busy") << QByteArray(
            R"({"bundle_id":"org.a","app_name":"A","update_mechanism":"cask","cask_token":"a","install_path":"/Applications/A.app"})")
                              << true << false << false;
        QTest::newRow("cask without token") << QByteArray(
            R"({"bundle_id":"org.a","app_name":"A","update_mechanism":"cask","install_path":"/Applications/A.app"})")
                                            << false << false << true;
        // This record has an empty token and no install_path at all, so both gates are closed.
        QTest::newRow("cask with empty token")
            << QByteArray(R"({"bundle_id":"org.a","app_name":"A","update_mechanism":"cask","cask_token":""})") << false
            << false << false;
        QTest::newRow("not cask") << QByteArray(
            R"({"bundle_id":"org.a","app_name":"A","update_mechanism":"mas","cask_token":"a","install_path":"/Applications/A.app"})")
                                  << false << false << true;
        QTest::newRow("empty install path")
            << QByteArray(R"({"bundle_id":"org.a","app_name":"A","install_path":""})") << false << false << false;
        QTest::newRow("apple bundle") << QByteArray(
            R"({"bundle_id":"com.apple.Safari","app_name":"S","install_path":"/Applications/Safari.app"})")
                                      << false << false << false;
        QTest::newRow("system bundle") << QByteArray(
            R"({"bundle_id":"com.system.x","app_name":"S","install_path":"/Applications/X.app"})")
                                       << false << false << false;
        // The bundle-id prefix test is case-sensitive: an upper-case variant of the protected
        // prefix is allowed to uninstall.
        QTest::newRow("apple prefix is case-sensitive")
            << QByteArray(R"({"bundle_id":"COM.apple.x","app_name":"S","install_path":"/Applications/X.app"})") << false
            << false << true;
        // Row names record why each path is refused. /usr/libexec and /Systemwide are expected to
        // be blocked, which matches a plain string-prefix test against /usr/lib and /System rather
        // than a path-component test.
        QTest::newRow("/usr/libexec is under /usr/lib")
            << QByteArray(R"({"bundle_id":"org.a","app_name":"A","install_path":"/usr/libexec/a"})") << false << false
            << false;
        QTest::newRow("/Systemwide is under /System")
            << QByteArray(R"({"bundle_id":"org.a","app_name":"A","install_path":"/Systemwide/A.app"})") << false
            << false << false;
        QTest::newRow("/usr/sbin") << QByteArray(R"({"bundle_id":"org.a","app_name":"A","install_path":"/usr/sbin/a"})")
                                   << false << false << false;
        // /usr/local shares the /usr prefix yet is allowed, so the protected list holds specific
        // subtrees, not /usr as a whole.
        QTest::newRow("/usr/local is fine")
            << QByteArray(R"({"bundle_id":"org.a","app_name":"A","install_path":"/usr/local/a"})") << false << false
            << true;
    }

    void lifecycleGates()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, busy);
        QFETCH(bool, reinstall);
        QFETCH(bool, uninstall);
        const AppRecord record = app(json.constData());
        QCOMPARE(canReinstall(record, busy), reinstall);
        QCOMPARE(canUninstall(record, busy), uninstall);
    }

    // Confirmation texts depend on the action and on whether the record is a cask. With no action,
    // the title and message are empty strings.
    void confirmations()
    {
        const AppRecord cask = app(
            R"({"bundle_id":"org.a","app_name":"Alpha","update_mechanism":"cask","cask_token":"alpha-app"})");
        const AppRecord plain = app(R"({"bundle_id":"org.b","app_name":"Beta","update_mechanism":"sparkle"})");
        QCOMPARE(confirmationTitle(AppLifecycleAction::uninstall, cask), QStringLiteral("Uninstall Alpha?"));
        QCOMPARE(confirmationTitle(AppLifecycleAction::reinstall, cask), QStringLiteral("Re-install Alpha?"));
        QCOMPARE(confirmationTitle(std::nullopt, cask), QString());
        QCOMPARE(confirmationMessage(std::nullopt, cask), QString());
        QCOMPARE(confirmationMessage(AppLifecycleAction::uninstall, cask),
                 QStringLiteral(
                     "This will run \u201cbrew uninstall --cask\u201d for this app. Homebrew will remove the app and its Caskroom metadata."));
        QCOMPARE(confirmationMessage(AppLifecycleAction::uninstall, plain),
                 QStringLiteral(
                     "This will move the app bundle to Trash. If a PKG receipt is present, tracked preferences, caches, and launch agents will also be moved to Trash; otherwise only the bundle is removed."));
        // Reinstall messages name the cask token when one exists. The plain record has no token,
        // so its app name "Beta" is used in the command instead.
        QCOMPARE(confirmationMessage(AppLifecycleAction::reinstall, cask),
                 QStringLiteral(
                     "This will run \u201cbrew reinstall --cask alpha-app\u201d and may overwrite app settings."));
        QCOMPARE(confirmationMessage(AppLifecycleAction::reinstall, plain),
                 QStringLiteral("This will run \u201cbrew reinstall --cask Beta\u201d and may overwrite app settings."));
        QCOMPARE(confirmButtonText(AppLifecycleAction::uninstall), QStringLiteral("Uninstall"));
        QCOMPARE(confirmButtonText(AppLifecycleAction::reinstall), QStringLiteral("Re-install"));
        // actionIdentity gives stable lower-case identifiers, separate from the button captions
        // that are shown.
        QCOMPARE(actionIdentity(AppLifecycleAction::reinstall), QStringLiteral("reinstall"));
        QCOMPARE(actionIdentity(AppLifecycleAction::uninstall), QStringLiteral("uninstall"));
    }

    void stateRows_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<qint64>("count");
        QTest::addColumn<bool>("seal");
        QTest::addColumn<bool>("path");
        QTest::addColumn<QStringList>("rows"); // "key=value@colour"
        // With nothing recorded, the four base rows still appear, with "—" for unknown versions
        // and "Automatic" as the default mode. Optional rows only appear when their data or
        // verdict exists.
        QTest::newRow("nothing recorded")
            << QByteArray(R"({"bundle_id":"a","app_name":"A"})") << qint64(0) << false << false
            << QStringList{"version=—@0", "latest=—@2", "mechanism=TRIG@0", "mode=Automatic@0"};
        // Outdated versions change the latest row's colour value from 2 to 3. One endpoint uses
        // the singular "endpoint". An empty last_updated still yields an updated row with an empty
        // value. A short digest still gets "..." appended.
        QTest::newRow("outdated, one endpoint, evidence") << QByteArray(
            R"({"bundle_id":"a","app_name":"A","current_version":"1","latest_version":"2","update_mode":"notify","last_updated":"","last_team_id":"TEAM1","last_cdn_domain":"cdn.example","last_sha256":"abc"})")
                                                          << qint64(1) << false << false
                                                          << QStringList{"version=1@0",
                                                                         "latest=2@3",
                                                                         "mechanism=TRIG@0",
                                                                         "mode=Notify only@0",
                                                                         "community=verified by 1 endpoint@2",
                                                                         "updated=@0",
                                                                         "teamID=TEAM1@4",
                                                                         "cdn=cdn.example@0",
                                                                         "sha256=abc...@4"};
        // A 20-character digest is cut to its first 16 characters plus "...". An empty team id
        // produces no teamID row, and no updated row appears without last_updated.
        QTest::newRow("two endpoints, long digest") << QByteArray(
            R"({"bundle_id":"a","app_name":"A","update_mechanism":"cask","last_sha256":"0123456789abcdef0123","last_team_id":""})")
                                                    << qint64(2) << true << false
                                                    << QStringList{"version=—@0",
                                                                   "latest=—@2",
                                                                   "mechanism=BREW@0",
                                                                   "mode=Automatic@0",
                                                                   "community=verified by 2 endpoints@2",
                                                                   "sha256=0123456789abcdef...@4"};
        // With no collaboration count but a verified path, the community row says local
        // verification only, with its own colour value.
        QTest::newRow("local verification only")
            << QByteArray(R"({"bundle_id":"a","app_name":"A","update_mechanism":"mas"})") << qint64(0) << false << true
            << QStringList{"version=—@0", "latest=—@2", "mechanism=MAS@0", "mode=Automatic@0",
                           "community=local verification only@1"};
        // last_updated is shown through the date rules, so the 07:55:19Z moment becomes "Nov 11,
        // 2026" under UTC.
        QTest::newRow("updated at a moment, shown as a day") << QByteArray(
            R"({"bundle_id":"a","app_name":"A","update_mechanism":"sparkle","last_updated":"2026-11-11T07:55:19Z"})")
                                                             << qint64(0) << false << false
                                                             << QStringList{"version=—@0", "latest=—@2",
                                                                            "mechanism=SPARK@0", "mode=Automatic@0",
                                                                            "updated=Nov 11, 2026@0"};
        // A trigger row, valued by trigger_kind, appears for a self-managed app that can trigger.
        // self_managed false hides it even when every other trigger field is set.
        QTest::newRow("trigger row") << QByteArray(
            R"({"bundle_id":"a","app_name":"A","self_managed":true,"can_trigger_self_update":true,"trigger_kind":"url_scheme"})")
                                     << qint64(0) << false << false
                                     << QStringList{"version=—@0", "latest=—@2", "mechanism=TRIG@0", "mode=Automatic@0",
                                                    "trigger=url_scheme@2"};
        QTest::newRow("self_managed false hides the trigger") << QByteArray(
            R"({"bundle_id":"a","app_name":"A","self_managed":false,"vendor_self_update":true,"can_trigger_self_update":true,"trigger_kind":"url_scheme"})")
                                                              << qint64(0) << false << false
                                                              << QStringList{"version=—@0", "latest=—@2",
                                                                             "mechanism=TRIG@0", "mode=Automatic@0"};
        // Without a trigger_kind there is no trigger row, though the vendor mechanism still
        // changes the mechanism label to SELF.
        QTest::newRow("no trigger kind") << QByteArray(
            R"({"bundle_id":"a","app_name":"A","update_mechanism":"vendor_self_update","can_trigger_self_update":true})")
                                         << qint64(0) << false << false
                                         << QStringList{"version=—@0", "latest=—@2", "mechanism=SELF@0",
                                                        "mode=Automatic@0"};
    }

    void stateRows()
    {
        QFETCH(QByteArray, json);
        QFETCH(qint64, count);
        QFETCH(bool, seal);
        QFETCH(bool, path);
        QFETCH(QStringList, rows);
        const AppRecord record = app(json.constData());
        // The presentation is filled by hand from the row's values, with only the mechanism label
        // taken from the presenter's static helper. This lets each row choose count, seal and path
        // independently of the record.
        AppTrustPresentation presentation;
        presentation.collaborationCount = count;
        presentation.showsSeal = seal;
        presentation.showsVerifiedPath = path;
        presentation.mechanismLabel = AppTrustPresenter::mechanismLabel(record.update_mechanism);
        QStringList shown;
        // This scope sets TZ to UTC for the loop below and restores the value it found when the
        // slot returns.
        const UtcScope utc;
        // Each row is flattened to "key=value@colour", with the colour as its integer value, so
        // order, text and colour are compared at once as one list.
        for (const StateRow &row : currentStateRows(record, presentation, english))
            shown.append(row.key + QLatin1Char('=') + row.value + QLatin1Char('@') + QString::number(int(row.color)));
        QCOMPARE(shown, rows);
    }

    // A history entry gets a badge only when it has a checksum. A positive count wins over a seal,
    // and a seal wins over a verified path. Only count badges carry display text and spoken text.
    void historyBadges_data()
    {
        QTest::addColumn<bool>("sha");
        QTest::addColumn<qint64>("count");
        QTest::addColumn<bool>("seal");
        QTest::addColumn<bool>("path");
        QTest::addColumn<HistoryBadge::Kind>("kind");
        QTest::addColumn<QString>("text");
        // What a screen reader says for the figure: what it counts.
        QTest::addColumn<QString>("spoken");
        // The count badge shows "2x" visually. The spoken text states what is counted, with
        // singular and plural forms.
        QTest::newRow("count with checksum") << true << qint64(2) << true << true << HistoryBadge::Kind::count << "2x"
                                             << "verified by 2 endpoints";
        QTest::newRow("one endpoint") << true << qint64(1) << false << false << HistoryBadge::Kind::count << "1x"
                                      << "verified by 1 endpoint";
        // Without a checksum, no badge is shown, even with a count and a seal in the presentation.
        QTest::newRow("count without checksum") << false << qint64(2) << true << false << HistoryBadge::Kind::none << ""
                                                << "";
        QTest::newRow("seal with checksum") << true << qint64(0) << true << true << HistoryBadge::Kind::seal << ""
                                            << "";
        // A verified path without a seal gets its own badge kind, not the seal.
        QTest::newRow("verified path is not a seal")
            << true << qint64(0) << false << true << HistoryBadge::Kind::verifiedPath << ""
            << "";
        QTest::newRow("no verdict") << true << qint64(0) << false << false << HistoryBadge::Kind::none << ""
                                    << "";
        QTest::newRow("seal without checksum") << false << qint64(0) << true << false << HistoryBadge::Kind::none << ""
                                               << "";
    }

    void historyBadges()
    {
        QFETCH(bool, sha);
        QFETCH(qint64, count);
        QFETCH(bool, seal);
        QFETCH(bool, path);
        QFETCH(HistoryBadge::Kind, kind);
        QFETCH(QString, text);
        QFETCH(QString, spoken);
        // Only bundle_id, and sha256 when the row asks for a checksum, are set, so the checksum is
        // the one record field that varies.
        ProvenanceRecord record;
        record.bundle_id = QStringLiteral("a");
        if (sha)
            record.sha256 = QStringLiteral("ff");
        AppTrustPresentation presentation;
        presentation.collaborationCount = count;
        presentation.showsSeal = seal;
        presentation.showsVerifiedPath = path;
        const HistoryBadge badge = historyBadge(record, presentation);
        QCOMPARE(badge.kind, kind);
        QCOMPARE(badge.text, text);
        QCOMPARE(badge.spoken, spoken);
        // The header badge reads only the presentation, not the record's checksum: seal first,
        // then verified path, otherwise none. It also ignores the count.
        QCOMPARE(headerBadge(presentation),
                 seal       ? TrustBadge::seal
                     : path ? TrustBadge::verifiedPath
                            : TrustBadge::none);
    }

    void historyRowTexts()
    {
        ProvenanceRecord bare;
        // A record with no version or timestamp shows the em-dash placeholder in both columns.
        QCOMPARE(historyVersion(bare), QStringLiteral("—"));
        QCOMPARE(historyTimestamp(bare, english), QStringLiteral("—"));
        ProvenanceRecord full;
        full.to_version = QStringLiteral("3.2.1");
        full.timestamp = QStringLiteral("2026-11-20T08:41:07Z");
        QCOMPARE(historyVersion(full), QStringLiteral("3.2.1"));
        QCOMPARE(historyTimestamp(full, english), QStringLiteral("Nov 20, 2026"));
        // historyContent checks its first flag before the error, and the error before its last
        // flag. Rows are shown only when all three are clear.
        QCOMPARE(historyContent(true, QStringLiteral("x"), false), HistoryContent::loading);
        QCOMPARE(historyContent(false, QStringLiteral("x"), true), HistoryContent::error);
        QCOMPARE(historyContent(false, std::nullopt, true), HistoryContent::empty);
        QCOMPARE(historyContent(false, std::nullopt, false), HistoryContent::rows);
        // The routing sentence inserts the mechanism label as given, with no case change.
        QCOMPARE(routingSentence(QStringLiteral("BREW")),
                 QStringLiteral(
                     "VARNO routed this update via BREW. Trust is strongest when local verification and community checksum consensus agree. Your data stays local unless you explicitly opt in to sync."));
    }

    // reasonText matches the free-text reason case-insensitively against known phrases. It checks
    // a size limit, a running app, a signature failure and expiry, and otherwise falls back to the
    // no-backup text.
    void reasons_data()
    {
        QTest::addColumn<std::optional<QString>>("reason");
        QTest::addColumn<std::optional<qint64>>("days");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("expiry");
        const QString large = QStringLiteral(
            "This app is larger than 2 GB, so VARNO skipped the snapshot before updating.");
        const QString running = QStringLiteral("The app is currently running. Quit it first, then try again.");
        const QString signature = QStringLiteral("The backup’s signature no longer verifies, so Brusk won’t restore it.");
        const QString none = QStringLiteral("No local backup was found for this app.");
        QTest::newRow("too large") << std::optional<QString>("app too large for a snapshot") << std::optional<qint64>()
                                   << large << false;
        // A reason that mentions both running and expiry is reported as running, so the running
        // check comes before the expiry check and reasonIsExpiry is false.
        QTest::newRow("running before expired")
            << std::optional<QString>("running; also expired") << std::optional<qint64>(30) << running << false;
        QTest::newRow("capitals") << std::optional<QString>("SIGNATURE MISMATCH") << std::optional<qint64>()
                                  << signature << false;
        // Expiry text adds the retention days when known, using "day" for one and "days"
        // otherwise. With retention unknown, the sentence ends after "has expired."
        QTest::newRow("expired, configured days")
            << std::optional<QString>("backup expired") << std::optional<qint64>(14)
            << QStringLiteral("The backup has expired. VARNO keeps backups for 14 days.") << true;
        QTest::newRow("expired, one day")
            << std::optional<QString>("Expired") << std::optional<qint64>(1)
            << QStringLiteral("The backup has expired. VARNO keeps backups for 1 day.") << true;
        QTest::newRow("expired, retention unknown") << std::optional<QString>("expired") << std::optional<qint64>()
                                                    << QStringLiteral("The backup has expired.") << true;
        QTest::newRow("no reason") << std::optional<QString>() << std::optional<qint64>() << none << false;
        // A reason that matches no known phrase reads the same as having no reason at all.
        QTest::newRow("other reason") << std::optional<QString>("no backup has been taken yet")
                                      << std::optional<qint64>() << none << false;
    }

    void reasons()
    {
        QFETCH(std::optional<QString>, reason);
        QFETCH(std::optional<qint64>, days);
        QFETCH(QString, text);
        QFETCH(bool, expiry);
        BackupRecord record;
        record.reason = reason;
        QCOMPARE(reasonText(record, days), text);
        QCOMPARE(reasonIsExpiry(record), expiry);
        // Called with no record and no days argument, reasonText gives the no-backup text.
        QCOMPARE(reasonText(std::nullopt), QStringLiteral("No local backup was found for this app."));
    }

    // The size line is whole mebibytes, rounded down. A negative or missing byte count gives no
    // size line at all. The date line always appears and inserts the formatted timestamp, or an
    // empty string when there is none.
    void sizeAndDateLines_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<std::optional<QString>>("size");
        QTest::addColumn<QString>("date");
        QTest::newRow("zero") << QByteArray(R"({"available":true,"bytes":0,"timestamp":"20261120-084107"})")
                              << std::optional<QString>("Size: 0 MB") << "A backup from Nov 20, 2026 is available.";
        // 1048575 bytes is one byte short of a MiB and 1572864 bytes is 1.5 MiB. They show 0 MB
        // and 1 MB, so division by 1048576 truncates.
        QTest::newRow("just under a MiB") << QByteArray(R"({"available":true,"bytes":1048575})")
                                          << std::optional<QString>("Size: 0 MB") << "A backup from  is available.";
        QTest::newRow("one and a half MiB") << QByteArray(R"({"available":true,"bytes":1572864})")
                                            << std::optional<QString>("Size: 1 MB") << "A backup from  is available.";
        // 2147483648 bytes is 2048 MiB, past the 32-bit range, so the byte count is held in a
        // wider type. Free-text timestamps pass into the date line unchanged.
        QTest::newRow("2 GiB") << QByteArray(R"({"available":true,"bytes":2147483648,"timestamp":"free text"})")
                               << std::optional<QString>("Size: 2048 MB") << "A backup from free text is available.";
        QTest::newRow("negative") << QByteArray(R"({"available":true,"bytes":-1})") << std::optional<QString>()
                                  << "A backup from  is available.";
        QTest::newRow("missing") << QByteArray(R"({"available":true})") << std::optional<QString>()
                                 << "A backup from  is available.";
    }

    void sizeAndDateLines()
    {
        QFETCH(QByteArray, json);
        QFETCH(std::optional<QString>, size);
        QFETCH(QString, date);
        const BackupRecord record = backup(json.constData());
        QCOMPARE(backupSizeLine(record), size);
        QCOMPARE(backupDateLine(record, english), date);
    }

    // restoreContent checks loading, then error, then restored, then an available record, and
    // otherwise reports no backup. The footer button does not look at loading: a restore gives
    // done, an error alone gives none, an available record gives restore, and otherwise there is
    // no button.
    void restoreStates_data()
    {
        QTest::addColumn<bool>("loading");
        QTest::addColumn<std::optional<QString>>("error");
        QTest::addColumn<bool>("restored");
        QTest::addColumn<int>("backup"); // -1 none, 0 unavailable, 1 available
        QTest::addColumn<RestoreContent>("content");
        QTest::addColumn<RestoreFooterButton>("button");
        const std::optional<QString> noError;
        const std::optional<QString> failed(QStringLiteral("boom"));
        // Loading takes over the content even with an error and a finished restore, while the
        // footer already shows done because restored is set.
        QTest::newRow("loading wins") << true << failed << true << 1 << RestoreContent::loading
                                      << RestoreFooterButton::done;
        QTest::newRow("first frame") << true << noError << false << -1 << RestoreContent::loading
                                     << RestoreFooterButton::none;
        QTest::newRow("error over success")
            << false << failed << true << 1 << RestoreContent::error << RestoreFooterButton::done;
        // An error without a restore leaves no footer button, so a failed sheet offers no retry.
        QTest::newRow("error is final") << false << failed << false << 1 << RestoreContent::error
                                        << RestoreFooterButton::none;
        QTest::newRow("restored") << false << noError << true << 1 << RestoreContent::restored
                                  << RestoreFooterButton::done;
        QTest::newRow("ready") << false << noError << false << 1 << RestoreContent::ready << RestoreFooterButton::restore;
        QTest::newRow("unavailable") << false << noError << false << 0 << RestoreContent::noBackup
                                     << RestoreFooterButton::none;
        QTest::newRow("no record") << false << noError << false << -1 << RestoreContent::noBackup
                                   << RestoreFooterButton::none;
    }

    void restoreStates()
    {
        QFETCH(bool, loading);
        QFETCH(std::optional<QString>, error);
        QFETCH(bool, restored);
        QFETCH(int, backup);
        QFETCH(RestoreContent, content);
        QFETCH(RestoreFooterButton, button);
        // The integer column becomes no record (-1), a record that is unavailable (0) or a record
        // that is available (1).
        std::optional<BackupRecord> record;
        if (backup >= 0) {
            record = BackupRecord();
            record->available = backup == 1;
        }
        QCOMPARE(restoreContent(loading, error, restored, record), content);
        QCOMPARE(restoreFooterButton(record, restored, error), button);
    }
};

// Hands the class to the registration macro from TestRegistry.h. The .moc include is needed
// because a Q_OBJECT class declared in a .cpp file has its moc output compiled into this same
// translation unit.
VARNO_TEST_CLASS(TestProvenanceRules)
#include "tst_rules.moc"
