/*
 * Table-driven tests for the pure rules behind the app cards and the incident button. They cover
 * tone and border per trust state, accessibility labels, which action area a card shows, version
 * texts, badge styles, the reinstall and uninstall gates, confirmation texts, bundle-id and
 * cask-token checks, the model's failure texts, the seal outline and an icon's first character.
 * Records come from rec(), which wraps a JSON fragment with bundle id "org.x" and name "Xylo", so
 * every expected text names those two. reinstallGate changes the caskroom roots kept by CardRules
 * and resets them with an empty list before it ends. heldTexts() is shared by index between
 * incidentButton_data and incidentButton.
 */
#include "TestRegistry.h"
#include "TestSupport.h"

#include "cards/CardRules.h"
#include "kit/VarnoColor.h"
#include "model/AppModel.h"
#include "widgets/AppIconView.h"
#include "widgets/IncidentActionButton.h"
#include "widgets/TrustBadges.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

// These registrations let the enums and the area and group kinds serve as data columns.
Q_DECLARE_METATYPE(AppTrustState)
Q_DECLARE_METATYPE(PostureTone)
Q_DECLARE_METATYPE(IncidentAction)
Q_DECLARE_METATYPE(CardRules::ActionArea::Kind)
Q_DECLARE_METATYPE(CardRules::VersionGroup::Kind)

namespace {

// json is a fragment of object members without braces, or an empty string for a record with only
// the two fixed fields; a comma is added only when the fragment is non-empty. For
// "\"user_ignored\":1" the text becomes {"bundle_id":"org.x","app_name":"Xylo","user_ignored":1}.
AppRecord rec(const char *json)
{
    QByteArray text = QByteArray("{\"bundle_id\":\"org.x\",\"app_name\":\"Xylo\"") + (json[0] ? "," : "") + json + "}";
    const auto record = AppRecord::fromJson(QJsonDocument::fromJson(text).object());
    // A fragment that does not decode aborts the whole run and shows the text, since no row could
    // be checked without a record.
    if (!record)
        qFatal("test record does not decode: %s", text.constData());
    return *record;
}

using Kind = CardRules::ActionArea::Kind;

} // namespace

