/*
 * Tests the adopt flow's pure helpers: decoding the engine's preview JSON, choosing whether and
 * how a confirm step is offered, building user-facing messages, picking a token for a terminal
 * command, judging success from a reloaded library, and checking that single-quote shell quoting
 * survives a real /bin/sh. Each data-driven case is a QTest pair: a `_data` slot adds typed
 * columns and named rows, and the matching slot reads them back with QFETCH under the same names
 * and types, running once per row. The helpers in the anonymous namespace build the inputs and
 * expected values for these rows.
 */
#include "TestRegistry.h"
#include "TestSupport.h"

#include "records/AdoptFlow.h"
#include "records/AppRecord.h"
#include "records/ShellQuoting.h"

#include <QProcess>
#include <QTest>

// QTest columns and QFETCH need a registered metatype, so the enum must be declared here before
// the availability rows can carry it.
Q_DECLARE_METATYPE(AdoptFlow::ConfirmAvailability)

namespace {

using Availability = AdoptFlow::ConfirmAvailability;

// Only match_found, signature_ok and already_managed are set, which are the fields the
// availability table varies; every other preview field keeps its default.
AdoptFlow::Preview matchWith(std::optional<bool> signatureOk, std::optional<bool> alreadyManaged, bool matchFound = true)
{
    AdoptFlow::Preview preview;
    preview.match_found = matchFound;
    preview.signature_ok = signatureOk;
    preview.already_managed = alreadyManaged;
    return preview;
}

// `none` is the disengaged optional used for absent fields and expected "no value" results; `text`
// wraps a UTF-8 literal in an engaged optional so rows compare directly against optional fields.
const std::optional<QString> none;
std::optional<QString> text(const char *value)
{
    return QString::fromUtf8(value);
}

} // namespace

