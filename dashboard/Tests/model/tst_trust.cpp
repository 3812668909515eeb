/*
 * Tests of AppTrustPresenter, which turns one AppRecord, its UpdateState, an optional incident, a
 * table of vendor updaters and a remediation registry into an AppTrustPresentation: state, title,
 * detail, evidence and mechanism label. The registry and vendor table are built here and kept in
 * function statics, so the cause texts and updater names in the expected rows are known values.
 * Most rows take demo apps from the demo library, together with the incidents that AppIncident
 * derives from that same library. Other rows build an exampleApp with a few fields changed. The
 * rules for mechanism labels, vendor self-management, the in-app updater, vendor names and tones
 * are each tested on their own.
 */
#include "DemoLibrary.h"
#include "TestRegistry.h"
#include "TestSupport.h"

#include "model/AppTrustPresenter.h"
#include "model/PosturePresenter.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

// Lets the data tables carry AppTrustState and AppAction columns through addColumn and QFETCH.
Q_DECLARE_METATYPE(AppTrustState)
Q_DECLARE_METATYPE(AppAction)

namespace {

// A registry of our own, so that the cause sentences are known here.
const RemediationRegistry &testRegistry()
{
    // Built once, on first use, by an immediately invoked lambda; later calls return the same
    // registry.
    static const RemediationRegistry registry = [] {
        QHash<QString, RemediationEntry> entries;
        auto add = [&entries](const char *code, const char *cause) {
            RemediationEntry entry;
            entry.cause = QString::fromUtf8(cause);
            // Each entry gets the same fix, so the tests depend only on the cause sentences.
            entry.fix = {QStringLiteral("none"), QStringLiteral("always")};
            entries.insert(QString::fromLatin1(code), entry);
        };
        add("BREW_NO_CASK", "No Homebrew cask ships this app.");
        add("NETWORK_TIMEOUT", "The download timed out.");
        add("BREW_LOCKED", "Homebrew was busy.");
        add("SIG_TEAM_MISMATCH", "The new version is signed by someone else.");
        return RemediationRegistry(entries);
    }();
    return registry;
}

const VendorUpdaters &testVendors()
{
    // One known updater key with its display name. Any other key falls back to the readable form
    // tested in vendorNames.
    static const VendorUpdaters vendors({{QStringLiteral("ferrous_updater"), QStringLiteral("Ferrous Updater")}});
    return vendors;
}

std::optional<AppIncident> demoIncident(const QString &bundleId)
{
    // Rebuilds the incident map from the whole demo library on every call; an app with no incident
    // gives nullopt.
    const QHash<QString, AppIncident> incidents = AppIncident::from(PresentersTest::demoLibrary());
    const auto it = incidents.constFind(bundleId);
    return it == incidents.constEnd() ? std::nullopt : std::optional(*it);
}

AppTrustPresentation present(const QString &bundleId, const UpdateState &state, bool withIncident = true)
{
    // withIncident = false passes nullopt in place of the app's demo incident.
    return AppTrustPresenter::make(PresentersTest::demoApp(bundleId), state,
                                   withIncident ? demoIncident(bundleId) : std::nullopt, testVendors(), testRegistry());
}

QString cause(const char *code)
{
    // Asks the registry itself, so the rows expect whatever cause the registry gives, including
    // for codes it does not hold, such as "UNKNOWN".
    return testRegistry().cause(QString::fromLatin1(code));
}

} // namespace