// The pure rules of the cards and the incident button, as tables.
class TestCardRules : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void toneAndBorder_data()
    {
        QTest::addColumn<AppTrustState>("state");
        QTest::addColumn<PostureTone>("tone");
        QTest::addColumn<ColorPair>("border");
        QTest::addColumn<qreal>("opacity");
        // Green and neutral states keep the plain outline at full opacity; orange states take the
        // warning colour at 0.25 and red ones the danger colour at 0.3, so the border follows the
        // tone.
        const ColorPair &outline = VarnoColor::border();
        const ColorPair &orange = VarnoColor::warning();
        const ColorPair &red = VarnoColor::danger();
        QTest::newRow("community") << AppTrustState::currentCommunityVerified << PostureTone::green << outline << 1.0;
        QTest::newRow("locally") << AppTrustState::currentLocallyVerified << PostureTone::green << outline << 1.0;
        QTest::newRow("unverified") << AppTrustState::currentUnverified << PostureTone::neutral << outline << 1.0;
        QTest::newRow("outdated") << AppTrustState::outdatedTrusted << PostureTone::orange << orange << 0.25;
        QTest::newRow("at risk") << AppTrustState::outdatedAtRisk << PostureTone::red << red << 0.3;
        QTest::newRow("updating") << AppTrustState::updating << PostureTone::orange << orange << 0.25;
        QTest::newRow("queued") << AppTrustState::queued << PostureTone::neutral << outline << 1.0;
        QTest::newRow("skipped") << AppTrustState::skipped << PostureTone::neutral << outline << 1.0;
        QTest::newRow("failed") << AppTrustState::failed << PostureTone::red << red << 0.3;
    }
    void toneAndBorder()
    {
        QFETCH(AppTrustState, state);
        QFETCH(PostureTone, tone);
        QFETCH(ColorPair, border);
        QFETCH(qreal, opacity);
        QCOMPARE(CardRules::toneFor(state), tone);
        QCOMPARE(CardRules::borderFor(state).color, border);
        QCOMPARE(CardRules::borderFor(state).opacity, opacity);
    }

    void cardLabel_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("label");
        // The label starts with the name and the status text passed in; only an outdated record
        // with both versions adds them, an unmeasured or catalog-stale one adds a note, and a
        // record with no version field adds "version status unknown".
        QTest::newRow("current") << QByteArray(R"("current_version":"1","latest_version":"1")") << "Xylo, Status";
        QTest::newRow("outdated, both") << QByteArray(R"("current_version":"1.2","latest_version":"1.3")")
                                        << "Xylo, Status, installed 1.2, latest 1.3";
        // Marked outdated but with no latest version, the label says nothing about versions.
        QTest::newRow("outdated, no latest")
            << QByteArray(R"("current_version":"1.2","version_check_status":"outdated")") << "Xylo, Status";
        QTest::newRow("unmeasured") << QByteArray(R"("version_check_status":"unmeasured")")
                                    << "Xylo, Status, version not independently checked";
        QTest::newRow("unknown") << QByteArray("") << "Xylo, Status, version status unknown";
        QTest::newRow("catalog stale") << QByteArray(R"("version_check_status":"catalog_stale")")
                                       << "Xylo, Status, catalog latest older than installed";
        // Ignored by the user, the record loses the "unknown" note of the row above even though it
        // has no version field either.
        QTest::newRow("excluded") << QByteArray(R"("user_ignored":1)") << "Xylo, Status";
    }
    void cardLabel()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, label);
        // Every row passes "Status" as the status text, which is why each expected label carries
        // it second.
        QCOMPARE(CardRules::accessibilityCardLabel(rec(json.constData()), QStringLiteral("Status")), label);
    }

    // Non-idle states override the idle chain; the idle chain's first match
    // decides.
    void actionArea_data()
    {
        // symbol names the symbol for Kind::symbol rows and is empty otherwise; name is the
        // accessible name the area must carry, empty where none is expected.
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<UpdateState>("state");
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("symbol");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("updating"); // an update stream runs
        const QByteArray outdatedSeal = R"("current_version":"1","latest_version":"2","green_seal":true)";
        // outdatedSeal is outdated (1 against 2) and carries the green seal, so the non-idle rows
        // show that the update state wins over both.
        QTest::newRow("queued") << outdatedSeal << UpdateState::queued(1, 2) << Kind::symbol << "clock"
                                << "" << false;
        QTest::newRow("running") << outdatedSeal << UpdateState::running("x") << Kind::progress << ""
                                 << "" << false;
        // The library is read again when the run ends: until then a landed
        // update speaks for the app.
        QTest::newRow("done during the run, seal though outdated")
            << outdatedSeal << UpdateState::done() << Kind::greenSeal << ""
            << "" << true;
        // Without the seal, an update that landed during the run shows a checkmark instead.
        QTest::newRow("done during the run, plain though outdated")
            << QByteArray(R"("current_version":"1","latest_version":"2")") << UpdateState::done() << Kind::symbol
            << "checkmark"
            << "" << true;
        // Outdated again once it was read (a newer version, or an adoption
        // that did not update it): its update is offered.
        QTest::newRow("done earlier, outdated now: Update")
            << outdatedSeal << UpdateState::done() << Kind::updateButton << ""
            << "Update Xylo" << false;
        // Once no run is going, a done but still outdated record offers Update whether or not it
        // has the seal.
        QTest::newRow("done earlier, outdated plain: Update")
            << QByteArray(R"("current_version":"1","latest_version":"2")") << UpdateState::done() << Kind::updateButton
            << ""
            << "Update Xylo" << false;
        // A done record that is not outdated shows its verified path, or a checkmark when it has
        // nothing else to show.
        QTest::newRow("done, path") << QByteArray(R"("verified_path":true)") << UpdateState::done()
                                    << Kind::verifiedPath << ""
                                    << "" << false;
        QTest::newRow("done, plain") << QByteArray("") << UpdateState::done() << Kind::symbol << "checkmark"
                                     << "" << false;
        QTest::newRow("skipped") << outdatedSeal << UpdateState::skipped("r") << Kind::symbol << "arrow.uturn.forward"
                                 << "" << false;
        QTest::newRow("failed") << outdatedSeal << UpdateState::failed("m") << Kind::symbol << "exclamationmark.triangle"
                                << "" << false;
        QTest::newRow("quit denied") << outdatedSeal << UpdateState::quitDenied("m") << Kind::symbol << "hand.raised"
                                     << "" << false;
        // Idle and outdated, the Update button wins over the green seal.
        QTest::newRow("idle outdated with seal: Update")
            << outdatedSeal << UpdateState::idle() << Kind::updateButton << ""
            << "Update Xylo" << false;
        // can_trigger_self_update together with self_managed gives Check in App even though the
        // version is unmeasured.
        QTest::newRow("in-app beats unmeasured")
            << QByteArray(R"("can_trigger_self_update":true,"self_managed":true,"version_check_status":"unmeasured")")
            << UpdateState::idle() << Kind::checkInAppButton << ""
            << "Check in App — Xylo" << false;
        // The mas mechanism alone, with no version fields, lands on the unmeasured symbol; the
        // cask mechanism in the next row lands on the unknown one.
        QTest::newRow("unmeasured") << QByteArray(R"("update_mechanism":"mas")") << UpdateState::idle() << Kind::symbol
                                    << "questionmark.circle"
                                    << "Not checked" << false;
        QTest::newRow("unknown") << QByteArray(R"("update_mechanism":"cask")") << UpdateState::idle() << Kind::symbol
                                 << "ellipsis.circle"
                                 << "Version status unknown" << false;
        QTest::newRow("catalog stale") << QByteArray(R"("version_check_status":"catalog_stale")") << UpdateState::idle()
                                       << Kind::symbol << "arrow.down.to.line.compact"
                                       << "Catalog behind installed version" << false;
        QTest::newRow("self managed") << QByteArray(
            R"("update_mechanism":"vendor_self_update","version_check_status":"current")")
                                      << UpdateState::idle() << Kind::symbol << "arrow.triangle.2.circlepath"
                                      << "Self-updating, version confirmed" << false;
        // Up to date with both the seal and a verified path, the seal wins; the next row shows the
        // path alone.
        QTest::newRow("seal") << QByteArray(
            R"("latest_version":"1","current_version":"1","green_seal":true,"verified_path":true)")
                              << UpdateState::idle() << Kind::greenSeal << ""
                              << "" << false;
        QTest::newRow("path") << QByteArray(R"("latest_version":"1","current_version":"1","verified_path":true)")
                              << UpdateState::idle() << Kind::verifiedPath << ""
                              << "" << false;
        // An up-to-date record with nothing else to show gives an empty area.
        QTest::newRow("nothing") << QByteArray(R"("latest_version":"1","current_version":"1")") << UpdateState::idle()
                                 << Kind::empty << ""
                                 << "" << false;
    }
    // Only kind, symbol and accessible name are compared here; enabled state and help texts are
    // left to updateButtonGate.
    void actionArea()
    {
        QFETCH(QByteArray, json);
        QFETCH(UpdateState, state);
        QFETCH(Kind, kind);
        QFETCH(QString, symbol);
        QFETCH(QString, name);
        QFETCH(bool, updating);
        // Default holds with only isUpdating taken from the row, so no button in these rows is
        // held back.
        CardRules::Holds holds;
        holds.isUpdating = updating;
        const CardRules::ActionArea area = CardRules::actionAreaFor(rec(json.constData()), state, holds);
        QCOMPARE(area.kind, kind);
        QCOMPARE(area.symbol, symbol);
        QCOMPARE(area.accessibleName, name);
    }

    // The Update and Check in App buttons are held back exactly as the
    // model holds the app's change and its own updater back, and say why in
    // its words.
    void updateButtonGate_data()
    {
        QTest::addColumn<QString>("changeHold");
        QTest::addColumn<QString>("ownUpdaterHold");
        QTest::newRow("nothing holds") << QString() << QString();
        QTest::newRow("a scan holds its update only") << QStringLiteral("Waits for the scan to finish") << QString();
        QTest::newRow("a single update holds its update only")
            << QStringLiteral("Waits for the update of Kettle to finish") << QString();
        QTest::newRow("a run holds both") << QStringLiteral("Waits for the current update to finish")
                                          << QStringLiteral("Waits for the current update to finish");
    }
    void updateButtonGate()
    {
        QFETCH(QString, changeHold);
        QFETCH(QString, ownUpdaterHold);
        // An empty column stands for no hold and becomes an empty optional.
        const auto held = [](const QString &text) {
            return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
        };
        // Aggregate order: the running flag, the hold on changing the app, then the hold on its
        // own updater.
        const CardRules::Holds holds{false, held(changeHold), held(ownUpdaterHold)};
        // An outdated record gives the Update button, whose enabled state and both help texts
        // follow the change hold alone.
        const CardRules::ActionArea update = CardRules::actionAreaFor(rec(R"("current_version":"1","latest_version":"2")"),
                                                                      UpdateState::idle(), holds);
        QCOMPARE(update.kind, Kind::updateButton);
        QCOMPARE(update.enabled, changeHold.isEmpty());
        const QString updateHelp = changeHold.isEmpty() ? QStringLiteral("Update this app through VARNO") : changeHold;
        QCOMPARE(update.help, updateHelp);
        QCOMPARE(update.accessibleDescription, updateHelp);
        // can_trigger_self_update with update_mode "self" gives Check in App, which follows the
        // own-updater hold alone; when it is not held, its help and its description are different
        // texts.
        const CardRules::ActionArea check =
            CardRules::actionAreaFor(rec(R"("can_trigger_self_update":true,"update_mode":"self")"), UpdateState::idle(),
                                     holds);
        QCOMPARE(check.kind, Kind::checkInAppButton);
        QCOMPARE(check.enabled, ownUpdaterHold.isEmpty());
        QCOMPARE(check.help, ownUpdaterHold.isEmpty() ? QStringLiteral("Check for Update in App") : ownUpdaterHold);
        QCOMPARE(check.accessibleDescription,
                 ownUpdaterHold.isEmpty() ? QStringLiteral("Open the app’s own updater") : ownUpdaterHold);
    }

    void updateButtonRisk_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("risk");
        QTest::newRow("none") << QByteArray(R"("current_version":"1","latest_version":"2")") << false;
        QTest::newRow("critical") << QByteArray(R"("current_version":"1","latest_version":"2","risk_tier":"critical")")
                                  << true;
        // "High" with a capital counts as a risk just as "critical" does; "low" and an absent tier
        // do not.
        QTest::newRow("High") << QByteArray(R"("current_version":"1","latest_version":"2","risk_tier":"High")") << true;
        QTest::newRow("low") << QByteArray(R"("current_version":"1","latest_version":"2","risk_tier":"low")") << false;
    }
    void updateButtonRisk()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, risk);
        // {} gives default holds; only isRisk is compared.
        QCOMPARE(CardRules::actionAreaFor(rec(json.constData()), UpdateState::idle(), {}).isRisk, risk);
    }

    void versionGroup_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<CardRules::VersionGroup::Kind>("kind");
        QTest::addColumn<QString>("text");
        using V = CardRules::VersionGroup::Kind;
        // The text column joins current and latest with '|' so one compare checks both; latest
        // stays empty when the record counts as current.
        QTest::newRow("outdated") << QByteArray(R"("current_version":"1.2","latest_version":"1.3")") << V::outdated
                                  << "1.2|1.3";
        // Outdated with no latest version known, the latest side shows "?".
        QTest::newRow("outdated, no latest")
            << QByteArray(R"("current_version":"1.2","version_check_status":"outdated")") << V::outdated << "1.2|?";
        // An ignored record, by user_ignored or by update_mode "ignore", counts as current and
        // hides the newer version.
        QTest::newRow("ignored") << QByteArray(R"("current_version":"1.2","latest_version":"1.3","user_ignored":1)")
                                 << V::current << "1.2|";
        QTest::newRow("mode ignore") << QByteArray(
            R"("current_version":"1.2","latest_version":"1.3","update_mode":"ignore")")
                                     << V::current << "1.2|";
        // Versions with spaces and parentheses pass through unchanged; the R"x(...)x" delimiter is
        // needed because the text itself holds )".
        QTest::newRow("current") << QByteArray(R"x("current_version":"2.0 (1234)","latest_version":"2.0 (1234)")x")
                                 << V::current << "2.0 (1234)|";
        // With no version, or an empty one, the group is of kind nothing and both strings are
        // empty.
        QTest::newRow("no version") << QByteArray("") << V::nothing << "|";
        QTest::newRow("empty version") << QByteArray(R"("current_version":"")") << V::nothing << "|";
    }
    void versionGroup()
    {
        QFETCH(QByteArray, json);
        QFETCH(CardRules::VersionGroup::Kind, kind);
        QFETCH(QString, text);
        const CardRules::VersionGroup group = CardRules::versionGroupFor(rec(json.constData()));
        QCOMPARE(group.kind, kind);
        QCOMPARE(group.current + QLatin1Char('|') + group.latest, text);
    }

    void badges_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<ColorPair>("background");
        QTest::addColumn<qreal>("opacity");
        QTest::addColumn<ColorPair>("foreground");
        // BREW draws its label in the attention colour over a faint warning background; SPARK is
        // the only row with a full-opacity background.
        QTest::newRow("BREW") << "BREW" << VarnoColor::warning() << 0.1 << VarnoColor::attention();
        QTest::newRow("MAS") << "MAS" << VarnoColor::info() << 0.1 << VarnoColor::info();
        QTest::newRow("SPARK") << "SPARK" << VarnoColor::surfaceHover() << 1.0 << VarnoColor::textSecondary();
        QTest::newRow("SELF") << "SELF" << VarnoColor::success() << 0.1 << VarnoColor::success();
        QTest::newRow("TRIG") << "TRIG" << VarnoColor::accent() << 0.1 << VarnoColor::accent();
        // Labels match case-sensitively: "spark" does not get the SPARK style and falls to the
        // same accent style as TRIG.
        QTest::newRow("spark lower case") << "spark" << VarnoColor::accent() << 0.1 << VarnoColor::accent();
    }
    void badges()
    {
        QFETCH(QString, label);
        QFETCH(ColorPair, background);
        QFETCH(qreal, opacity);
        QFETCH(ColorPair, foreground);
        const CardRules::BadgeStyle style = CardRules::mechanismBadgeStyle(label);
        QCOMPARE(style.background, background);
        QCOMPARE(style.backgroundOpacity, opacity);
        QCOMPARE(style.foreground, foreground);
    }

    void collaboration()
    {
        // The count shows as "3x"; the help says "endpoint" for 1 and "endpoints" for 2, and the
        // incident label puts "Update skipped: " before the message.
        QCOMPARE(CardRules::collaborationText(3), QStringLiteral("3x"));
        QCOMPARE(CardRules::collaborationHelp(1), QStringLiteral("Verified by 1 community endpoint"));
        QCOMPARE(CardRules::collaborationHelp(2), QStringLiteral("Verified by 2 community endpoints"));
        QCOMPARE(CardRules::incidentAccessibilityLabel(AppIncident::Kind::skipped, QStringLiteral("Busy.")),
                 QStringLiteral("Update skipped: Busy."));
    }

    void caskToken_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<bool>("safe");
        QTest::newRow("plain") << "inkwell" << true;
        // Lower-case letters, digits and the characters - _ . @ + are all accepted.
        QTest::newRow("all allowed") << "font-x_1.2@3+beta" << true;
        // The rows from here on are each refused: empty, upper case, whitespace, shell characters,
        // slashes, "." and "..", a leading dash, a trailing newline and non-ASCII.
        QTest::newRow("empty") << "" << false;
        QTest::newRow("upper case") << "Inkwell" << false;
        QTest::newRow("space") << "ink well" << false;
        QTest::newRow("semicolon") << "ink;rm" << false;
        QTest::newRow("slash") << "../x" << false;
        QTest::newRow("dot dot") << ".." << false;
        QTest::newRow("dot") << "." << false;
        QTest::newRow("option") << "-x" << false;
        QTest::newRow("trailing newline") << "inkwell\n" << false;
        QTest::newRow("non-ASCII") << "inkwéll" << false;
    }
    void caskToken()
    {
        QFETCH(QString, token);
        QFETCH(bool, safe);
        QCOMPARE(CardRules::isSafeCaskToken(token), safe);
    }

    void reinstallGate_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("busy");
        QTest::addColumn<bool>("expected");
        // Each token names a directory made below, "first" in the first root and "second" in the
        // second, so a token found under either root passes.
        QTest::newRow("cask in second root")
            << QByteArray(R"("update_mechanism":"cask","cask_token":"second")") << false << true;
        QTest::newRow("cask in first root")
            << QByteArray(R"("update_mechanism":"cask","cask_token":"first")") << false << true;
        QTest::newRow("busy") << QByteArray(R"("update_mechanism":"cask","cask_token":"first")") << true << false;
        // A safe token with no directory under any root counts as not installed and cannot be
        // reinstalled.
        QTest::newRow("not installed") << QByteArray(R"("update_mechanism":"cask","cask_token":"elsewhere")") << false
                                       << false;
        // The mechanism matches without regard to case.
        QTest::newRow("Cask") << QByteArray(R"("update_mechanism":"Cask","cask_token":"first")") << false << true;
        QTest::newRow("another mechanism")
            << QByteArray(R"("update_mechanism":"mas","cask_token":"first")") << false << false;
        QTest::newRow("no token") << QByteArray(R"("update_mechanism":"cask")") << false << false;
        QTest::newRow("empty token") << QByteArray(R"("update_mechanism":"cask","cask_token":"")") << false << false;
        QTest::newRow("token climbs out")
            << QByteArray(R"("update_mechanism":"cask","cask_token":"..")") << false << false;
        // A directory with exactly this name exists in the first root, so the refusal comes from
        // the token check, not from a missing folder.
        QTest::newRow("token with a command")
            << QByteArray(R"("update_mechanism":"cask","cask_token":"first; rm -rf ~")") << false << false;
    }
    void reinstallGate()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, busy);
        QFETCH(bool, expected);
        // Two fresh roots for each row; the directories made in them are what canReinstall looks
        // for.
        QTemporaryDir first;
        QTemporaryDir second;
        QVERIFY(QDir(first.path()).mkdir(QStringLiteral("first")));
        QVERIFY(QDir(second.path()).mkdir(QStringLiteral("second")));
        QVERIFY(QDir(first.path()).mkdir(QStringLiteral("first; rm -rf ~")));
        // The roots are kept by CardRules across calls; resetting with an empty list afterwards
        // brings back the two default Caskroom folders, which the last compare confirms.
        CardRules::setCaskroomRoots({first.path(), second.path()});
        QCOMPARE(CardRules::canReinstall(rec(json.constData()), busy), expected);
        CardRules::setCaskroomRoots({});
        QCOMPARE(CardRules::caskroomRoots(),
                 (QStringList{QStringLiteral("/opt/homebrew/Caskroom"), QStringLiteral("/usr/local/Caskroom")}));
    }

    void uninstallGate_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("busy");
        QTest::addColumn<bool>("expected");
        // A path under /Applications may be uninstalled, but never while busy; the system
        // locations below are refused.
        QTest::newRow("applications") << QByteArray(R"("install_path":"/Applications/Xylo.app")") << false << true;
        QTest::newRow("busy") << QByteArray(R"("install_path":"/Applications/Xylo.app")") << true << false;
        QTest::newRow("no path") << QByteArray("") << false << false;
        QTest::newRow("empty path") << QByteArray(R"("install_path":"")") << false << false;
        QTest::newRow("System") << QByteArray(R"("install_path":"/System/Applications/X.app")") << false << false;
        QTest::newRow("SystemTools") << QByteArray(R"("install_path":"/SystemTools/X.app")") << false << false;
        QTest::newRow("libexec") << QByteArray(R"("install_path":"/usr/libexec/x")") << false << false;
        QTest::newRow("usr/bin") << QByteArray(R"("install_path":"/usr/bin/x")") << false << false;
        QTest::newRow("usr/sbin") << QByteArray(R"("install_path":"/usr/sbin/x")") << false << false;
        // The system prefixes match case-sensitively, so "/system" is allowed.
        QTest::newRow("case differs") << QByteArray(R"("install_path":"/system/X.app")") << false << true;
    }
    void uninstallGate()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, busy);
        QFETCH(bool, expected);
        QCOMPARE(CardRules::canUninstall(rec(json.constData()), busy), expected);
        // Whatever the path or busy flag, the ids com.apple.Safari and com.system.x are refused.
        AppRecord apple = rec(json.constData());
        apple.bundle_id = QStringLiteral("com.apple.Safari");
        QVERIFY(!CardRules::canUninstall(apple, busy));
        apple.bundle_id = QStringLiteral("com.system.x");
        QVERIFY(!CardRules::canUninstall(apple, busy));
    }

    void unclassified_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("expected");
        QTest::newRow("absent") << QByteArray("") << true;
        QTest::newRow("empty") << QByteArray(R"("update_mechanism":"")") << true;
        // "unknown" counts in any case, as do an absent or empty mechanism; the padded value is
        // not trimmed and so counts as classified.
        QTest::newRow("unknown") << QByteArray(R"("update_mechanism":"unknown")") << true;
        QTest::newRow("Unknown") << QByteArray(R"("update_mechanism":"Unknown")") << true;
        QTest::newRow("unknown, padded") << QByteArray(R"("update_mechanism":" unknown")") << false;
        QTest::newRow("sparkle") << QByteArray(R"("update_mechanism":"sparkle")") << false;
    }
    void unclassified()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, expected);
        QCOMPARE(CardRules::isUnclassified(rec(json.constData())), expected);
    }

    void confirmations_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("uninstall");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("confirm");
        QTest::addColumn<bool>("destructive");
        const QString trash = QStringLiteral(
            "This will move the app bundle to Trash. If a PKG receipt is present, tracked preferences, caches, and "
            "launch agents will also be moved to Trash; otherwise only the bundle is removed.");
        // A cask is uninstalled through brew; any other mechanism, or none, moves the bundle to
        // the Trash with the trash text.
        QTest::newRow("uninstall cask")
            << QByteArray(R"("update_mechanism":"cask")") << true << "Uninstall Xylo?"
            << "This will run \u201cbrew uninstall --cask\u201d for this app. Homebrew will remove the app and its Caskroom metadata."
            << "Uninstall" << true;
        QTest::newRow("uninstall other") << QByteArray(R"("update_mechanism":"sparkle")") << true << "Uninstall Xylo?"
                                         << trash << "Uninstall" << true;
        QTest::newRow("uninstall, no mechanism")
            << QByteArray("") << true << "Uninstall Xylo?" << trash << "Uninstall" << true;
        // Reinstall runs brew with the cask token and is not marked destructive; without a token
        // the app name goes into the command instead.
        QTest::newRow("reinstall") << QByteArray(R"("update_mechanism":"cask","cask_token":"xylo")") << false
                                   << "Re-install Xylo?"
                                   << "This will run \u201cbrew reinstall --cask xylo\u201d and may overwrite app settings."
                                   << "Re-install" << false;
        QTest::newRow("reinstall, no token")
            << QByteArray(R"("update_mechanism":"cask")") << false << "Re-install Xylo?"
            << "This will run \u201cbrew reinstall --cask Xylo\u201d and may overwrite app settings."
            << "Re-install" << false;
    }
    void confirmations()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, uninstall);
        QFETCH(QString, title);
        QFETCH(QString, message);
        QFETCH(QString, confirm);
        QFETCH(bool, destructive);
        // The bool picks uninstall or reinstall; title, message, confirm button and destructive
        // flag are then compared.
        const CardRules::Confirmation texts = CardRules::confirmationFor(uninstall
                                                                             ? CardRules::AppLifecycleAction::uninstall
                                                                             : CardRules::AppLifecycleAction::reinstall,
                                                                         rec(json.constData()));
        QCOMPARE(texts.title, title);
        QCOMPARE(texts.message, message);
        QCOMPARE(texts.confirmTitle, confirm);
        QCOMPARE(texts.destructive, destructive);
    }

    void safeBundleId_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("safe");
        // Letters, digits, dots, dashes and underscores pass; a dash is refused only at the start,
        // where the id would read as an option.
        QTest::newRow("plain") << "com.acme.App-2_x" << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("space") << "com.acme app" << false;
        QTest::newRow("slash") << "com/acme" << false;
        QTest::newRow("quote") << "com.acme'" << false;
        QTest::newRow("semicolon") << "com.acme;ls" << false;
        // A newline is refused wherever it stands.
        QTest::newRow("trailing newline") << "com.x\n" << false;
        QTest::newRow("inner newline") << "com.x\nrm" << false;
        QTest::newRow("non-ASCII") << "com.acmé" << false;
        QTest::newRow("reads as an option") << "--dash" << false;
        QTest::newRow("reads as a short option") << "-x" << false;
        QTest::newRow("a dash inside") << "com.acme.-x" << true;
    }
    void safeBundleId()
    {
        QFETCH(QString, id);
        QFETCH(bool, safe);
        QCOMPARE(IncidentActionRules::isSafeBundleID(id), safe);
    }

    // What the model says holds a change of Xylo back: an update, a scan, a
    // fix, its own entry running.
    static QStringList heldTexts()
    {
        // The index matches incidentButton's busy column: 0 update, 1 scan, 2 fix, 3 the app's own
        // entry.
        return {QStringLiteral("Waits for the current update to finish"),
                QStringLiteral("Waits for the scan to finish"), QStringLiteral("Waits for the current fix to finish"),
                QStringLiteral("Waits for the work on Xylo to finish")};
    }

    // Remedy -> title, style, disabled rule, tooltip and accessible name.
    void incidentButton_data()
    {
        QTest::addColumn<IncidentAction>("action");
        QTest::addColumn<int>("busy"); // -1 none, 0 updating, 1 scanning, 2 fixing, 3 own entry running
        QTest::addColumn<bool>("visible");
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("prominent");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("tip");
        QTest::addColumn<QString>("name");
        // Held back, an action says why in the model's words.
        const QStringList holds = heldTexts();
        // Tips that are not held back quote the command built from the bundle id "org.x" that
        // rec("") carries.
        const QString fixTip = QStringLiteral("Runs \u201cvarno fix org.x\u201d and re-checks the app");
        QTest::newRow("fix") << IncidentAction::fixIt << -1 << true << "Fix It" << true << true << fixTip
                             << "Fix It — Xylo";
        // A scan or a fix holds Fix It back, and the hold text replaces its tip while the title
        // and name stay.
        QTest::newRow("fix, scanning") << IncidentAction::fixIt << 1 << true << "Fix It" << true << false << holds[1]
                                       << "Fix It — Xylo";
        QTest::newRow("fix, fixing") << IncidentAction::fixIt << 2 << true << "Fix It" << true << false << holds[2]
                                     << "Fix It — Xylo";
        const QString terminalTip = QStringLiteral(
            "This fix needs your OK — copies \u201cvarno fix org.x\u201d to run in Terminal");
        const QString terminalName = QStringLiteral("Run in Terminal — copies the fix command for Xylo");
        // Run in Terminal is not prominent and stays enabled with its own tip even while the app's
        // own entry runs.
        QTest::newRow("terminal") << IncidentAction::runInTerminal << -1 << true << "Run in Terminal" << false << true
                                  << terminalTip << terminalName;
        QTest::newRow("terminal, own entry running") << IncidentAction::runInTerminal << 3 << true << "Run in Terminal"
                                                     << false << true << terminalTip << terminalName;
        // With no remedy the button is hidden and all its texts are empty.
        QTest::newRow("none") << IncidentAction::none << -1 << false << "" << false << true << ""
                              << "";
        const QString helpTip = QStringLiteral(
            "Builds a local support bundle and shows it in Finder — nothing is sent anywhere");
        // Get help stays enabled during a scan but is held back while the app's own entry runs,
        // and it keeps its own tip either way.
        QTest::newRow("help, scanning") << IncidentAction::getHelp << 1 << true << "Get help" << false << true
                                        << helpTip << "Get help — Xylo";
        QTest::newRow("help, own entry running")
            << IncidentAction::getHelp << 3 << true << "Get help" << false << false << helpTip << "Get help — Xylo";
        const QString quitTip = QStringLiteral(
            "Asks Xylo to quit gently (never force-quit), updates it, and opens it again");
        QTest::newRow("quit") << IncidentAction::quitAndUpdate << -1 << true << "Quit & Update" << true << true
                              << quitTip << "Quit and Update — Xylo";
        // An update holds Quit & Update back and shows the hold as its tip; the accessible name
        // spells out "and".
        QTest::newRow("quit, updating") << IncidentAction::quitAndUpdate << 0 << true << "Quit & Update" << true
                                        << false << holds[0] << "Quit and Update — Xylo";
        const QString adoptTip = QStringLiteral(
            "Adopt Xylo into Homebrew Cask — brew takes ownership of the app already on disk");
        QTest::newRow("adopt") << IncidentAction::adopt << -1 << true << "Adopt" << true << true << adoptTip
                               << "Adopt — Xylo";
        // The app's own entry running holds Adopt back, with the hold text as its tip.
        QTest::newRow("adopt, own entry running")
            << IncidentAction::adopt << 3 << true << "Adopt" << true << false << holds[3] << "Adopt — Xylo";
        const QString approveTip = QStringLiteral(
            "You set this app to ask first — Approve runs \u201cvarno update --only org.x --approved\u201d");
        // Approve's tip quotes the approved single-app update command for org.x.
        QTest::newRow("approve") << IncidentAction::approve << -1 << true << "Approve" << true << true << approveTip
                                 << "Approve update — Xylo";
    }
    void incidentButton()
    {
        QFETCH(IncidentAction, action);
        QFETCH(int, busy);
        QFETCH(bool, visible);
        QFETCH(QString, title);
        QFETCH(bool, prominent);
        QFETCH(bool, enabled);
        QFETCH(QString, tip);
        QFETCH(QString, name);
        IncidentActionRules::Busy flags;
        // A busy index picks the hold text from heldTexts(); -1 leaves no hold.
        if (busy >= 0)
            flags.hold = heldTexts().at(busy);
        // Only index 3 also marks the app's own entry as running, which is what holds Get help and
        // Adopt back.
        flags.ownEntryRunning = busy == 3;
        // The last argument is false here; only the check below passes true.
        const IncidentActionRules::ButtonSpec spec = IncidentActionRules::specFor(action, rec(""), flags, false);
        QCOMPARE(spec.visible, visible);
        QCOMPARE(spec.title, title);
        QCOMPARE(spec.prominent, prominent);
        QCOMPARE(spec.enabled, enabled);
        QCOMPARE(spec.toolTip, tip);
        QCOMPARE(spec.accessibleName, name);
        // With true as the last argument, Run in Terminal's title becomes "Copied".
        if (action == IncidentAction::runInTerminal)
            QCOMPARE(IncidentActionRules::specFor(action, rec(""), flags, true).title, QStringLiteral("Copied"));
    }

    // Every text that offers a command around an app's bundle id: the model's
    // failure texts and the incident buttons' help texts. For an id the engine
    // refuses (it reads as an option) each says so, as the refused action
    // does, and offers no command.
    void commandsOfferedOnlyForIdsTheEngineTakes_data()
    {
        QTest::addColumn<int>("text");
        QTest::addColumn<QString>("bundleId");
        QTest::addColumn<QString>("expected");
        // texts names the six texts in order: 0 to 2 come from AppModel and 3 to 5 are button
        // tooltips; offered holds the expected text for the safe id at the same index.
        const QStringList texts = {QStringLiteral("fix failure"),          QStringLiteral("not landed"),
                                   QStringLiteral("quit update failure"),  QStringLiteral("Fix It help"),
                                   QStringLiteral("Run in Terminal help"), QStringLiteral("Approve help")};
        // The failure texts quote the id for the shell, while the tooltips show it bare.
        const QStringList offered =
            {QStringLiteral("The fix didn't take. Run \u201cvarno fix 'org.x'\u201d in Terminal for details."),
             QStringLiteral(
                 "The update didn't land. Run \u201cvarno update --only 'org.x' --approved\u201d in Terminal for details."),
             QStringLiteral("The update didn't land. Run \u201cvarno fix 'org.x'\u201d in Terminal for details."),
             QStringLiteral("Runs \u201cvarno fix org.x\u201d and re-checks the app"),
             QStringLiteral("This fix needs your OK — copies \u201cvarno fix org.x\u201d to run in Terminal"),
             QStringLiteral(
                 "You set this app to ask first — Approve runs \u201cvarno update --only org.x --approved\u201d")};
        // Three rows for each text, 18 in all: the safe id "org.x" and two ids beginning with a
        // dash, which all get the same refusal sentence.
        for (int text = 0; text < texts.size(); ++text) {
            QTest::newRow(qPrintable(texts[text] + QStringLiteral(", safe id"))) << text << "org.x" << offered[text];
            for (const QString &id : {QStringLiteral("--dash"), QStringLiteral("-x")})
                QTest::newRow(qPrintable(texts[text] + QStringLiteral(", ") + id))
                    << text << id
                    << QStringLiteral("The bundle id \u201C") + id
                        + QStringLiteral("\u201D begins with \u201C-\u201D, so VARNO won\u2019t pass it to the engine.");
        }
    }
    void commandsOfferedOnlyForIdsTheEngineTakes()
    {
        QFETCH(int, text);
        QFETCH(QString, bundleId);
        QFETCH(QString, expected);
        // The fragment repeats bundle_id, and the compare below confirms that the row's id, not
        // "org.x", is the one decoded.
        const AppRecord app = rec(QStringLiteral("\"bundle_id\":\"%1\"").arg(bundleId).toUtf8().constData());
        QCOMPARE(app.bundle_id, bundleId);
        // The tooltip of the given action with no hold and not yet copied.
        const auto help = [&app](IncidentAction action) {
            return IncidentActionRules::specFor(action, app, IncidentActionRules::Busy{}, false).toolTip;
        };
        // The int picks which text to build, in the order of the texts list in the data slot.
        const QString shown = text == 0 ? AppModel::fixFailureText(bundleId)
            : text == 1                 ? AppModel::notLandedText(bundleId)
            : text == 2                 ? AppModel::quitUpdateFailureText(bundleId)
            : text == 3                 ? help(IncidentAction::fixIt)
            : text == 4                 ? help(IncidentAction::runInTerminal)
                                        : help(IncidentAction::approve);
        QCOMPARE(shown, expected);
    }

    void quitConsentTexts()
    {
        // Both consent texts carry the app name passed in.
        QCOMPARE(IncidentActionRules::quitConsentTitle(QStringLiteral("Xylo")),
                 QStringLiteral("Quit Xylo to update it?"));
        QCOMPARE(IncidentActionRules::quitConsentMessage(QStringLiteral("Xylo")),
                 QStringLiteral("Brusk never swaps a tool while it's in your hands. He'll ask Xylo to quit gently — you "
                                "can still save your work — install the update, and open it again. Or Brusk can wait "
                                "and update it the next time you quit it yourself."));
    }

    // 16 vertices alternating R and 0.8 R, vertex 0 on top, clockwise; a
    // wide rectangle gives a seal of its height, centred.
    void sealShape()
    {
        // A 40×20 rect gives a seal as tall as the rect: R = 10, inner radius 8, centred at (20,
        // 10).
        const QPainterPath path = SealShape::path(QRectF(0, 0, 40, 20));
        QCOMPARE(path.elementCount(), 17); // move, 15 lines, and the closing line
        const QPointF top = path.elementAt(0);
        // Vertex 0 is straight up at full radius: (20, 10 − 10).
        QCOMPARE(top, QPointF(20, 0));
        const QPointF second = path.elementAt(1);
        const qreal inner = 8.0;
        // Vertex 1 lies at angle −π/2 + π/8 on the inner radius: x = 20 + 8·cos(−3π/8), about
        // 23.06.
        QVERIFY(std::abs(second.x() - (20 + inner * std::cos(-M_PI / 2 + M_PI / 8))) < 1e-9);
        QVERIFY(second.x() > 20); // clockwise on screen: to the right of the top
        // Vertex 4 lies at angle −π/2 + 4·π/8 = 0 on the outer radius: (20 + 10, 10).
        const QPointF right = path.elementAt(4);
        QVERIFY(std::abs(right.x() - 30) < 1e-9 && std::abs(right.y() - 10) < 1e-9);
        // The outline sits in the middle of the rect horizontally although the rect is twice as
        // wide as it is tall.
        QCOMPARE(path.boundingRect().center(), QPointF(20, 10));
    }

    void firstCharacter_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("letter");
        // The letter is not upper-cased.
        QTest::newRow("lower case") << "inkwell"
                                    << "i";
        QTest::newRow("empty") << ""
                               << "";
        // The result is one user-perceived character: a base letter keeps its combining accent, an
        // emoji keeps both halves of its surrogate pair, and a flag keeps both regional
        // indicators; an empty name gives an empty string.
        QTest::newRow("combining mark") << QString::fromUtf8("e\u0301clair") << QString::fromUtf8("e\u0301");
        QTest::newRow("emoji") << QString::fromUtf8("\U0001F680 Rocket") << QString::fromUtf8("\U0001F680");
        QTest::newRow("flag") << QString::fromUtf8("\U0001F1EB\U0001F1F7 app")
                              << QString::fromUtf8("\U0001F1EB\U0001F1F7");
    }
    void firstCharacter()
    {
        QFETCH(QString, name);
        QFETCH(QString, letter);
        QCOMPARE(AppIconView::firstCharacter(name), letter);
    }
};

VARNO_TEST_CLASS(TestCardRules)

#include "tst_cardrules.moc"
