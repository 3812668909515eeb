/*
 * Checks the sheets' pure rules as data-driven tables: the shell quoting behind the commands
 * offered for copying, the contribution form's submit check, engine arguments and refusals, each
 * update row's text, icon and colours by state, the mechanism texts, failure shortening, and the
 * update-run sheet's subtitle, closing message, sections and sort ranks. The anonymous helpers
 * build records from JSON fragments, incidents, forms and progress maps, so each table row stays
 * one line. Each `_data` slot fills the table that the slot of the same name reads back through
 * QFETCH, once per row. The last tests run UpdateRunOracle's lists against hand-built libraries.
 */
#include "TestRegistry.h"
#include "TestSupport.h"
#include "UpdateRunOracle.h"

#include "kit/VarnoColor.h"
#include "platform/MainBundle.h"
#include "records/RemediationRegistry.h"
#include "sheets/CommandHints.h"
#include "sheets/ContributeSheet.h"
#include "sheets/UpdateFlowView.h"
#include "sheets/UpdateRowView.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using Icon = UpdateRowContent::StateIcon;
// These declarations let the three types be table columns. Without them, QTest::addColumn and
// QFETCH for these columns would not compile.
Q_DECLARE_METATYPE(UpdateRowContent::StateIcon)
Q_DECLARE_METATYPE(ContributeForm)
Q_DECLARE_METATYPE(UpdateFlowView::Section)

using ProgressMap = QHash<QString, UpdateState>;

namespace {

// Builds a record by splicing the fragment in after bundle_id and app_name, adding a comma only
// when the fragment is not empty. For example, rec(R"("green_seal":true)") decodes
// {"bundle_id":"org.x","app_name":"Xylo","green_seal":true}. The id and name are spliced in
// without escaping, so they must be plain text.
AppRecord rec(const QByteArray &json, const char *id = "org.x", const char *name = "Xylo")
{
    QByteArray text = QByteArray("{\"bundle_id\":\"") + id + "\",\"app_name\":\"" + name + "\""
        + (json.isEmpty() ? "" : ",") + json + "}";
    const auto record = AppRecord::fromJson(QJsonDocument::fromJson(text).object());
    // A fixture that fails to decode stops the whole run with qFatal, so no row is ever checked
    // against a record it did not describe.
    if (!record)
        qFatal("test record does not decode: %s", text.constData());
    return *record;
}

// Makes an open incident with the given code and kind. Its third member is left empty.
std::optional<AppIncident> incident(const char *code, AppIncident::Kind kind)
{
    return AppIncident{QString::fromLatin1(code), kind, std::nullopt};
}

// The registry's own wording for a code, so the expected row text follows the registry rather than
// a copy of it. An absent code gives the registry's wording for no code, which the "failed, none"
// row expects.
QString cause(const std::optional<QString> &code)
{
    return RemediationRegistry::shared().cause(code);
}

// Arguments fill the form's fields in a fixed order: mechanism, feed, homepage, download, cask
// token, App Store id, then push. An empty C string gives an empty QString, which the rules read
// as the field being absent.
ContributeForm form(const char *mechanism, const char *feed = "", const char *home = "", const char *download = "",
                    const char *cask = "", const char *mas = "", bool push = false)
{
    ContributeForm f;
    f.mechanism = QString::fromUtf8(mechanism);
    f.feedURL = QString::fromUtf8(feed);
    f.homepageURL = QString::fromUtf8(home);
    f.downloadURL = QString::fromUtf8(download);
    f.caskToken = QString::fromUtf8(cask);
    f.masID = QString::fromUtf8(mas);
    f.shouldPush = push;
    return f;
}

// Builds a progress map from id–state pairs. QHash::insert replaces, so a repeated id keeps its
// last state.
QHash<QString, UpdateState> progress(std::initializer_list<std::pair<const char *, UpdateState>> entries)
{
    QHash<QString, UpdateState> map;
    for (const auto &[id, state] : entries)
        map.insert(QString::fromLatin1(id), state);
    return map;
}

// Each id serves as both bundle id and app name, with no versions. Expected names such as "c" in
// activeAndDisplayOrder come from this.
QList<AppRecord> records(std::initializer_list<const char *> ids)
{
    QList<AppRecord> list;
    for (const char *id : ids)
        list.append(rec({}, id, id));
    return list;
}

// Keeps list order and repeats, so a comparison against it checks order and one-row-per-id as well
// as membership.
QStringList ids(const QList<AppRecord> &list)
{
    QStringList out;
    for (const AppRecord &app : list)
        out.append(app.bundle_id);
    return out;
}

} // namespace