class TestTrustPresenter : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Every demo app at rest, with the incidents its record carries.
    void demoLibraryAtRest_data()
    {
        QTest::addColumn<QString>("bundleId");
        QTest::addColumn<AppTrustState>("state");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<QString>("label");

        // The community-verified detail counts the endpoints behind the consensus, here 3.
        QTest::newRow("community verified")
            << QStringLiteral("org.sim.fernlight") << AppTrustState::currentCommunityVerified
            << QStringLiteral("Verified with community consensus") << QStringLiteral("Verified by 3 endpoints")
            << QStringLiteral("SPARK");
        QTest::newRow("verified path, no consensus")
            << QStringLiteral("org.sim.driftwood") << AppTrustState::currentLocallyVerified
            << QStringLiteral("Locally verified") << QStringLiteral("Trust signals recorded on this Mac")
            << QStringLiteral("SPARK");
        QTest::newRow("current without evidence")
            << QStringLiteral("org.sim.bastion") << AppTrustState::currentUnverified
            << QStringLiteral("Current, trust data still forming") << QStringLiteral("No local verification record yet")
            << QStringLiteral("BREW");
        QTest::newRow("outdated") << QStringLiteral("org.sim.kettle") << AppTrustState::outdatedTrusted
                                  << QStringLiteral("Update available") << QStringLiteral("1.4 → 1.5")
                                  << QStringLiteral("SPARK");
        // The versions are compared in version order, so 1.10 comes after 1.2 and the app reads as
        // outdated.
        QTest::newRow("outdated by version order")
            << QStringLiteral("org.sim.tallybook") << AppTrustState::outdatedTrusted
            << QStringLiteral("Update available") << QStringLiteral("1.2 → 1.10") << QStringLiteral("BREW");
        QTest::newRow("outdated beats the seal")
            << QStringLiteral("org.sim.saltmarsh") << AppTrustState::outdatedTrusted
            << QStringLiteral("Update available") << QStringLiteral("1.8.2 → 1.9.0") << QStringLiteral("BREW");
        // An outdated app at risk reads as needing review. Its current version keeps the "(1234)"
        // build, because shortVersion does not strip four digits.
        QTest::newRow("outdated and at risk")
            << QStringLiteral("org.sim.lanternfish") << AppTrustState::outdatedAtRisk
            << QStringLiteral("Update needs review") << QStringLiteral("4.0 (1234) → 4.1") << QStringLiteral("BREW");
        QTest::newRow("skipped incident")
            << QStringLiteral("org.sim.handmade") << AppTrustState::skipped << QStringLiteral("Update skipped")
            << cause("BREW_NO_CASK") << QStringLiteral("TRIG");
        QTest::newRow("failed incident") << QStringLiteral("org.sim.netherby") << AppTrustState::failed
                                         << QStringLiteral("Update failed") << cause("NETWORK_TIMEOUT")
                                         << QStringLiteral("BREW");
        // A failed incident that carries no code reads with the same cause the registry gives for
        // "UNKNOWN".
        QTest::newRow("failed incident without code")
            << QStringLiteral("org.sim.wickerbox") << AppTrustState::failed << QStringLiteral("Update failed")
            << cause("UNKNOWN") << QStringLiteral("SPARK");
        // An incident on an app that is no longer outdated is ignored at rest, and the app reads
        // as current.
        QTest::newRow("incident of an app no longer outdated")
            << QStringLiteral("org.sim.roughcut") << AppTrustState::currentUnverified
            << QStringLiteral("Current, trust data still forming") << QStringLiteral("No local verification record yet")
            << QStringLiteral("TRIG");
        // A vendor-updated app shows the registry's name for its updater and the SELF label.
        QTest::newRow("vendor updater, outdated")
            << QStringLiteral("org.sim.ferrous") << AppTrustState::outdatedTrusted
            << QStringLiteral("Self-updating via Ferrous Updater") << QStringLiteral("2024.01 — update available")
            << QStringLiteral("SELF");
        QTest::newRow("self-managed, unmeasured")
            << QStringLiteral("org.sim.cobalt") << AppTrustState::currentUnverified
            << QStringLiteral("Self-updating via vendor updater")
            << QStringLiteral("Vendor updater present — version not independently checked") << QStringLiteral("SELF");
        QTest::newRow("ignored") << QStringLiteral("org.sim.brightside") << AppTrustState::currentUnverified
                                 << QStringLiteral("Current, trust data still forming")
                                 << QStringLiteral("No local verification record yet") << QStringLiteral("BREW");
    }

    void demoLibraryAtRest()
    {
        QFETCH(QString, bundleId);
        QFETCH(AppTrustState, state);
        QFETCH(QString, title);
        QFETCH(QString, detail);
        QFETCH(QString, label);
        const AppTrustPresentation result = present(bundleId, UpdateState::idle());
        QCOMPARE(result.state, state);
        QCOMPARE(result.title, title);
        QCOMPARE(result.detail, std::optional(detail));
        QCOMPARE(result.mechanismLabel, label);
    }

    // No demo record makes the presenter fall over, whatever its state.
    void everyDemoAppInEveryState()
    {
        // One state of each kind the tests use, so that every demo app is presented in each of
        // them.
        const QList<UpdateState> states = {UpdateState::idle(),
                                           UpdateState::done(),
                                           UpdateState::queued(1, 3),
                                           UpdateState::running(QStringLiteral("Fetching…")),
                                           UpdateState::skipped(QStringLiteral("skipped")),
                                           UpdateState::failed(QStringLiteral("update failed")),
                                           UpdateState::quitDenied(QStringLiteral("no"))};
        QSet<AppTrustState> reached;
        for (const AppRecord &app : PresentersTest::demoLibrary()) {
            for (const UpdateState &state : states) {
                const AppTrustPresentation result = AppTrustPresenter::make(app, state, demoIncident(app.bundle_id),
                                                                            testVendors(), testRegistry());
                // Every result has a title, a detail and at least one evidence line, and never a
                // negative collaboration count.
                QVERIFY(!result.title.isEmpty());
                QVERIFY(result.detail.has_value());
                QVERIFY(!result.evidence.isEmpty());
                QVERIFY(result.collaborationCount >= 0);
                // The seal and the verified path are never shown together.
                QVERIFY(!(result.showsSeal && result.showsVerifiedPath));
                reached.insert(result.state);
            }
        }
        // Across the demo library and these seven states, nine distinct AppTrustStates are
        // reached, as many as tones_data lists.
        QCOMPARE(reached.size(), 9);
    }

    void updateStates_data()
    {
        QTest::addColumn<QString>("bundleId");
        QTest::addColumn<UpdateState>("updateState");
        QTest::addColumn<bool>("withIncident");
        QTest::addColumn<AppTrustState>("state");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("detail");

        // Longer than the 88-character limit, so a failure message without an incident is expected
        // to come back shortened.
        const QString longMessage = QStringLiteral("Still 1.4 — brew may have failed. ") + QString(80, QLatin1Char('x'));
        QTest::newRow("queued") << QStringLiteral("org.sim.kettle") << UpdateState::queued(2, 5) << true
                                << AppTrustState::queued << QStringLiteral("Queued") << QStringLiteral("2 of 5");
        QTest::newRow("running") << QStringLiteral("org.sim.netherby")
                                 << UpdateState::running(QStringLiteral("Verifying…")) << true << AppTrustState::updating
                                 << QStringLiteral("Updating now") << QStringLiteral("Verifying…");
        QTest::newRow("skipped with incident")
            << QStringLiteral("org.sim.handmade") << UpdateState::skipped(QStringLiteral("r")) << true
            << AppTrustState::skipped << QStringLiteral("Update skipped") << cause("BREW_NO_CASK");
        QTest::newRow("skipped without incident")
            << QStringLiteral("org.sim.kettle")
            << UpdateState::skipped(QStringLiteral("Brusk will update it after you quit it")) << true
            << AppTrustState::skipped << QStringLiteral("Skipped")
            << QStringLiteral("Brusk will update it after you quit it");
        // A failed run on an app whose incident is a skip keeps the failed state, but takes its
        // title and cause from the incident.
        QTest::newRow("failed, skipped incident")
            << QStringLiteral("org.sim.handmade") << UpdateState::failed(QStringLiteral("m")) << true
            << AppTrustState::failed << QStringLiteral("Update skipped") << cause("BREW_NO_CASK");
        QTest::newRow("failed, failed incident")
            << QStringLiteral("org.sim.signet") << UpdateState::failed(QStringLiteral("m")) << true
            << AppTrustState::failed << QStringLiteral("Update failed") << cause("SIG_TEAM_MISMATCH");
        QTest::newRow("failed, no incident, message shortened")
            << QStringLiteral("org.sim.kettle") << UpdateState::failed(longMessage) << true << AppTrustState::failed
            << QStringLiteral("Update failed") << PosturePresenter::shortVersion(longMessage, 88);
        // A failure on an app that is no longer outdated reads as current, with a re-evaluation
        // title, rather than as failed.
        QTest::newRow("failed but no longer outdated")
            << QStringLiteral("org.sim.inkwell") << UpdateState::failed(QStringLiteral("m")) << true
            << AppTrustState::currentUnverified << QStringLiteral("Mechanism re-evaluating")
            << QStringLiteral("VARNO will reclassify this app on the next scan.");
        QTest::newRow("quit denied") << QStringLiteral("org.sim.kettle")
                                     << UpdateState::quitDenied(QStringLiteral("Brusk couldn't quit Kettle.")) << true
                                     << AppTrustState::skipped << QStringLiteral("Couldn't quit it")
                                     << QStringLiteral("Brusk couldn't quit Kettle.");
        // done() drops the incident and presents the app's rest state from its versions, while
        // idle() still shows the incident.
        QTest::newRow("done ignores the incident")
            << QStringLiteral("org.sim.netherby") << UpdateState::done() << true << AppTrustState::outdatedTrusted
            << QStringLiteral("Update available") << QStringLiteral("2.2 → 2.3");
        QTest::newRow("idle keeps the incident")
            << QStringLiteral("org.sim.netherby") << UpdateState::idle() << true << AppTrustState::failed
            << QStringLiteral("Update failed") << cause("NETWORK_TIMEOUT");
        // An app that updates itself reads as any app while work is under way
        // on it, or once that failed: its own texts only at rest.
        QTest::newRow("work on a self-updating app")
            << QStringLiteral("org.sim.ferrous") << UpdateState::running(QStringLiteral("Opening app updater…")) << true
            << AppTrustState::updating << QStringLiteral("Updating now") << QStringLiteral("Opening app updater…");
        QTest::newRow("a self-updating app whose updater was refused")
            << QStringLiteral("org.sim.ferrous")
            << UpdateState::failed(QStringLiteral("Brusk couldn't open its own updater: Another update is already in "
                                                  "progress. (exit 75)"))
            << true << AppTrustState::failed << QStringLiteral("Update failed")
            << QStringLiteral("Brusk couldn't open its own updater: Another update is already in progress. (exit 75)");
        QTest::newRow("a self-updating app at rest after its updater")
            << QStringLiteral("org.sim.ferrous") << UpdateState::done() << true << AppTrustState::outdatedTrusted
            << QStringLiteral("Self-updating via Ferrous Updater") << QStringLiteral("2024.01 — update available");
    }

    void updateStates()
    {
        QFETCH(QString, bundleId);
        QFETCH(UpdateState, updateState);
        QFETCH(bool, withIncident);
        QFETCH(AppTrustState, state);
        QFETCH(QString, title);
        QFETCH(QString, detail);
        const AppTrustPresentation result = present(bundleId, updateState, withIncident);
        QCOMPARE(result.state, state);
        QCOMPARE(result.title, title);
        QCOMPARE(result.detail, std::optional(detail));
    }

    // A running state says what is being done to the app: its update (also
    // through its own updater), or its restore, re-install or uninstall.
    void runningSaysWhatIsDone_data()
    {
        QTest::addColumn<AppAction>("action");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("title");
        // AppAction::none and ownUpdater both read as an update; the other actions name their own
        // work.
        QTest::newRow("an update") << AppAction::none << QStringLiteral("Verifying…") << QStringLiteral("Updating now");
        QTest::newRow("its own updater") << AppAction::ownUpdater << QStringLiteral("Opening app updater…")
                                         << QStringLiteral("Updating now");
        QTest::newRow("a restore") << AppAction::restore << QStringLiteral("Restoring…")
                                   << QStringLiteral("Restoring now");
        QTest::newRow("a re-install") << AppAction::reinstall << QStringLiteral("Reinstalling…")
                                      << QStringLiteral("Reinstalling now");
        QTest::newRow("an uninstall") << AppAction::uninstall << QStringLiteral("Uninstalling…")
                                      << QStringLiteral("Uninstalling now");
    }

    void runningSaysWhatIsDone()
    {
        QFETCH(AppAction, action);
        QFETCH(QString, status);
        QFETCH(QString, title);
        // The action is passed as the sixth argument, and no incident is given.
        const AppTrustPresentation result = AppTrustPresenter::make(PresentersTest::demoApp(
                                                                        QStringLiteral("org.sim.kettle")),
                                                                    UpdateState::running(status), std::nullopt,
                                                                    testVendors(), testRegistry(), action);
        QCOMPARE(result.state, AppTrustState::updating);
        QCOMPARE(result.title, title);
        QCOMPARE(result.detail, std::optional(status));
    }

    // Sparkle built-in apps show their own texts at rest; work under way on
    // one reads as that work.
    void sparkleInternal()
    {
        // A sparkle_internal app marked outdated.
        const AppRecord app = PresentersTest::exampleApp([](AppRecord &a) {
            a.update_mechanism = QStringLiteral("sparkle_internal");
            a.version_check_status = QStringLiteral("outdated");
        });
        const AppTrustPresentation working = AppTrustPresenter::make(app, UpdateState::running(QStringLiteral("x")),
                                                                     std::nullopt, testVendors(), testRegistry());
        // While work runs, it reads as updating with the running status as detail, like any other
        // app.
        QCOMPARE(working.state, AppTrustState::updating);
        QCOMPARE(working.detail, std::optional(QStringLiteral("x")));
        for (const UpdateState &state : {UpdateState::idle(), UpdateState::done()}) {
            const AppTrustPresentation result = AppTrustPresenter::make(app, state, std::nullopt, testVendors(),
                                                                        testRegistry());
            // At rest (idle or done) the outdated status is overridden: the app reads as locally
            // verified with the Sparkle self-update texts.
            QCOMPARE(result.state, AppTrustState::currentLocallyVerified);
            QCOMPARE(result.title, QStringLiteral("Self-updates via Sparkle"));
            QCOMPARE(result.detail,
                     std::optional(QStringLiteral(
                         "Use the app\u2019s own \u201CCheck for Updates\u201D \u2014 VARNO can\u2019t poll it.")));
            QCOMPARE(result.mechanismLabel, QStringLiteral("SPARK"));
        }
    }

    void sealAndPath_data()
    {
        QTest::addColumn<std::optional<bool>>("seal");
        QTest::addColumn<std::optional<bool>>("path");
        QTest::addColumn<qint64>("count");
        QTest::addColumn<AppTrustState>("state");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<bool>("showsSeal");
        QTest::addColumn<bool>("showsPath");

        const std::optional<bool> yes(true), no(false), absent;
        // The seal alone, with no endpoints, gives local verification.
        QTest::newRow("seal alone") << yes << absent << qint64(0) << AppTrustState::currentLocallyVerified
                                    << QStringLiteral("Trust signals recorded on this Mac") << true << false;
        QTest::newRow("seal, one endpoint") << yes << no << qint64(1) << AppTrustState::currentCommunityVerified
                                            << QStringLiteral("Verified by 1 endpoint") << true << false;
        // When both are set only the seal is shown; an endpoint count above zero makes it
        // community-verified, with the count in the detail (1 endpoint, 2 endpoints).
        QTest::newRow("seal wins over path") << yes << yes << qint64(2) << AppTrustState::currentCommunityVerified
                                             << QStringLiteral("Verified by 2 endpoints") << true << false;
        QTest::newRow("path alone") << no << yes << qint64(0) << AppTrustState::currentLocallyVerified
                                    << QStringLiteral("Trust signals recorded on this Mac") << false << true;
        QTest::newRow("path, endpoints") << absent << yes << qint64(12) << AppTrustState::currentCommunityVerified
                                         << QStringLiteral("Verified by 12 endpoints") << false << true;
        // A negative count is treated as zero, so the app stays locally verified, and
        // collaborationCount is clamped to 0.
        QTest::newRow("negative count is none") << absent << yes << qint64(-4) << AppTrustState::currentLocallyVerified
                                                << QStringLiteral("Trust signals recorded on this Mac") << false << true;
        // Without a seal or a path, endpoints do not count: the count of 5 still leaves the app
        // unverified.
        QTest::newRow("neither") << no << no << qint64(5) << AppTrustState::currentUnverified
                                 << QStringLiteral("No local verification record yet") << false << false;
    }

    void sealAndPath()
    {
        QFETCH(std::optional<bool>, seal);
        QFETCH(std::optional<bool>, path);
        QFETCH(qint64, count);
        QFETCH(AppTrustState, state);
        QFETCH(QString, detail);
        QFETCH(bool, showsSeal);
        QFETCH(bool, showsPath);
        const AppRecord app = PresentersTest::exampleApp([&](AppRecord &a) {
            a.version_check_status = QStringLiteral("current");
            a.green_seal = seal;
            a.verified_path = path;
            a.community_sha256_count = count;
        });
        const AppTrustPresentation result = AppTrustPresenter::make(app, UpdateState::idle(), std::nullopt,
                                                                    testVendors(), testRegistry());
        QCOMPARE(result.state, state);
        QCOMPARE(result.detail, std::optional(detail));
        QCOMPARE(result.showsSeal, showsSeal);
        QCOMPARE(result.showsVerifiedPath, showsPath);
        // collaborationCount is the count clamped at zero, for example -4 becomes 0 and 12 stays
        // 12.
        QCOMPARE(result.collaborationCount, std::max<qint64>(count, 0));
    }

    void evidence_data()
    {
        QTest::addColumn<AppRecord>("app");
        QTest::addColumn<QStringList>("expected");

        // The evidence lines come in a fixed order: team ID, checksum, source domain, consensus
        // count.
        QTest::newRow("everything") << PresentersTest::exampleApp([](AppRecord &a) {
            a.last_team_id = QStringLiteral("ABCDE12345");
            a.last_sha256 = QStringLiteral("00ff");
            a.last_cdn_domain = QStringLiteral("dl.example.com");
            a.community_sha256_count = 3;
        })
                                    << QStringList{QStringLiteral("Team ID continuity recorded"),
                                                   QStringLiteral("Checksum captured"),
                                                   QStringLiteral("Source domain: dl.example.com"),
                                                   QStringLiteral("Community checksum consensus: 3")};
        // Empty strings and a zero count add no lines, so the single placeholder line is used
        // instead.
        QTest::newRow("empty texts count as none") << PresentersTest::exampleApp([](AppRecord &a) {
            a.last_team_id = QString();
            a.last_sha256 = QString();
            a.last_cdn_domain = QString();
            a.community_sha256_count = 0;
        }) << QStringList{QStringLiteral("No trust evidence recorded yet")};
        // A negative consensus count adds no line either.
        QTest::newRow("negative consensus")
            << PresentersTest::exampleApp([](AppRecord &a) { a.community_sha256_count = -1; })
            << QStringList{QStringLiteral("No trust evidence recorded yet")};
        QTest::newRow("checksum only") << PresentersTest::exampleApp([](AppRecord &a) {
            a.last_sha256 = QStringLiteral("ab");
        }) << QStringList{QStringLiteral("Checksum captured")};
    }

    void evidence()
    {
        QFETCH(AppRecord, app);
        QFETCH(QStringList, expected);
        QCOMPARE(AppTrustPresenter::make(app, UpdateState::idle(), std::nullopt, testVendors(), testRegistry()).evidence,
                 expected);
    }

    void mechanismLabels_data()
    {
        QTest::addColumn<std::optional<QString>>("mechanism");
        QTest::addColumn<QString>("label");
        auto m = [](const char *s) { return std::optional(QString::fromLatin1(s)); };
        QTest::newRow("cask") << m("cask") << QStringLiteral("BREW");
        QTest::newRow("mas") << m("mas") << QStringLiteral("MAS");
        QTest::newRow("sparkle") << m("sparkle") << QStringLiteral("SPARK");
        QTest::newRow("vendor_self_update") << m("vendor_self_update") << QStringLiteral("SELF");
        QTest::newRow("sparkle_internal") << m("sparkle_internal") << QStringLiteral("SPARK");
        // Mechanisms match in any case, but exactly otherwise: a trailing blank, an unknown name
        // or an absent mechanism all fall back to TRIG.
        QTest::newRow("capitals name the same mechanism") << m("Cask") << QStringLiteral("BREW");
        QTest::newRow("SPARKLE_INTERNAL") << m("SPARKLE_INTERNAL") << QStringLiteral("SPARK");
        QTest::newRow("a trailing blank is another mechanism") << m("cask ") << QStringLiteral("TRIG");
        QTest::newRow("unknown") << m("unknown") << QStringLiteral("TRIG");
        QTest::newRow("absent") << std::optional<QString>() << QStringLiteral("TRIG");
    }

    void mechanismLabels()
    {
        QFETCH(std::optional<QString>, mechanism);
        QFETCH(QString, label);
        QCOMPARE(AppTrustPresenter::mechanismLabel(mechanism), label);
    }

    void vendorSelfManaged_data()
    {
        QTest::addColumn<AppRecord>("app");
        QTest::addColumn<bool>("expected");
        const auto s = [](const char *t) { return std::optional(QString::fromLatin1(t)); };

        // update_mode must be exactly "self"; "Self" does not count.
        QTest::newRow("mode self") << PresentersTest::exampleApp([&](AppRecord &a) { a.update_mode = s("self"); })
                                   << true;
        QTest::newRow("mode Self") << PresentersTest::exampleApp([&](AppRecord &a) { a.update_mode = s("Self"); })
                                   << false;
        QTest::newRow("self_managed true")
            << PresentersTest::exampleApp([&](AppRecord &a) { a.self_managed = true; }) << true;
        QTest::newRow("vendor_self_update true")
            << PresentersTest::exampleApp([&](AppRecord &a) { a.vendor_self_update = true; }) << true;
        // Of the two flags, the first one present decides: self_managed false outranks
        // vendor_self_update true.
        QTest::newRow("first present flag decides rule 2") << PresentersTest::exampleApp([&](AppRecord &a) {
            a.self_managed = false;
            a.vendor_self_update = true;
        }) << false;
        // A false flag ends the flag rule only; the vendor_self_update mechanism still makes the
        // app self-managed.
        QTest::newRow("a false flag does not stop the mechanism rule") << PresentersTest::exampleApp([&](AppRecord &a) {
            a.self_managed = false;
            a.update_mechanism = s("vendor_self_update");
        }) << true;
        // An updater name counts when the mechanism is absent, empty, or not one the presenter
        // knows (like "UNKNOWN"), even next to a false flag. A known mechanism such as cask
        // outranks it.
        QTest::newRow("a false flag does not stop the updater-name rule") << PresentersTest::exampleApp([&](AppRecord &a) {
            a.vendor_self_update = false;
            a.vendor_updater_name = s("acme_updater");
            a.update_mechanism = s("UNKNOWN");
        }) << true;
        QTest::newRow("updater name, no mechanism")
            << PresentersTest::exampleApp([&](AppRecord &a) { a.vendor_updater_name = s("acme_updater"); }) << true;
        QTest::newRow("updater name, empty mechanism") << PresentersTest::exampleApp([&](AppRecord &a) {
            a.vendor_updater_name = s("acme_updater");
            a.update_mechanism = s("");
        }) << true;
        QTest::newRow("updater name, but a known mechanism") << PresentersTest::exampleApp([&](AppRecord &a) {
            a.vendor_updater_name = s("acme_updater");
            a.update_mechanism = s("cask");
        }) << false;
        // An empty updater name counts as none.
        QTest::newRow("empty updater name")
            << PresentersTest::exampleApp([&](AppRecord &a) { a.vendor_updater_name = s(""); }) << false;
        QTest::newRow("plain cask") << PresentersTest::exampleApp([&](AppRecord &a) { a.update_mechanism = s("cask"); })
                                    << false;
    }

    void vendorSelfManaged()
    {
        QFETCH(AppRecord, app);
        QFETCH(bool, expected);
        QCOMPARE(AppTrustPresenter::isVendorSelfManaged(app), expected);
    }

    // The in-app updater rule, which the cards and the drawer share.
    void inAppUpdater_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("expected");
        // Without can_trigger_self_update true, no in-app update is offered, however self-managed
        // the app is.
        QTest::newRow("cannot trigger") << QByteArray(R"("self_managed":true,"update_mode":"self")") << false;
        QTest::newRow("trigger false") << QByteArray(R"("can_trigger_self_update":false,"self_managed":true)") << false;
        QTest::newRow("self managed") << QByteArray(R"("can_trigger_self_update":true,"self_managed":true)") << true;
        // update_mode self still counts after a false self_managed flag.
        QTest::newRow("false flag, mode self")
            << QByteArray(R"("can_trigger_self_update":true,"self_managed":false,"update_mode":"self")") << true;
        // Unlike isVendorSelfManaged, a present false flag here also stops the vendor_self_update
        // mechanism from counting.
        QTest::newRow("false flag, mode auto")
            << QByteArray(R"("can_trigger_self_update":true,"self_managed":false,"update_mechanism":"vendor_self_update")")
            << false;
        QTest::newRow("first present wins")
            << QByteArray(R"("can_trigger_self_update":true,"self_managed":false,"vendor_self_update":true)") << false;
        QTest::newRow("vendor flag") << QByteArray(R"("can_trigger_self_update":true,"vendor_self_update":true)") << true;
        QTest::newRow("no flags, vendor mechanism")
            << QByteArray(R"("can_trigger_self_update":true,"update_mechanism":"vendor_self_update")") << true;
        QTest::newRow("no flags, vendor mechanism in capitals")
            << QByteArray(R"("can_trigger_self_update":true,"update_mechanism":"Vendor_Self_Update")") << true;
        // The vendor mechanism matches in any case, but sparkle_internal does not count as an
        // in-app updater.
        QTest::newRow("no flags, other mechanism")
            << QByteArray(R"("can_trigger_self_update":true,"update_mechanism":"sparkle_internal")") << false;
    }
    void inAppUpdater()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, expected);
        // Each fragment is spliced into a JSON object that already holds the bundle_id and
        // app_name, so the fragment only has to give the fields under test.
        const QByteArray text = R"({"bundle_id":"org.x","app_name":"Xylo",)" + json + "}";
        const auto app = AppRecord::fromJson(QJsonDocument::fromJson(text).object());
        // The record must parse before the rule is checked.
        QVERIFY(app);
        QCOMPARE(AppTrustPresenter::canTriggerInAppUpdate(*app), expected);
    }

    void vendorNames_data()
    {
        QTest::addColumn<std::optional<QString>>("key");
        QTest::addColumn<QString>("expected");
        auto k = [](const char *t) { return std::optional(QString::fromUtf8(t)); };
        QTest::newRow("registry name") << k("ferrous_updater") << QStringLiteral("Ferrous Updater");
        // The key is trimmed before the registry lookup, so blanks and a newline around it still
        // find the registered name.
        QTest::newRow("registry name after trimming") << k(" ferrous_updater\n") << QStringLiteral("Ferrous Updater");
        // A key that is not registered is made readable: underscores become spaces and each word
        // is capitalised.
        QTest::newRow("key made readable") << k("acme_UPDATER") << QStringLiteral("Acme Updater");
        // A blank or absent key gives the generic "vendor updater".
        QTest::newRow("blank") << k(" \t") << QStringLiteral("vendor updater");
        QTest::newRow("absent") << std::optional<QString>() << QStringLiteral("vendor updater");
    }

    void vendorNames()
    {
        QFETCH(std::optional<QString>, key);
        QFETCH(QString, expected);
        const AppRecord app = PresentersTest::exampleApp([&](AppRecord &a) { a.vendor_updater_name = key; });
        QCOMPARE(AppTrustPresenter::vendorDisplayName(app, testVendors()), expected);
    }

    // The tone of each verdict, and what that tone says.
    void tones_data()
    {
        QTest::addColumn<AppTrustState>("state");
        QTest::addColumn<PostureTone>("posture");
        QTest::addColumn<Tone>("tone");
        // Adds one row per call, so each verdict sits on one line with its posture tone and kit
        // tone.
        auto row = [](const char *name, AppTrustState state, PostureTone posture, Tone tone) {
            QTest::newRow(name) << state << posture << tone;
        };
        row("community verified", AppTrustState::currentCommunityVerified, PostureTone::green, Tone::good);
        row("locally verified", AppTrustState::currentLocallyVerified, PostureTone::green, Tone::good);
        row("unverified", AppTrustState::currentUnverified, PostureTone::neutral, Tone::neutral);
        row("outdated trusted", AppTrustState::outdatedTrusted, PostureTone::orange, Tone::caution);
        row("outdated at risk", AppTrustState::outdatedAtRisk, PostureTone::red, Tone::risk);
        row("updating", AppTrustState::updating, PostureTone::orange, Tone::caution);
        row("queued", AppTrustState::queued, PostureTone::neutral, Tone::neutral);
        row("skipped", AppTrustState::skipped, PostureTone::neutral, Tone::neutral);
        row("failed", AppTrustState::failed, PostureTone::red, Tone::risk);
    }

    void tones()
    {
        QFETCH(AppTrustState, state);
        QFETCH(PostureTone, posture);
        QFETCH(Tone, tone);
        QCOMPARE(AppTrustPresenter::tone(state), posture);
        // The kit tone is reached through the posture tone, so this also checks the two mappings
        // chain together.
        QCOMPARE(PosturePresenter::tone(AppTrustPresenter::tone(state)), tone);
    }
};

VARNO_TEST_CLASS(TestTrustPresenter)
#include "tst_trust.moc"