// Private slots are what QTest discovers and runs, so every test and `_data` provider sits under
// that section.
class TestAdoptFlow : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void previewDecodes()
    {
        // The input carries an unknown "extra" key and a JSON null for reason, so a pass requires
        // decode to ignore unknown keys and map null to an empty optional rather than failing.
        const auto preview = AdoptFlow::Preview::decode(
            "{\"match_found\":true,\"reason\":null,\"cask_token\":\"acme-notes\",\"app_name\":\"Acme Notes\","
            "\"bundle_id\":\"com.acme.notes\",\"confidence\":\"high\",\"current_version\":\"2.0\","
            "\"cask_version\":\"1.9\",\"install_path\":\"/Applications/Acme Notes.app\","
            "\"code_signature\":\"Developer ID\",\"signature_ok\":true,\"already_managed\":false,"
            "\"version_downgrade\":true,\"extra\":[1]}");
        QVERIFY(preview);
        QVERIFY(preview->match_found);
        QCOMPARE(preview->reason, none);
        QCOMPARE(preview->cask_token, text("acme-notes"));
        QCOMPARE(preview->app_name, text("Acme Notes"));
        QCOMPARE(preview->bundle_id, text("com.acme.notes"));
        QCOMPARE(preview->confidence, text("high"));
        QCOMPARE(preview->current_version, text("2.0"));
        QCOMPARE(preview->cask_version, text("1.9"));
        QCOMPARE(preview->install_path, text("/Applications/Acme Notes.app"));
        QCOMPARE(preview->code_signature, text("Developer ID"));
        QCOMPARE(preview->signature_ok, std::optional(true));
        QCOMPARE(preview->already_managed, std::optional(false));
        QCOMPARE(preview->version_downgrade, std::optional(true));
    }

    // Every row must make decode return nullopt as a whole: match_found missing, null or
    // non-boolean; a known field of the wrong type; a top-level array instead of an object; or
    // text that is not JSON. A single mistyped optional field, like signature_ok as 1, rejects the
    // whole preview instead of dropping that field.
    void previewRejects_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("no match_found") << QByteArray("{\"cask_token\":\"x\"}");
        QTest::newRow("null match_found") << QByteArray("{\"match_found\":null}");
        QTest::newRow("match_found as number") << QByteArray("{\"match_found\":1}");
        QTest::newRow("signature_ok as number") << QByteArray("{\"match_found\":true,\"signature_ok\":1}");
        QTest::newRow("token as number") << QByteArray("{\"match_found\":true,\"cask_token\":7}");
        QTest::newRow("top level array") << QByteArray("[{\"match_found\":true}]");
        QTest::newRow("not JSON") << QByteArray("No cask found.");
    }

    void previewRejects()
    {
        QFETCH(QByteArray, json);
        QCOMPARE(AdoptFlow::Preview::decode(json), std::nullopt);
    }

    // The rows pin an order of checks: no match gives none whatever else is set; already_managed
    // true gives none; signature_ok true gives allowed whichever way the setting is; otherwise,
    // with signature_ok false or absent alike, the setting chooses unsignedOverride when on and
    // refused when off. already_managed false behaves the same as absent.
    void availability_data()
    {
        QTest::addColumn<bool>("matchFound");
        QTest::addColumn<std::optional<bool>>("signatureOk");
        QTest::addColumn<std::optional<bool>>("alreadyManaged");
        QTest::addColumn<bool>("setting");
        QTest::addColumn<Availability>("expected");

        // Stands for a field the engine left out, as opposed to an explicit false.
        const std::optional<bool> absent;
        QTest::newRow("no match, whatever else") << false << std::optional(true) << absent << true << Availability::none;
        QTest::newRow("already managed, verified")
            << true << std::optional(true) << std::optional(true) << true << Availability::none;
        QTest::newRow("verified, setting off") << true << std::optional(true) << absent << false << Availability::allowed;
        QTest::newRow("verified, setting on")
            << true << std::optional(true) << std::optional(false) << true << Availability::allowed;
        QTest::newRow("unverified, setting on")
            << true << std::optional(false) << absent << true << Availability::unsignedOverride;
        QTest::newRow("signature absent, setting on")
            << true << absent << absent << true << Availability::unsignedOverride;
        QTest::newRow("signature absent, setting off") << true << absent << absent << false << Availability::refused;
        QTest::newRow("unverified, setting off")
            << true << std::optional(false) << std::optional(false) << false << Availability::refused;
    }

    void availability()
    {
        QFETCH(bool, matchFound);
        QFETCH(std::optional<bool>, signatureOk);
        QFETCH(std::optional<bool>, alreadyManaged);
        QFETCH(bool, setting);
        QFETCH(Availability, expected);
        QCOMPARE(AdoptFlow::confirmAvailability(matchWith(signatureOk, alreadyManaged, matchFound), setting), expected);
    }

    // The name is embedded as given, so its double quotes appear unchanged in the text and are not
    // escaped.
    void consentBody()
    {
        QCOMPARE(AdoptFlow::consentBody(QStringLiteral("Acme \"Pro\" Notes")),
                 QStringLiteral("Homebrew will take ownership of your existing Acme \"Pro\" Notes so Brusk can keep it "
                                "updated. Your app and its data aren't replaced, and this is reversible with "
                                "\u201cvarno adopt --undo\u201d."));
    }

    // A warning is produced only when version_downgrade is true; false or absent gives no warning.
    // An absent version is replaced by a placeholder phrase, but an empty string is kept empty, so
    // the fallback depends on absence, not emptiness.
    void downgradeWarning_data()
    {
        QTest::addColumn<std::optional<bool>>("downgrade");
        QTest::addColumn<std::optional<QString>>("caskVersion");
        QTest::addColumn<std::optional<QString>>("currentVersion");
        QTest::addColumn<std::optional<QString>>("expected");

        QTest::newRow("both versions") << std::optional(true) << text("1.9") << text("2.0")
                                       << text("The Homebrew Cask version (1.9) is older than what's installed (2.0).");
        QTest::newRow("both absent") << std::optional(true) << none << none
                                     << text("The Homebrew Cask version (the cask version) is older than what's "
                                             "installed (the installed version).");
        QTest::newRow("empty versions stay empty")
            << std::optional(true) << text("") << text("")
            << text("The Homebrew Cask version () is older than what's installed ().");
        QTest::newRow("no downgrade") << std::optional(false) << text("1.9") << text("2.0") << none;
        QTest::newRow("downgrade absent") << std::optional<bool>() << text("1.9") << text("2.0") << none;
    }

    void downgradeWarning()
    {
        QFETCH(std::optional<bool>, downgrade);
        QFETCH(std::optional<QString>, caskVersion);
        QFETCH(std::optional<QString>, currentVersion);
        QFETCH(std::optional<QString>, expected);
        AdoptFlow::Preview preview;
        preview.match_found = true;
        preview.version_downgrade = downgrade;
        preview.cask_version = caskVersion;
        preview.current_version = currentVersion;
        QCOMPARE(AdoptFlow::downgradeWarning(preview), expected);
    }

    // The engine's reason is shown verbatim when present and non-empty; an empty or absent reason
    // falls back to the generic sentence built from the app name ("Acme" here).
    void noMatchMessage_data()
    {
        QTest::addColumn<std::optional<QString>>("reason");
        QTest::addColumn<QString>("expected");
        QTest::newRow("engine reason") << text("No cask ships this app.") << QStringLiteral("No cask ships this app.");
        QTest::newRow("empty reason") << text("")
                                      << QStringLiteral("Brusk couldn't find a matching Homebrew Cask for Acme.");
        QTest::newRow("no reason") << none << QStringLiteral("Brusk couldn't find a matching Homebrew Cask for Acme.");
    }

    void noMatchMessage()
    {
        QFETCH(std::optional<QString>, reason);
        QFETCH(QString, expected);
        QCOMPARE(AdoptFlow::noMatchMessage(QStringLiteral("Acme"), reason), expected);
    }

    // The library token wins when it has text; an empty or absent one falls back to the preview
    // token, and the result is none when neither holds non-empty text, so an empty token is never
    // returned.
    void terminalToken_data()
    {
        QTest::addColumn<std::optional<QString>>("appToken");
        QTest::addColumn<std::optional<QString>>("previewToken");
        QTest::addColumn<std::optional<QString>>("expected");
        QTest::newRow("library token first") << text("a") << text("b") << text("a");
        QTest::newRow("empty library token") << text("") << text("b") << text("b");
        QTest::newRow("absent library token") << none << text("b") << text("b");
        QTest::newRow("both empty") << text("") << text("") << none;
        QTest::newRow("both absent") << none << none << none;
    }

    void terminalToken()
    {
        QFETCH(std::optional<QString>, appToken);
        QFETCH(std::optional<QString>, previewToken);
        QFETCH(std::optional<QString>, expected);
        QCOMPARE(AdoptFlow::terminalCommandToken(appToken, previewToken), expected);
    }

    // The second case shows the name is single-quoted for the shell: the apostrophe in "Bob's App"
    // becomes '\'' (close quote, escaped quote, reopen), so the suggested command stays one
    // argument when pasted into Terminal.
    void failedText()
    {
        QCOMPARE(AdoptFlow::failedText(QStringLiteral("Acme Notes")),
                 QStringLiteral("Adopt ran, but Acme Notes still isn't showing as Homebrew-managed. Run "
                                "\u201cvarno adopt 'Acme Notes'\u201d in Terminal for details."));
        QCOMPARE(AdoptFlow::failedText(QStringLiteral("Bob's App")),
                 QStringLiteral("Adopt ran, but Bob's App still isn't showing as Homebrew-managed. Run "
                                "\u201cvarno adopt 'Bob'\\''s App'\u201d in Terminal for details."));
    }

    // The rows fix how the reloaded list is judged: the first record whose bundle_id equals the
    // adopted one decides the outcome, and later duplicates are ignored. Success needs an
    // update_mechanism equal to "cask" ignoring case, so "Cask" passes and "casks" fails, plus a
    // non-empty cask_token. A missing bundle id or an empty list counts as failure.
    void outcomeAfterReload_data()
    {
        QTest::addColumn<QList<AppRecord>>("reloaded");
        QTest::addColumn<bool>("success");

        // Every record gets the same display name, so only bundle id, mechanism and token differ
        // between rows.
        auto app = [](const char *bundleId, std::optional<QString> mechanism, std::optional<QString> token) {
            AppRecord record;
            record.bundle_id = QString::fromLatin1(bundleId);
            record.app_name = QStringLiteral("Acme Notes");
            record.update_mechanism = std::move(mechanism);
            record.cask_token = std::move(token);
            return record;
        };
        const auto cask = text("cask");
        QTest::newRow("managed now") << QList<AppRecord>{app("com.other", none, none),
                                                         app("com.acme.notes", cask, text("acme-notes"))}
                                     << true;
        QTest::newRow("mechanism with a capital")
            << QList<AppRecord>{app("com.acme.notes", text("Cask"), text("acme-notes"))} << true;
        QTest::newRow("another mechanism")
            << QList<AppRecord>{app("com.acme.notes", text("casks"), text("acme-notes"))} << false;
        QTest::newRow("empty token") << QList<AppRecord>{app("com.acme.notes", cask, text(""))} << false;
        QTest::newRow("no token") << QList<AppRecord>{app("com.acme.notes", cask, none)} << false;
        QTest::newRow("gone from the library") << QList<AppRecord>{app("com.acme.notes2", cask, text("t"))} << false;
        QTest::newRow("empty library") << QList<AppRecord>() << false;
        QTest::newRow("only the first record counts")
            << QList<AppRecord>{app("com.acme.notes", text("unknown"), none), app("com.acme.notes", cask, text("t"))}
            << false;
        QTest::newRow("first record managed")
            << QList<AppRecord>{app("com.acme.notes", cask, text("t")), app("com.acme.notes", none, none)} << true;
    }

    // A failure must carry exactly failedText for the display name, so comparing the whole outcome
    // checks both its kind and its text.
    void outcomeAfterReload()
    {
        QFETCH(QList<AppRecord>, reloaded);
        QFETCH(bool, success);
        const AdoptOutcome outcome = AdoptFlow::outcomeAfterReload(QStringLiteral("Acme Notes"),
                                                                   QStringLiteral("com.acme.notes"), reloaded);
        QCOMPARE(outcome,
                 success ? AdoptOutcome::success()
                         : AdoptOutcome::failed(AdoptFlow::failedText(QStringLiteral("Acme Notes"))));
    }

    // failed and refused built with the same text must compare unequal, so outcome equality covers
    // the kind as well as the text.
    void outcomeTypes()
    {
        QCOMPARE(AdoptOutcome::success().kind(), AdoptOutcome::Kind::success);
        QCOMPARE(AdoptOutcome::failed(QStringLiteral("x")).text(), QStringLiteral("x"));
        QVERIFY(AdoptOutcome::failed(QStringLiteral("x")) != AdoptOutcome::refused(QStringLiteral("x")));
    }

    // Whatever the name holds, the shell reads back exactly one word: the name.
    void shellQuotingSurvivesTheShell_data()
    {
        // Several rows would run `touch pwned` in the working directory if quoting broke, which
        // the test slot checks afterwards. The empty row checks that an empty name still yields
        // one empty argument rather than none.
        QTest::addColumn<QString>("name");
        QTest::newRow("plain") << QStringLiteral("Acme");
        QTest::newRow("blanks") << QStringLiteral("Acme Notes  Pro");
        QTest::newRow("single quotes") << QStringLiteral("Bob's 'quoted' App'");
        QTest::newRow("double quote breaks out of double quotes") << QStringLiteral("x\"; touch pwned; echo \"");
        QTest::newRow("command substitution") << QStringLiteral("$(touch pwned)`touch pwned`");
        QTest::newRow("variables and globs") << QStringLiteral("$HOME * ? [a] ~");
        QTest::newRow("backslashes") << QStringLiteral("a\\'b\\\\");
        QTest::newRow("line break") << QStringLiteral("first\ntouch pwned");
        QTest::newRow("empty") << QString();
        QTest::newRow("unicode") << QStringLiteral("Café — “Notes”");
    }

    // printf repeats '%s|' for every argument, so output equal to the name plus exactly one '|'
    // proves the shell produced one argument holding the name unchanged. For the empty name,
    // printf '%s|' '' prints just "|", which still matches.
    void shellQuotingSurvivesTheShell()
    {
        QFETCH(QString, name);
        // The temporary home is the shell's working directory, giving any injected relative `touch
        // pwned` a known place to land that is inspected after the run.
        VarnoTest::TempHome home;
        QProcess shell;
        shell.setWorkingDirectory(home.path());
        shell.start(QStringLiteral("/bin/sh"),
                    {QStringLiteral("-c"), QStringLiteral("printf '%s|' ") + ShellQuoting::singleQuoted(name)});
        // A ten-second limit keeps a hung shell from stalling the suite; exit code 0 confirms the
        // quoted string parsed without a syntax error.
        QVERIFY(shell.waitForFinished(10000));
        QCOMPARE(shell.exitCode(), 0);
        // Output is decoded as UTF-8, so the unicode row must round-trip byte for byte through the
        // shell.
        QCOMPARE(QString::fromUtf8(shell.readAllStandardOutput()), name + QLatin1Char('|'));
        QVERIFY(!QFile::exists(home.filePath(QStringLiteral("pwned"))));
    }
};

// Because the Q_OBJECT class is declared in this source file, the moc include that follows
// supplies its meta-object code, which QTest needs to find the private slots.
VARNO_TEST_CLASS(TestAdoptFlow)
#include "tst_adopt.moc"