// The sheets' pure rules, as tables.
class TestSheetRules : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs once before the first slot, pointing MainBundle at the staged bundle.
    void initTestCase() { MainBundle::setPathOverride(VarnoTest::stagedBundlePath()); }

    // --- Commands offered for copying ---------------------------------------------------

    void shellWords_data()
    {
        // A nullopt word means the value is refused outright, and no command may be built from it.
        QTest::addColumn<QString>("value");
        QTest::addColumn<std::optional<QString>>("word");
        QTest::newRow("token") << "handmade-paint" << std::optional<QString>("handmade-paint");
        QTest::newRow("digits") << "497799835" << std::optional<QString>("497799835");
        QTest::newRow("at and plus") << "font-x@1+2" << std::optional<QString>("font-x@1+2");
        // A blank makes the value more than one shell word, so it is single-quoted whole.
        QTest::newRow("blank") << "handmade paint" << std::optional<QString>("'handmade paint'");
        QTest::newRow("command substitution") << "x$(rm -rf ~)" << std::optional<QString>("'x$(rm -rf ~)'");
        QTest::newRow("semicolon") << "x; reboot" << std::optional<QString>("'x; reboot'");
        // A quote inside is written as close-quote, escaped quote, reopen: it's becomes 'it'\''s'.
        QTest::newRow("quote") << "it's" << std::optional<QString>("'it'\\''s'");
        QTest::newRow("line break") << "a\nb" << std::optional<QString>("'a\nb'");
        // A value starting with a dash would reach brew as an option, so no word is given, and no
        // command either.
        QTest::newRow("option-like") << "--force" << std::optional<QString>();
        // An empty value gives no word.
        QTest::newRow("empty") << "" << std::optional<QString>();
    }
    void shellWords()
    {
        QFETCH(QString, value);
        QFETCH(std::optional<QString>, word);
        // The cask install command is the fixed prefix plus the quoted word when there is one, and
        // none when the word is refused. The two functions therefore accept and refuse the same
        // values.
        QCOMPARE(CommandHints::shellWord(value), word);
        QCOMPARE(CommandHints::brewInstallCask(value),
                 word ? std::optional<QString>(QStringLiteral("brew install --cask ") + *word) : std::nullopt);
    }

    // --- Contribution sheet ---------------------------------------------------------------

    void canSubmit_data()
    {
        // Whether the form's Submit is enabled, by mechanism and by the one field that mechanism
        // needs.
        QTest::addColumn<ContributeForm>("form");
        QTest::addColumn<bool>("can");
        QTest::newRow("fresh sparkle") << form("sparkle") << false;
        QTest::newRow("sparkle with feed") << form("sparkle", "h") << true;
        // A feed of only a blank still counts as filled, so the check is on emptiness with no
        // trimming.
        QTest::newRow("sparkle, blank feed counts") << form("sparkle", " ") << true;
        // A download URL does not stand in for the feed that sparkle needs.
        QTest::newRow("sparkle, download only") << form("sparkle", "", "", "https://d") << false;
        QTest::newRow("direct without download") << form("direct_download", "https://f") << false;
        QTest::newRow("direct with download") << form("direct_download", "", "", "https://d") << true;
        // vendor_self_update needs no field at all.
        QTest::newRow("vendor, nothing") << form("vendor_self_update") << true;
        QTest::newRow("cask without token") << form("cask") << false;
        QTest::newRow("cask with token") << form("cask", "", "", "", "tok") << true;
        QTest::newRow("mas without id") << form("mas", "https://f") << false;
        QTest::newRow("mas with id") << form("mas", "", "", "", "", "12") << true;
        // The field must belong to the chosen mechanism. A cask token does not satisfy mas.
        QTest::newRow("mas, token of cask doesn't count") << form("mas", "", "", "", "tok") << false;
        // An empty mechanism never submits, whatever else is filled.
        QTest::newRow("no mechanism") << form("", "https://f") << false;
    }
    void canSubmit()
    {
        QFETCH(ContributeForm, form);
        QFETCH(bool, can);
        QCOMPARE(ContributeRules::canSubmit(form), can);
    }

    // Only the tail after the fixed head is tabled. The head always carries the bundle id and the
    // chosen mechanism.
    void contributeArguments_data()
    {
        QTest::addColumn<ContributeForm>("form");
        QTest::addColumn<QStringList>("tail");
        QTest::newRow("vendor alone") << form("vendor_self_update") << QStringList{};
        QTest::newRow("vendor, push") << form("vendor_self_update", "", "", "", "", "", true) << QStringList{"--push"};
        // Every filled URL is sent whatever the mechanism, in the order feed, homepage, download,
        // and --push always comes last.
        QTest::newRow("every URL, whatever the mechanism")
            << form("direct_download", "https://f", "https://h", "https://d", "", "", true)
            << QStringList{"--feed-url",     "https://f", "--homepage-url", "https://h",
                           "--download-url", "https://d", "--push"};
        // The cask token goes only with cask, and the App Store id only with mas. The other
        // mechanism's value is dropped even when it is filled.
        QTest::newRow("cask token only for cask")
            << form("cask", "", "", "", "tok", "12") << QStringList{"--cask-token", "tok"};
        QTest::newRow("mas id only for mas, push last")
            << form("mas", "", "https://h", "", "tok", "12", true)
            << QStringList{"--homepage-url", "https://h", "--mas-id", "12", "--push"};
        // Values are sent unquoted and untrimmed, one list element each, so a blank or semicolon
        // stays inside a single argument.
        QTest::newRow("blanks sent raw, one argument each")
            << form("sparkle", " https://f x; rm -rf ~ ") << QStringList{"--feed-url", " https://f x; rm -rf ~ "};
    }
    void contributeArguments()
    {
        QFETCH(ContributeForm, form);
        QFETCH(QStringList, tail);
        // The head is built from the row's own mechanism, so every row fixes only what follows it.
        const QStringList head{"contribute", "--bundle-id", "org.x", "--mechanism", form.mechanism};
        QCOMPARE(ContributeRules::arguments(QStringLiteral("org.x"), form), head + tail);
    }

    // A value that would reach the engine as an option is refused, naming the field.
    void contributeRefusal_data()
    {
        // A value starting with "-" is refused, and the message names the field. An empty field
        // column means no refusal.
        QTest::addColumn<QString>("bundleId");
        QTest::addColumn<ContributeForm>("form");
        QTest::addColumn<QString>("field");
        QTest::newRow("fine") << "org.x" << form("sparkle", "https://f") << "";
        QTest::newRow("feed") << "org.x" << form("sparkle", "--push") << "Feed URL";
        QTest::newRow("homepage") << "org.x" << form("vendor_self_update", "", "-h") << "Homepage URL";
        QTest::newRow("download") << "org.x" << form("direct_download", "", "", "--mechanism=x") << "Download URL";
        QTest::newRow("cask token") << "org.x" << form("cask", "", "", "", "-t") << "Homebrew Cask token";
        QTest::newRow("mas id") << "org.x" << form("mas", "", "", "", "", "-1") << "Mac App Store item ID";
        // Under mas the cask token is not sent, so its leading dash is never checked.
        QTest::newRow("hidden cask token is not sent") << "org.x" << form("mas", "", "", "", "-t", "1") << "";
        // Only the very first character counts. A blank before the dash makes it an ordinary
        // value.
        QTest::newRow("blank then dash is a value") << "org.x" << form("sparkle", " -f") << "";
        // The bundle id is checked the same way, since it too is passed as an argument.
        QTest::newRow("bundle id") << "-org.x" << form("vendor_self_update") << "bundle id";
    }
    void contributeRefusal()
    {
        QFETCH(QString, bundleId);
        QFETCH(ContributeForm, form);
        QFETCH(QString, field);
        const std::optional<QString> refusal = ContributeRules::refusal(bundleId, form);
        // A refusal exists exactly when a field is expected. Its text must name that field and
        // quote the dash.
        QCOMPARE(refusal.has_value(), !field.isEmpty());
        if (refusal)
            QVERIFY2(refusal->contains(field) && refusal->contains(QStringLiteral("“-”")), qPrintable(*refusal));
    }

    // --- Update row -------------------------------------------------------------------------

    void rowByState_data()
    {
        // Each row fixes one state plus incident and adoption flags, and checks every part of the
        // row's content drawn from them.
        QTest::addColumn<UpdateState>("state");
        // Encodes the optional incident: below zero means none, 0 a failed incident, 1 a skipped
        // one. Every incident uses the code BREW_LOCKED.
        QTest::addColumn<int>("incidentKind"); // -1 none, 0 failed, 1 skipped
        QTest::addColumn<QString>("primary");
        QTest::addColumn<std::optional<QString>>("secondary");
        QTest::addColumn<Icon>("icon");
        QTest::addColumn<QString>("symbol");
        QTest::addColumn<QString>("statusDark");
        QTest::addColumn<QString>("borderDark");
        QTest::addColumn<qreal>("borderOpacity");
        QTest::addColumn<QString>("remedyCode");
        QTest::addColumn<bool>("adopted"); // done by an adoption, its update still to come
        const std::optional<QString> brew(QStringLiteral("Homebrew"));
        // A queued row shows its place in the queue. The secondary line is the mechanism label,
        // since the record is a cask.
        QTest::newRow("queued") << UpdateState::queued(2, 5) << -1 << "Queued (2 of 5)" << brew << Icon::symbol << "clock"
                                << "#A89D8A"
                                << "#3E3830" << 1.0 << "" << false;
        QTest::newRow("running") << UpdateState::running("Installing…") << -1 << "Installing…" << brew << Icon::spinner
                                 << ""
                                 << "#D4A853"
                                 << "#D4A853" << 0.3 << "" << false;
        // A skip with an open incident shows the registry's cause instead of the engine's reason,
        // and offers that incident's remedy.
        QTest::newRow("skipped, incident") << UpdateState::skipped("nope") << 1 << cause(QStringLiteral("BREW_LOCKED"))
                                           << brew << Icon::symbol << "arrow.uturn.forward"
                                           << "#A89D8A"
                                           << "#3E3830" << 1.0 << "BREW_LOCKED" << false;
        // Without an incident, the engine's reason is shown after "Skipped — ".
        QTest::newRow("skipped, none") << UpdateState::skipped("not now") << -1 << "Skipped — not now" << brew
                                       << Icon::symbol << "arrow.uturn.forward"
                                       << "#A89D8A"
                                       << "#3E3830" << 1.0 << "" << false;
        // The engine's own sentence that says the app was skipped or stopped
        // stands alone: no word said twice.
        for (const char *reason :
             {"Skipped at your request", "Stopped at your request", "Stopped while it was being updated"})
            QTest::addRow("skipped, %s", reason) << UpdateState::skipped(QString::fromUtf8(reason)) << -1 << reason
                                                 << brew << Icon::symbol << "arrow.uturn.forward"
                                                 << "#A89D8A"
                                                 << "#3E3830" << 1.0 << "" << false;
        // The engine's bare word alone is capitalised rather than repeated after "Skipped — ".
        QTest::newRow("skipped, the engine's bare word")
            << UpdateState::skipped("skipped") << -1 << "Skipped" << brew << Icon::symbol << "arrow.uturn.forward"
            << "#A89D8A"
            << "#3E3830" << 1.0 << "" << false;
        // Only whole sentences stand alone. A reason that merely starts like one still gets the
        // "Skipped — " prefix.
        QTest::newRow("skipped, a word that only begins so")
            << UpdateState::skipped("Stoppedness") << -1 << "Skipped — Stoppedness" << brew << Icon::symbol
            << "arrow.uturn.forward"
            << "#A89D8A"
            << "#3E3830" << 1.0 << "" << false;
        // A failure shows the cause as the primary line and the engine's message as the secondary
        // line, in the failure colours.
        QTest::newRow("failed, incident")
            << UpdateState::failed("brew said no") << 0 << cause(QStringLiteral("BREW_LOCKED"))
            << std::optional<QString>("brew said no") << Icon::symbol << "exclamationmark.triangle"
            << "#E57373"
            << "#CF4747" << 0.3 << "BREW_LOCKED" << false;
        // With no incident, a failure still shows the registry's no-code cause and offers the
        // remedy for UNKNOWN.
        QTest::newRow("failed, none") << UpdateState::failed("boom") << -1 << cause(std::nullopt)
                                      << std::optional<QString>("boom") << Icon::symbol << "exclamationmark.triangle"
                                      << "#E57373"
                                      << "#CF4747" << 0.3 << "UNKNOWN" << false;
        // A quit refusal shows the engine's own message, with no remedy unless an incident is
        // open.
        QTest::newRow("quit denied") << UpdateState::quitDenied("Brusk couldn't quit Xylo") << -1
                                     << "Brusk couldn't quit Xylo" << brew << Icon::symbol << "hand.raised"
                                     << "#FFB74D"
                                     << "#E07B39" << 0.3 << "" << false;
        // With an open incident, the engine's message stays primary and the incident's remedy is
        // also offered.
        QTest::newRow("quit denied, incident")
            << UpdateState::quitDenied("q") << 0 << "q" << brew << Icon::symbol << "hand.raised"
            << "#FFB74D"
            << "#E07B39" << 0.3 << "BREW_LOCKED" << false;
        QTest::newRow("done") << UpdateState::done() << -1 << "Updated" << brew << Icon::symbol << "checkmark"
                              << "#4CAF7D"
                              << "#4CAF7D" << 0.3 << "" << false;
        // A done app never offers a remedy, even with an incident still open.
        QTest::newRow("done, incident: no remedy")
            << UpdateState::done() << 0 << "Updated" << brew << Icon::symbol << "checkmark"
            << "#4CAF7D"
            << "#4CAF7D" << 0.3 << "" << false;
        // An app finished only by an adoption still has its update to come. It takes the skipped
        // look (arrow, muted colours, full border) and a line of its own, not "Updated".
        QTest::newRow("done, adopted: its update still to come")
            << UpdateState::done() << -1 << UpdateRowView::adoptedAwaitingUpdateLine() << brew << Icon::symbol
            << "arrow.uturn.forward"
            << "#A89D8A"
            << "#3E3830" << 1.0 << "" << true;
        // An idle app with an open incident shows that incident: a failure look for a failed
        // incident.
        QTest::newRow("idle, failed") << UpdateState::idle() << 0 << cause(QStringLiteral("BREW_LOCKED")) << brew
                                      << Icon::symbol << "exclamationmark.triangle"
                                      << "#E57373"
                                      << "#CF4747" << 0.3 << "BREW_LOCKED" << false;
        // An idle app with a skipped incident shows the skipped look.
        QTest::newRow("idle, skipped") << UpdateState::idle() << 1 << cause(QStringLiteral("BREW_LOCKED")) << brew
                                       << Icon::symbol << "arrow.uturn.forward"
                                       << "#A89D8A"
                                       << "#3E3830" << 1.0 << "BREW_LOCKED" << false;
        // An idle app with no incident shows its ready line and a copyable command. With no token,
        // the lower-cased app name is the cask word, so "Xylo" gives "xylo".
        QTest::newRow("idle") << UpdateState::idle() << -1 << "Ready through Homebrew"
                              << std::optional<QString>("brew upgrade --cask xylo") << Icon::none << ""
                              << "#A89D8A"
                              << "#3E3830" << 1.0 << "" << false;
    }
    void rowByState()
    {
        QFETCH(UpdateState, state);
        QFETCH(int, incidentKind);
        QFETCH(QString, primary);
        QFETCH(std::optional<QString>, secondary);
        QFETCH(Icon, icon);
        QFETCH(QString, symbol);
        QFETCH(QString, statusDark);
        QFETCH(QString, borderDark);
        QFETCH(qreal, borderOpacity);
        QFETCH(QString, remedyCode);
        QFETCH(bool, adopted);
        // Every row uses the same cask record, so the secondary line for non-failure states is
        // always "Homebrew".
        const AppRecord app = rec(R"("update_mechanism":"cask")");
        // Turns the table's incident code into an optional incident: -1 gives none, 0 failed, 1
        // skipped.
        const std::optional<AppIncident> open = incidentKind < 0
            ? std::nullopt
            : incident("BREW_LOCKED", incidentKind == 0 ? AppIncident::Kind::failed : AppIncident::Kind::skipped);
        const UpdateRowContent c = UpdateRowView::contentFor(app, state, open, adopted);
        QCOMPARE(c.primaryLine, primary);
        QCOMPARE(c.secondaryLine, secondary);
        QCOMPARE(c.stateIcon, icon);
        QCOMPARE(c.symbol, symbol);
        QCOMPARE(c.statusLineColor.dark(), statusDark);
        QCOMPARE(c.borderColor.dark(), borderDark);
        QCOMPARE(c.borderOpacity, borderOpacity);
        // The remedy action shows exactly when a code is expected, and that code is the one
        // attached.
        QCOMPARE(c.showsIncidentAction, !remedyCode.isEmpty());
        QCOMPARE(c.incidentCode, remedyCode);
        // The accessibility label is the app name, a comma, then the primary line.
        QCOMPARE(UpdateRowView::accessibilityLabel(app, c.primaryLine), QStringLiteral("Xylo, ") + primary);
    }

    // Which badge a done row gets from the record's green_seal and verified_path flags.
    void doneBadge_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<Icon>("icon");
        // When both flags are set, the seal wins.
        QTest::newRow("seal outranks path") << QByteArray(R"("green_seal":true,"verified_path":true)") << Icon::greenSeal;
        QTest::newRow("path") << QByteArray(R"("verified_path":true)") << Icon::verifiedPath;
        QTest::newRow("neither") << QByteArray(R"("green_seal":false)") << Icon::symbol;
    }
    void doneBadge()
    {
        QFETCH(QByteArray, json);
        QFETCH(Icon, icon);
        // A done state with no incident and no adoption, so the badge is the only thing that
        // varies.
        QCOMPARE(UpdateRowView::contentFor(rec(json), UpdateState::done(), std::nullopt).stateIcon, icon);
    }

    // Label, ready line and command hint, by mechanism. The app name "Big Xylo Pro" shows the name
    // fallback and its quoting.
    void mechanismTexts_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("ready");
        QTest::addColumn<std::optional<QString>>("hint");
        QTest::newRow("cask") << QByteArray(R"("update_mechanism":"cask","cask_token":"xylo-app")") << "Homebrew"
                              << "Ready through Homebrew" << std::optional<QString>("brew upgrade --cask xylo-app");
        // Mechanism names match regardless of case. With no token, the lower-cased name needs
        // quoting for its blanks.
        QTest::newRow("Cask, capital") << QByteArray(R"("update_mechanism":"Cask")") << "Homebrew"
                                       << "Ready through Homebrew"
                                       << std::optional<QString>("brew upgrade --cask 'big xylo pro'");
        QTest::newRow("cask, no token: the name, quoted")
            << QByteArray(R"("update_mechanism":"cask")") << "Homebrew"
            << "Ready through Homebrew" << std::optional<QString>("brew upgrade --cask 'big xylo pro'");
        // A token holding shell syntax is quoted whole, so copying the hint runs nothing more than
        // the upgrade.
        QTest::newRow("cask, token with a command")
            << QByteArray(R"("update_mechanism":"cask","cask_token":"x;open -a Calculator")") << "Homebrew"
            << "Ready through Homebrew" << std::optional<QString>("brew upgrade --cask 'x;open -a Calculator'");
        // An option-like token gives no hint at all, not even a quoted one.
        QTest::newRow("cask, option-like token")
            << QByteArray(R"("update_mechanism":"cask","cask_token":"--force")") << "Homebrew"
            << "Ready through Homebrew" << std::optional<QString>();
        QTest::newRow("mas") << QByteArray(R"("update_mechanism":"mas","mas_id":"497799835")") << "App Store"
                             << "Ready through the App Store" << std::optional<QString>("mas upgrade 497799835");
        // Without an id, the App Store hint is the bare command.
        QTest::newRow("mas, no id") << QByteArray(R"("update_mechanism":"mas")") << "App Store"
                                    << "Ready through the App Store" << std::optional<QString>("mas upgrade");
        QTest::newRow("sparkle") << QByteArray(R"("update_mechanism":"sparkle")") << "Sparkle"
                                 << "Ready through the app's updater"
                                 << std::optional<QString>("Downloads the app's signed update");
        QTest::newRow("SPARKLE") << QByteArray(R"("update_mechanism":"SPARKLE")") << "Sparkle"
                                 << "Ready through the app's updater"
                                 << std::optional<QString>("Downloads the app's signed update");
        // Only the exact (case-free) name matches. "sparkles" falls back to the native updater,
        // which has no hint.
        QTest::newRow("another mechanism") << QByteArray(R"("update_mechanism":"sparkles")") << "Native updater"
                                           << "Ready through the native updater" << std::optional<QString>();
        QTest::newRow("vendor") << QByteArray(R"("update_mechanism":"vendor_self_update")") << "Native updater"
                                << "Ready through the native updater" << std::optional<QString>();
        // A record with no mechanism also falls back to the native updater.
        QTest::newRow("absent") << QByteArray() << "Native updater"
                                << "Ready through the native updater" << std::optional<QString>();
    }
    void mechanismTexts()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, label);
        QFETCH(QString, ready);
        QFETCH(std::optional<QString>, hint);
        const AppRecord app = rec(json, "org.x", "Big Xylo Pro");
        QCOMPARE(UpdateRowView::mechanismLabel(app), label);
        QCOMPARE(UpdateRowView::readyLine(app), ready);
        QCOMPARE(UpdateRowView::commandHint(app), hint);
        // An idle app without a hint has no secondary line.
        QCOMPARE(UpdateRowView::secondaryLine(app, UpdateState::idle(), std::nullopt), hint);
    }

    // Failure messages are cut to 84 characters, where a character is what the reader sees, not a
    // UTF-16 unit.
    void shortenedFailure_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        const QString e84(84, QLatin1Char('e'));
        const QString e85(85, QLatin1Char('e'));
        QTest::newRow("84 whole") << e84 << e84;
        // An 85-character message keeps 83 characters plus the ellipsis, so the result is still 84
        // long.
        QTest::newRow("85 cut") << e85 << QString(83, QLatin1Char('e')) + QStringLiteral("…");
        QTest::newRow("empty") << ""
                               << "";
        // 84 flags of two code points each (four UTF-16 units): whole.
        QString flags;
        for (int i = 0; i < 84; ++i)
            flags += QStringLiteral("🇸🇪");
        // 84 flags are 336 UTF-16 units but 84 visible characters, so they fit whole, which shows
        // the count is not by units or code points.
        QTest::newRow("84 flags whole") << flags << flags;
        QString e83accents;
        for (int i = 0; i < 90; ++i)
            e83accents += QStringLiteral("e\u0301");
        // Each e with a combining acute is one visible character in two units. Ninety of them are
        // cut to 83 characters, 166 units, plus the ellipsis, never splitting a mark from its
        // letter.
        QTest::newRow("combining marks stay whole") << e83accents << e83accents.left(166) + QStringLiteral("…");
    }
    void shortenedFailure()
    {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        QCOMPARE(UpdateRowView::shortenedFailure(message), shown);
    }

    // --- Update-run sheet -------------------------------------------------------------------

    void isTerminal_data()
    {
        // Whether the run is over. Only done, failed, skipped and quit-denied are final states.
        QTest::addColumn<ProgressMap>("map");
        QTest::addColumn<bool>("terminal");
        // An empty map is never terminal, since nothing has run.
        QTest::newRow("empty") << QHash<QString, UpdateState>() << false;
        QTest::newRow("all final") << progress({{"a", UpdateState::done()},
                                                {"b", UpdateState::failed("x")},
                                                {"c", UpdateState::skipped("s")},
                                                {"d", UpdateState::quitDenied("q")}})
                                   << true;
        QTest::newRow("one idle") << progress({{"a", UpdateState::done()}, {"b", UpdateState::idle()}}) << false;
        QTest::newRow("one queued") << progress({{"a", UpdateState::done()}, {"b", UpdateState::queued(1, 2)}}) << false;
        QTest::newRow("one running") << progress({{"a", UpdateState::running("r")}}) << false;
    }
    void isTerminal()
    {
        QFETCH(ProgressMap, map);
        QFETCH(bool, terminal);
        // The active list is always just "a", so the rows show that an unfinished state under
        // another id also keeps the run from being terminal.
        QCOMPARE(UpdateFlowView::isTerminal(records({"a"}), map), terminal);
    }

    // The sheet's heading line, from the active apps, the map, the paused flag and whether the run
    // is terminal.
    void subtitle_data()
    {
        QTest::addColumn<QStringList>("active");
        QTest::addColumn<ProgressMap>("map");
        QTest::addColumn<bool>("paused");
        QTest::addColumn<QString>("subtitle");
        const QHash<QString, UpdateState> done = progress({{"a", UpdateState::done()}});
        // Once the run is terminal, "All done." wins even over a pause.
        QTest::newRow("all done outranks paused") << QStringList{"a"} << done << true << "All done.";
        QTest::newRow("paused") << QStringList{"a"} << progress({{"a", UpdateState::queued(1, 1)}}) << true
                                << "Queue paused.";
        // With no active apps and an empty map, the sheet is still waiting.
        QTest::newRow("nothing active") << QStringList{} << QHash<QString, UpdateState>() << false
                                        << "Waiting to start...";
        QTest::newRow("running") << QStringList{"a", "b"}
                                 << progress({{"a", UpdateState::queued(2, 2)}, {"b", UpdateState::running("r")}})
                                 << false << "Running your update queue...";
        // Apps queued but none running read as up next, not as running.
        QTest::newRow("queued") << QStringList{"a", "b"}
                                << progress({{"a", UpdateState::queued(2, 2)}, {"b", UpdateState::done()}}) << false
                                << "Up next in the queue...";
        // Before the first event fills the map, active apps alone give "Waiting to start...".
        QTest::newRow("before the first event")
            << QStringList{"a"} << QHash<QString, UpdateState>() << false << "Waiting to start...";
        // A running state outside the active list does not make the sheet say it is running.
        QTest::newRow("a running app outside the active list")
            << QStringList{"a"} << progress({{"z", UpdateState::running("r")}}) << false << "Waiting to start...";
    }
    void subtitle()
    {
        QFETCH(QStringList, active);
        QFETCH(ProgressMap, map);
        QFETCH(bool, paused);
        QFETCH(QString, subtitle);
        QList<AppRecord> apps;
        for (const QString &id : active)
            apps.append(rec({}, qPrintable(id)));
        // The terminal flag comes from isTerminal, so each row also relies on that rule agreeing
        // with the states given.
        QCOMPARE(UpdateFlowView::headerSubtitle(apps, map, paused, UpdateFlowView::isTerminal(apps, map)), subtitle);
    }

    // The closing sentence, from the active apps' final states and the count of apps still
    // outdated.
    void completion_data()
    {
        QTest::addColumn<QStringList>("active");
        QTest::addColumn<ProgressMap>("map");
        QTest::addColumn<int>("awaiting");
        QTest::addColumn<QString>("message");
        QTest::newRow("in order") << QStringList{"a", "b"}
                                  << progress({{"a", UpdateState::done()}, {"b", UpdateState::done()}}) << 0
                                  << "The library is in order.";
        // Quit refusals count as skipped, so two skips and one refusal make three.
        QTest::newRow("three skipped") << QStringList{"a", "b", "c"}
                                       << progress({{"a", UpdateState::skipped("s")},
                                                    {"b", UpdateState::skipped("s")},
                                                    {"c", UpdateState::quitDenied("q")}})
                                       << 0 << "3 apps skipped.";
        QTest::newRow("one skipped") << QStringList{"a"} << progress({{"a", UpdateState::skipped("s")}}) << 0
                                     << "1 app skipped.";
        // A failure is reported first and the refusal folded into "skipped". The pointer to the
        // rows is added only when something failed.
        QTest::newRow("failed and quit denied")
            << QStringList{"a", "b"} << progress({{"a", UpdateState::failed("f")}, {"b", UpdateState::quitDenied("q")}})
            << 0 << "1 app couldn't be updated and 1 skipped — see details above.";
        // "apps" versus "app" follows the failure count. The skipped count keeps no noun of its
        // own.
        QTest::newRow("plural by the first count")
            << QStringList{"a", "b", "c"}
            << progress(
                   {{"a", UpdateState::failed("f")}, {"b", UpdateState::failed("f")}, {"c", UpdateState::skipped("s")}})
            << 0 << "2 apps couldn't be updated and 1 skipped — see details above.";
        QTest::newRow("one failed") << QStringList{"a"} << progress({{"a", UpdateState::failed("f")}}) << 0
                                    << "1 app couldn't be updated — see details above.";
        // Map entries for ids outside the active list are ignored when the list is not empty.
        QTest::newRow("only the active apps count")
            << QStringList{"a"} << progress({{"a", UpdateState::done()}, {"z", UpdateState::failed("f")}}) << 0
            << "The library is in order.";
        // With no active apps, every map value is counted instead, giving two failures here.
        QTest::newRow("no active apps: every value counts")
            << QStringList{} << progress({{"y", UpdateState::failed("f")}, {"z", UpdateState::failed("f")}}) << 0
            << "2 apps couldn't be updated — see details above.";
        // Apps left outdated: the library is not in order; a run without a
        // problem says what it did and what is left.
        QTest::newRow("part of the library") << QStringList{"a"} << progress({{"a", UpdateState::done()}}) << 11
                                             << "1 app updated; 11 are still waiting for an update.";
        // The verb follows the waiting count: 1 gives "is", more give "are".
        QTest::newRow("one left") << QStringList{"a", "b"}
                                  << progress({{"a", UpdateState::done()}, {"b", UpdateState::done()}}) << 1
                                  << "2 apps updated; 1 is still waiting for an update.";
        // Failures or skips take the line even with apps still waiting, so the waiting count is
        // not said.
        QTest::newRow("problems say themselves")
            << QStringList{"a", "b"} << progress({{"a", UpdateState::done()}, {"b", UpdateState::skipped("s")}}) << 4
            << "1 app skipped.";
        // An unfinished run has no closing sentence.
        QTest::newRow("unfinished: nothing")
            << QStringList{"a"} << progress({{"a", UpdateState::running("r")}}) << 0 << "";
    }
    void completion()
    {
        QFETCH(QStringList, active);
        QFETCH(ProgressMap, map);
        QFETCH(int, awaiting);
        QFETCH(QString, message);
        QList<AppRecord> apps;
        for (const QString &id : active)
            apps.append(rec({}, qPrintable(id)));
        QCOMPARE(UpdateFlowView::completionMessage(apps, map, UpdateFlowView::isTerminal(apps, map), awaiting), message);
    }

    // Checks the oracle that the sheet's rows are held to, on a library and map small enough to
    // trace by hand.
    void activeAndDisplayOrder()
    {
        // The outdated apps while nothing runs.
        const QByteArray outdated = R"("current_version":"1.0","latest_version":"2.0")";
        // With an empty map, an app takes part only when outdated, meaning its two versions
        // differ.
        QCOMPARE(ids(UpdateRunOracle::activeApps({rec({}, "a"), rec(outdated, "b")}, {})), QStringList{"b"});
        // One row per bundle id while nothing runs too: its first record, when
        // that one is outdated.
        QCOMPARE(ids(UpdateRunOracle::activeApps({rec(outdated, "a", "First A"), rec(outdated, "a", "Second A"),
                                                  rec({}, "c"), rec(outdated, "c")},
                                                 {})),
                 QStringList{"a"});
        // During a run: library records of the map's ids, first record of a
        // repeated id only, unknown ids left out.
        QList<AppRecord> library = records({"a", "b", "c", "d", "e", "f", "g"});
        // A second record for c, later in the library. Only the first may give a row.
        library.append(rec({}, "c", "Second C"));
        // Every state once, plus zz, which is in the map but has no record and so gives no row.
        const QHash<QString, UpdateState> map = progress({{"a", UpdateState::done()},
                                                          {"b", UpdateState::queued(3, 6)},
                                                          {"c", UpdateState::quitDenied("q")},
                                                          {"d", UpdateState::running("r")},
                                                          {"e", UpdateState::failed("f")},
                                                          {"f", UpdateState::skipped("s")},
                                                          {"g", UpdateState::idle()},
                                                          {"zz", UpdateState::running("r")}});
        const QList<AppRecord> active = UpdateRunOracle::activeApps(library, map);
        QCOMPARE(ids(active), (QStringList{"a", "b", "c", "d", "e", "f", "g"}));
        // The row for c is its first record, whose name from records() is "c", not "Second C".
        QCOMPARE(active.at(2).app_name, QStringLiteral("c"));
        // Running, problems (quit denied with the failures, in library order),
        // queue, skipped, done, idle.
        QCOMPARE(ids(UpdateRunOracle::displayOrder(active, map)), (QStringList{"d", "c", "e", "b", "f", "a", "g"}));
        // Ranks are d 0, c 1, e 1, b 2, f 3, a 4, g 5. The stable sort keeps c before e in library
        // order, so repeated rounds with a fresh map must give the same list.
        for (int round = 0; round < 5; ++round) // never hash order
            QCOMPARE(ids(UpdateRunOracle::displayOrder(active, QHash<QString, UpdateState>(map))),
                     (QStringList{"d", "c", "e", "b", "f", "a", "g"}));
    }

    // The waiting section drops any bundle id that already has a queue row and gives each other id
    // one row.
    void waitingSection()
    {
        // a is dropped because it is queued. b is queued but not waiting, so it adds nothing.
        QCOMPARE(ids(UpdateRunOracle::waitingSectionApps(records({"w1", "a", "w2"}), records({"a", "b"}))),
                 (QStringList{"w1", "w2"}));
        // A waiting app already in the queue leaves the section empty.
        QVERIFY(UpdateRunOracle::waitingSectionApps(records({"a"}), records({"a"})).isEmpty());
        // Nothing waiting gives an empty section whatever the queue holds.
        QVERIFY(UpdateRunOracle::waitingSectionApps({}, records({"a"})).isEmpty());
        // One row per bundle id: its first record.
        const QList<AppRecord> waiting{rec({}, "w", "First W"), rec({}, "v"), rec({}, "w", "Second W")};
        // The second "w" record is skipped, so w keeps its first place and its first record.
        const QList<AppRecord> section = UpdateRunOracle::waitingSectionApps(waiting, records({"a"}));
        QCOMPARE(ids(section), (QStringList{"w", "v"}));
        QCOMPARE(section.constFirst().app_name, QStringLiteral("First W"));
    }

    // Which part of the sheet a record falls in, by its versions, the map and whether it waits for
    // approval.
    void section_data()
    {
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<ProgressMap>("map");
        QTest::addColumn<bool>("waitsForApproval");
        QTest::addColumn<UpdateFlowView::Section>("section");
        using Section = UpdateFlowView::Section;
        // "Outdated" is set by versions alone: 1.0 against 2.0. The current record has the same
        // version twice.
        const QByteArray outdated = R"("current_version":"1.0","latest_version":"2.0")";
        const QByteArray current = R"("current_version":"2.0","latest_version":"2.0")";
        const ProgressMap runsX = progress({{"org.x", UpdateState::queued(1, 1)}});
        const ProgressMap runsOther = progress({{"org.y", UpdateState::running("r")}});
        // With nothing in the map, an outdated app goes in the main list whether or not it waits
        // for approval.
        QTest::newRow("idle map, outdated") << outdated << ProgressMap() << false << Section::main;
        QTest::newRow("idle map, outdated and waiting") << outdated << ProgressMap() << true << Section::main;
        QTest::newRow("idle map, current") << current << ProgressMap() << false << Section::none;
        // A current app appears only when it waits for approval, and then in the waiting section.
        QTest::newRow("idle map, current and waiting") << current << ProgressMap() << true << Section::waiting;
        // An app in the map is in the main list even when current, because it belongs to the run.
        QTest::newRow("in the run, current") << current << runsX << false << Section::main;
        QTest::newRow("in the run and waiting") << current << runsX << true << Section::main;
        // During a run that leaves this app out, even an outdated app shows nowhere, unless it
        // waits for approval.
        QTest::newRow("another's run, outdated") << outdated << runsOther << false << Section::none;
        QTest::newRow("another's run, waiting") << outdated << runsOther << true << Section::waiting;
    }
    void section()
    {
        QFETCH(QByteArray, record);
        QFETCH(ProgressMap, map);
        QFETCH(bool, waitsForApproval);
        QFETCH(UpdateFlowView::Section, section);
        QCOMPARE(UpdateFlowView::sectionOf(rec(record), map, waitsForApproval), section);
    }

    // The ranks behind the display order: running 0, problems 1, queued 2, skipped 3, done 4, idle
    // 5.
    void sortRanks()
    {
        QCOMPARE(UpdateFlowView::stateSortRank(UpdateState::running("r")), 0);
        QCOMPARE(UpdateFlowView::stateSortRank(UpdateState::failed("f")), 1);
        // A quit refusal shares rank 1 with failures, so between them only library order decides.
        QCOMPARE(UpdateFlowView::stateSortRank(UpdateState::quitDenied("q")), 1);
        QCOMPARE(UpdateFlowView::stateSortRank(UpdateState::queued(1, 1)), 2);
        QCOMPARE(UpdateFlowView::stateSortRank(UpdateState::skipped("s")), 3);
        QCOMPARE(UpdateFlowView::stateSortRank(UpdateState::done()), 4);
        QCOMPARE(UpdateFlowView::stateSortRank(UpdateState::idle()), 5);
    }
};

VARNO_TEST_CLASS(TestSheetRules)
#include "tst_sheetrules.moc"
