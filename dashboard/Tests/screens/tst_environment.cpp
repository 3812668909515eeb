/*
 * Tests the environment screen at four levels. The first is the pure text and verdict rules in
 * EnvironmentRules, as QTest data tables. The second is the EnvironmentView sheet over scripted
 * system reads, and the third is the sheet against the simulated engine's retention command. The
 * last is the sheet over the real services of the machine running the tests. ScriptedSystem hands
 * out an EnvironmentServices whose callbacks read its own fields, so a test sets fields before
 * building the view and can gate the extension probe to catch the sheet mid-refresh. Most sheet
 * tests show the view, wait until isLoading turns false, then compare section texts, status dots
 * and button states.
 */
#include "TestRegistry.h"

#include "AppearanceTestSupport.h"
#include "PanelsFixture.h"

#include "engine/ExperimentRecorder.h"
#include "engine/VARNOError.h"
#include "kit/ButtonStyles.h"
#include "kit/SpinnerView.h"
#include "kit/VarnoSignals.h"
#include "model/AppModel.h"
#include "platform/MainBundle.h"
#include "platform/ToolRunner.h"
#include "platform/UpdaterController.h"
#include "platform/UserDefaults.h"
#include "screens/EnvironmentRules.h"
#include "screens/EnvironmentView.h"
#include "screens/PanelParts.h"
#include "services/LaunchAgentManager.h"
#include "services/SparkleUpdater.h"

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

// Lets QTest data columns and QFETCH carry an optional RetentionStatus; reclaimableStorage_data
// uses an empty optional to script a failing engine.
Q_DECLARE_METATYPE(std::optional<RetentionStatus>)

using namespace PanelsTest;

namespace {

// Builds an ESE with one fixed team field, so table rows differ only in bundle id, name, version,
// state and category. An empty name or version lets a row reach the fallbacks in eseTitle and
// eseDetail.
ESE extension(const QString &bundleId, const QString &name, const QString &version, const QString &state,
              ESE::Category category)
{
    return ESE{bundleId, QStringLiteral("ABCDE12345"), name, version, state, category};
}

// Services answering from the test; the calls are counted.
struct ScriptedSystem {
    // The defaults describe a healthy machine: Full Disk Access granted, receipts folder present,
    // agent enabled, login item not registered.
    bool fda = true;
    bool receipts = true;
    int agent = EnvironmentRules::enabled;
    int loginItem = EnvironmentRules::notRegistered;
    // Status that setLoginItem reports after a request to enable; a request to disable always
    // reports notRegistered.
    int loginItemAfterSet = EnvironmentRules::enabled;
    QList<ESE> extensions;
    // A default RetentionStatus means nothing pending; an empty optional makes retentionStatus
    // throw instead of answering.
    std::optional<RetentionStatus> retention = RetentionStatus();
    // Not owned. When set, the probe waits on this gate, so a test can hold the refresh with the
    // statuses read but the extensions still unknown.
    Gate *probeGate = nullptr;
    // Each value passed to setLoginItem, in call order.
    QList<bool> loginSets;
    // Each event name the view records, in order, so tests can count how often the detection
    // banner is reported.
    QStringList events;

    // Every callback captures this, so the ScriptedSystem must outlive any view built from the
    // result. Fields changed after construction are seen by the next call, since nothing is copied
    // into the lambdas.
    EnvironmentServices services()
    {
        EnvironmentServices s;
        s.hasFullDiskAccess = [this] { return fda; };
        s.receiptsFolderExists = [this] { return receipts; };
        s.agentStatus = [this] { return agent; };
        s.loginItemStatus = [this] { return loginItem; };
        // A coroutine, so awaiting the gate suspends only the probe; the other status callbacks
        // have already answered by then.
        s.probeExtensions = [this]() -> QCoro::Task<QList<ESE>> {
            if (probeGate)
                co_await probeGate->pass();
            co_return extensions;
        };
        s.retentionStatus = [this]() -> QCoro::Task<RetentionStatus> {
            // An empty optional throws a process failure with exit code 1, standing for a locked
            // database. The "engine fails" row below expects the summary then to read as if
            // nothing could be reclaimed.
            if (!retention)
                throw VARNOError::processFailure(1, QStringLiteral("database is locked"));
            co_return *retention;
        };
        s.setLoginItem = [this](bool enabled) {
            loginSets << enabled;
            // Enabling reports the scripted after-set status; disabling always reports
            // notRegistered, whatever the fields hold.
            return enabled ? loginItemAfterSet : EnvironmentRules::notRegistered;
        };
        s.recordEvent = [this](const QString &event) { events << event; };
        return s;
    }
};

// Count follows bytes: any positive amount is one pending item and zero is none. For example,
// reclaimable(1536) is one item of 1536 bytes, which the summary renders as 1.5 KB.
RetentionStatus reclaimable(qint64 bytes)
{
    RetentionStatus status;
    status.pendingPlan.bytes = bytes;
    status.pendingPlan.count = bytes > 0 ? 1 : 0;
    return status;
}

// Fails the calling QVERIFY if loading never ends within waitUntil's limit, so a stuck refresh is
// reported instead of comparing half-filled sections.
bool refreshed(EnvironmentView &view)
{
    return VarnoTest::waitUntil([&view] { return !view.isLoading(); });
}

} // namespace

// The screen's rules, as tables.
class TestEnvironmentRules : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Columns are the Snapshot fields in order: Full Disk Access, agent status, login item status,
    // stored wish to open at login, and reclaimable bytes. The rows pin the precedence. Missing
    // access outranks everything. An agent that is not enabled (0, 2, unconfirmed, or any code
    // outside the known ones) outranks the login item. A pending login counts only when the wish
    // is set. Any positive byte count turns "ready" orange.
    void summary_data()
    {
        QTest::addColumn<bool>("fda");
        QTest::addColumn<int>("agent");
        QTest::addColumn<int>("login");
        QTest::addColumn<bool>("pref");
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<PostureTone>("tone");
        // The two green rows share this exact title and detail, so any extra wording in the ready
        // case fails both.
        const QString ready = QStringLiteral("Environment ready");
        const QString readyDetail = QStringLiteral("Core permissions and background services are in place.");
        // Access and agent both fail here, but only the access verdict is shown.
        QTest::newRow("no access, no agent")
            << false << 0 << 0 << false << qint64(0) << QStringLiteral("Permissions incomplete")
            << QStringLiteral("Full Disk Access is missing, so some provenance and "
                              "removal context will be incomplete.")
            << PostureTone::orange;
        QTest::newRow("fresh sheet") << true << 0 << 0 << false << qint64(0)
                                     << QStringLiteral("Background scan needs attention")
                                     << QStringLiteral("VARNO can still run manually, but background scanning is not "
                                                       "currently active.")
                                     << PostureTone::orange;
        // Agent status 2 (waiting for approval) counts as not running, like 0.
        QTest::newRow("agent waits for approval")
            << true << 2 << 1 << false << qint64(0) << QStringLiteral("Background scan needs attention")
            << QStringLiteral("VARNO can still run manually, but background "
                              "scanning is not currently active.")
            << PostureTone::orange;
        // Login status 2 with the wish set gives its own orange verdict once access and agent are
        // fine.
        QTest::newRow("login pending approval")
            << true << 1 << 2 << true << qint64(0) << QStringLiteral("Login launch pending approval")
            << QStringLiteral("You asked VARNO to open at login, but macOS has not "
                              "enabled it yet.")
            << PostureTone::orange;
        // A login item that is off and not wished for is no fault: the verdict stays green.
        QTest::newRow("login not wished")
            << true << 1 << 0 << false << qint64(0) << ready << readyDetail << PostureTone::green;
        // 1536 bytes is shown as 1.5 KB, so the size is divided by 1024 and given one decimal.
        QTest::newRow("storage to reclaim")
            << true << 1 << 1 << true << qint64(1536) << QStringLiteral("Environment ready — storage can be reclaimed")
            << QStringLiteral("VARNO can free 1.5 KB of old backups — see Settings → "
                              "Storage.")
            << PostureTone::orange;
        // Any positive amount counts, even one byte; the detail keeps the unit text exactly as the
        // rule formats it for a count of 1.
        QTest::newRow("one byte") << true << 1 << 1 << false << qint64(1)
                                  << QStringLiteral("Environment ready — storage can be reclaimed")
                                  << QStringLiteral("VARNO can free 1 bytes of old backups — see Settings → Storage.")
                                  << PostureTone::orange;
        QTest::newRow("nothing to reclaim")
            << true << 1 << 1 << true << qint64(0) << ready << readyDetail << PostureTone::green;
        // A registration that no service manager confirms is treated as not running.
        QTest::newRow("agent registered, no manager answers")
            << true << EnvironmentRules::unconfirmed << 1 << false << qint64(0)
            << QStringLiteral("Background scan needs attention")
            << QStringLiteral("VARNO can still run manually, but background scanning is not currently active.")
            << PostureTone::orange;
        // An agent code the rules do not know is also treated as not running, not as ready.
        QTest::newRow("agent status out of range")
            << true << 7 << 1 << false << qint64(0) << QStringLiteral("Background scan needs attention")
            << QStringLiteral("VARNO can still run manually, but background "
                              "scanning is not currently active.")
            << PostureTone::orange;
    }

    // The Snapshot is brace-initialised in the column order, so reordering its fields would
    // silently shuffle these inputs. The detail is compared as an optional, so a missing detail
    // fails even if the title matches.
    void summary()
    {
        QFETCH(bool, fda);
        QFETCH(int, agent);
        QFETCH(int, login);
        QFETCH(bool, pref);
        QFETCH(qint64, bytes);
        QFETCH(QString, title);
        QFETCH(QString, detail);
        QFETCH(PostureTone, tone);
        const PosturePresentation result = EnvironmentRules::summary({fda, agent, login, pref, bytes});
        QCOMPARE(result.title, title);
        QCOMPARE(result.detail, std::optional(detail));
        QCOMPARE(result.tone, tone);
    }

    // One status code feeds both texts. The agent side has its own sentence for 0 to 3 and for
    // unconfirmed, and "Unknown state." for anything else. The login side reads "Active." only for
    // 1 and asks for approval only for 2; every other code, including 3, unconfirmed and
    // negatives, reads "Disabled.".
    void statusTexts_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("agent");
        QTest::addColumn<QString>("login");
        QTest::newRow("not registered") << 0
                                        << QStringLiteral("Not registered. Brusk can't scan while the app is closed.")
                                        << QStringLiteral("Disabled.");
        QTest::newRow("enabled") << 1 << QStringLiteral("Running every hour. Logs at ~/Library/Logs/VARNO/scan.err.")
                                 << QStringLiteral("Active.");
        QTest::newRow("requires approval") << 2 << QStringLiteral("Waiting for your approval in System Settings.")
                                           << QStringLiteral("Approval required in System Settings.");
        QTest::newRow("not found") << 3
                                   << QStringLiteral("Background agent bundle not found in this build. This is normal in "
                                                     "some local development runs.")
                                   << QStringLiteral("Disabled.");
        QTest::newRow("registered, no manager answers")
            << EnvironmentRules::unconfirmed
            << QStringLiteral("Registered, but no service manager answered. Brusk can't confirm that it runs.")
            << QStringLiteral("Disabled.");
        QTest::newRow("other") << 4 << QStringLiteral("Unknown state.") << QStringLiteral("Disabled.");
        QTest::newRow("negative") << -1 << QStringLiteral("Unknown state.") << QStringLiteral("Disabled.");
    }

    void statusTexts()
    {
        QFETCH(int, status);
        QFETCH(QString, agent);
        QFETCH(QString, login);
        QCOMPARE(EnvironmentRules::agentDetail(status), agent);
        QCOMPARE(EnvironmentRules::loginItemDetail(status), login);
    }

    // Denial wins whether or not the folder exists. The "Nothing to read" text appears only when
    // access is granted and the folder is missing.
    void fullDiskAccessTexts_data()
    {
        QTest::addColumn<bool>("granted");
        QTest::addColumn<bool>("folderExists");
        QTest::addColumn<QString>("detail");
        const QString denied = QStringLiteral(
            "Denied. Brusk can't read PKG receipts — Clean Remove won't have full context.");
        // Granted with the folder present is the only case that claims the receipts can be read.
        QTest::newRow("granted") << true << true
                                 << QStringLiteral("Granted. Brusk can read /private/var/db/receipts for provenance.");
        QTest::newRow("no receipts folder")
            << true << false
            << QStringLiteral("Nothing to read. This system has no "
                              "/private/var/db/receipts, so there are no PKG receipts for "
                              "Brusk to use.");
        QTest::newRow("denied") << false << true << denied;
        QTest::newRow("denied, no folder") << false << false << denied;
    }

    void fullDiskAccessTexts()
    {
        QFETCH(bool, granted);
        QFETCH(bool, folderExists);
        QFETCH(QString, detail);
        QCOMPARE(EnvironmentRules::fullDiskAccessDetail(granted, folderExists), detail);
    }

    // The build is appended in parentheses only when it is non-empty and differs from the short
    // version. A short version that is "?", empty or absent yields the development-build label,
    // whatever the build says.
    void versionLabel_data()
    {
        QTest::addColumn<std::optional<QString>>("shortVersion");
        QTest::addColumn<std::optional<QString>>("build");
        QTest::addColumn<QString>("label");
        const auto text = [](const char *value) { return std::optional<QString>(QString::fromUtf8(value)); };
        const QString development = QStringLiteral("Currently running a development build");
        QTest::newRow("with build") << text("1.4.2") << text("88") << QStringLiteral("Currently running v1.4.2 (88)");
        QTest::newRow("build equals version")
            << text("1.4.2") << text("1.4.2") << QStringLiteral("Currently running v1.4.2");
        QTest::newRow("empty build") << text("1.4.2") << text("") << QStringLiteral("Currently running v1.4.2");
        QTest::newRow("no build") << text("1.4.2") << std::optional<QString>()
                                  << QStringLiteral("Currently running v1.4.2");
        QTest::newRow("question mark") << text("?") << text("88") << development;
        QTest::newRow("empty") << text("") << text("88") << development;
        QTest::newRow("absent") << std::optional<QString>() << text("88") << development;
    }

    void versionLabel()
    {
        QFETCH(std::optional<QString>, shortVersion);
        QFETCH(std::optional<QString>, build);
        QFETCH(QString, label);
        QCOMPARE(EnvironmentRules::currentVersionLabel(shortVersion, build), label);
    }

    // Per these rows, "activated" or "enabled" in the state marks it active, case-insensitively
    // and inside brackets. States made only of "deactivated", "disabled" or "terminated" wording,
    // and an empty state, are inactive.
    void extensionActive_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("active");
        QTest::newRow("activated enabled") << QStringLiteral("activated enabled") << true;
        QTest::newRow("activated, waiting") << QStringLiteral("activated waiting for user") << true;
        QTest::newRow("upper case") << QStringLiteral("ENABLED") << true;
        QTest::newRow("in brackets") << QStringLiteral("[enabled]") << true;
        QTest::newRow("deactivated") << QStringLiteral("deactivated") << false;
        QTest::newRow("disabled") << QStringLiteral("disabled") << false;
        QTest::newRow("deactivated, disabled") << QStringLiteral("terminated deactivated disabled") << false;
        QTest::newRow("terminated") << QStringLiteral("terminated waiting to uninstall on reboot") << false;
        QTest::newRow("empty") << QString() << false;
    }

    void extensionActive()
    {
        QFETCH(QString, state);
        QFETCH(bool, active);
        QCOMPARE(EnvironmentRules::eseIsActive(state), active);
    }

    // The title falls back to the bundle id when the name is empty, and an empty version shows as
    // an em dash. The detail joins bundle id, version and category label with middle dots. Only
    // network filters and endpoint security carry a note; drivers and unknown categories get none.
    void extensionRows_data()
    {
        QTest::addColumn<ESE>("row");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<std::optional<QString>>("note");
        QTest::newRow("network filter") << extension(QStringLiteral("com.example.filter"), QStringLiteral("Filter"),
                                                     QStringLiteral("5.5"), QStringLiteral("activated enabled"),
                                                     ESE::Category::networkFilter)
                                        << QStringLiteral("Filter")
                                        << QStringLiteral("com.example.filter · 5.5 · Network filter")
                                        << std::optional(
                                               QStringLiteral("May block Sparkle feed polls and GitHub downloads."));
        QTest::newRow("endpoint security, no name or version")
            << extension(QStringLiteral("com.example.guard"), QString(), QString(), QStringLiteral("enabled"),
                         ESE::Category::endpointSecurity)
            << QStringLiteral("com.example.guard") << QStringLiteral("com.example.guard · — · Endpoint security")
            << std::optional(QStringLiteral("May quarantine downloaded DMGs or slow subprocess calls."));
        QTest::newRow("driver") << extension(QStringLiteral("com.example.driver"), QStringLiteral("Driver"),
                                             QStringLiteral("1"), QString(), ESE::Category::driverExtension)
                                << QStringLiteral("Driver")
                                << QStringLiteral("com.example.driver · 1 · Driver extension")
                                << std::optional<QString>();
        QTest::newRow("unknown") << extension(QStringLiteral("com.example.x"), QStringLiteral("X"), QStringLiteral("2"),
                                              QString(), ESE::Category::unknown)
                                 << QStringLiteral("X") << QStringLiteral("com.example.x · 2 · Extension")
                                 << std::optional<QString>();
    }

    void extensionRows()
    {
        QFETCH(ESE, row);
        QFETCH(QString, title);
        QFETCH(QString, detail);
        QFETCH(std::optional<QString>, note);
        QCOMPARE(EnvironmentRules::eseTitle(row), title);
        QCOMPARE(EnvironmentRules::eseDetail(row), detail);
        QCOMPARE(EnvironmentRules::categoryNote(row.category), note);
    }

    // Where to check for a new VARNO while its updater can; otherwise why
    // the panel's "Update VARNO" and Check for Updates… are disabled.
    void updateHint_data()
    {
        QTest::addColumn<EnvironmentRules::SelfUpdate>("selfUpdate");
        QTest::addColumn<QString>("hint");
        QTest::newRow("the updater can check")
            << EnvironmentRules::SelfUpdate::canCheck
            << QStringLiteral("Menu bar panel → \"Update VARNO\", or Workshop menu VARNO → Check for Updates…");
        QTest::newRow("no update feed") << EnvironmentRules::SelfUpdate::noFeed
                                        << QStringLiteral(
                                               "This build has no update feed, so VARNO can't check for updates itself.");
        QTest::newRow("the updater cannot check")
            << EnvironmentRules::SelfUpdate::cannotCheck
            << QStringLiteral("VARNO's updater can't check for updates right now.");
    }

    // Each SelfUpdate value maps to exactly one hint; updateSection below checks that the sheet
    // shows the one matching the live updater.
    void updateHint()
    {
        QFETCH(EnvironmentRules::SelfUpdate, selfUpdate);
        QFETCH(QString, hint);
        QCOMPARE(EnvironmentRules::updateHint(selfUpdate), hint);
    }

    // engineLine yields nothing for an absent or empty version and prefixes "Engine: " otherwise.
    // downloadUrl adds a download fragment to a valid site URL and returns an invalid QUrl for
    // text that is not a URL.
    void updateTexts()
    {
        QCOMPARE(EnvironmentRules::engineLine(std::nullopt), std::nullopt);
        QCOMPARE(EnvironmentRules::engineLine(QString()), std::nullopt);
        QCOMPARE(EnvironmentRules::engineLine(QStringLiteral("2.3.0")), std::optional(QStringLiteral("Engine: 2.3.0")));
        // The asterisks around the word are markup; textsAreReadWithoutMarkup checks that a screen
        // reader gets the sentence without them.
        QCOMPARE(EnvironmentRules::updateNote(QStringLiteral("varno.org")),
                 QStringLiteral("Scan / Update all only patch *other* apps — not VARNO itself. Manual: varno.org DMG + "
                                "SHA256."));
        const QString site = QStringLiteral("https://varno.org");
        QCOMPARE(EnvironmentRules::websiteDomain(site), QStringLiteral("varno.org"));
        QCOMPARE(EnvironmentRules::downloadUrl(site), QUrl(QStringLiteral("https://varno.org#download")));
        QVERIFY(!EnvironmentRules::downloadUrl(QStringLiteral("not a url")).isValid());
        // As pinned here, probing takes the first flag, "none" the second, and the list is shown
        // when neither is set.
        QCOMPARE(EnvironmentRules::extensionsContent(true, false), EnvironmentRules::ExtensionsContent::probing);
        QCOMPARE(EnvironmentRules::extensionsContent(false, true), EnvironmentRules::ExtensionsContent::none);
        QCOMPARE(EnvironmentRules::extensionsContent(false, false), EnvironmentRules::ExtensionsContent::list);
    }
};

// The sheet over scripted system reads: its refresh, sections, switch,
// banner and links.
class TestEnvironmentSheet : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Before the first refresh the summary already has a verdict from the construction-time
    // defaults, and the view reports loading. Showing the view starts the refresh; with the probe
    // gated, the statuses land first, so the summary turns ready while extensions still read as
    // probing.
    void freshSheetBeforeItsRefresh()
    {
        AppModel model(quietServices());
        ScriptedSystem system;
        system.extensions = {extension(QStringLiteral("com.example.filter"), QStringLiteral("Filter"),
                                       QStringLiteral("1"), QStringLiteral("enabled"), ESE::Category::networkFilter)};
        Gate probe;
        system.probeGate = &probe;
        EnvironmentView view(&model, system.services());
        QCOMPARE(view.summary().title, QStringLiteral("Background scan needs attention"));
        QVERIFY(view.isLoading());
        view.show();
        // A count of exactly one proves the probe was started once and is now suspended on the
        // gate.
        QVERIFY(VarnoTest::waitUntil([&] { return probe.entered == 1; }));
        // Statuses are in; the probe has not answered.
        QCOMPARE(view.summary().title, QStringLiteral("Environment ready"));
        QCOMPARE(view.sectionTexts(QStringLiteral("Security extensions")),
                 (QStringList{QStringLiteral("SECURITY EXTENSIONS"), QStringLiteral("Probing system extensions…")}));
        // Releasing the gate lets the probe return its one extension and the refresh finish.
        probe.open();
        QVERIFY(refreshed(view));
        QCOMPARE(view.eses().size(), 1);
        // Five texts: the section header, its intro, and the title, detail and note of the single
        // network filter.
        QCOMPARE(view.sectionTexts(QStringLiteral("Security extensions")).size(), 5);
        QCOMPARE(view.minimumSize(), QSize(540, 520));
        // Done is the default button, so Return reaches it from the sheet and closes it.
        QVERIFY(view.doneButton()->isDefault());
        QTest::keyClick(&view, Qt::Key_Return);
        QVERIFY(!view.isVisible());
    }

    // While the statuses are read, no row tells a verdict it has not read:
    // a spinner stands in place of the dots, and the login switch takes no
    // change that the read would overwrite.
    void statusesBeingReadTellNoVerdict()
    {
        // The scripted agent matches the preview's, so the texts checked below would be present if
        // the view showed them before reading.
        AppModel model(quietServices());
        ScriptedSystem system;
        system.agent = EnvironmentRules::notRegistered;
        EnvironmentView view(&model, system.services());
        EnvironmentRules::Snapshot unread;
        unread.agentStatus = EnvironmentRules::notRegistered;
        // The last argument marks the statuses as still being read, as the statusesRead checks
        // before and after it confirm.
        view.showPreview(unread, {}, true);
        view.show();
        QVERIFY(!view.statusesRead());
        const QStringList told = view.sectionTexts(QStringLiteral("Posture"))
            + view.sectionTexts(QStringLiteral("Background scan")) + view.sectionTexts(QStringLiteral("Permissions"));
        QVERIFY2(!told.contains(QStringLiteral("Background scan needs attention")), qPrintable(told.join(u'|')));
        QVERIFY2(!told.contains(EnvironmentRules::agentDetail(EnvironmentRules::notRegistered)),
                 qPrintable(told.join(u'|')));
        // No dot at all, rather than a red one, while the agent status is unread.
        QVERIFY(view.sectionDots(QStringLiteral("Background scan")).isEmpty());
        QVERIFY(!view.loginSwitch()->isEnabled());
        const QList<SpinnerView *> spinners = view.findChildren<SpinnerView *>();
        QVERIFY(std::any_of(spinners.cbegin(), spinners.cend(),
                            [&view](const SpinnerView *spinner) { return spinner->isVisibleTo(&view); }));
        // Each spinner has its row's title beside it, and sits on the middle
        // of the title's first line, where the dot will.
        view.layout()->activate();
        int beside = 0;
        for (const SpinnerView *spinner : spinners) {
            if (!spinner->isVisibleTo(&view))
                continue;
            // The spinner's row is its parent widget; that row's own layout is activated too
            // before its labels' positions are compared.
            QWidget *body = spinner->parentWidget();
            body->layout()->activate();
            const QLabel *title = nullptr;
            for (const QLabel *label : body->findChildren<QLabel *>()) {
                // A candidate title sits to the right of the spinner, shows text, and overlaps it
                // vertically. Among candidates the topmost wins, which is the row title rather
                // than its detail.
                if (!label->isVisibleTo(&view) || label->text().isEmpty() || label->x() <= spinner->x()
                    || label->geometry().bottom() < spinner->y() || label->y() > spinner->geometry().bottom())
                    continue;
                if (!title || label->y() < title->y())
                    title = label;
            }
            QVERIFY2(title,
                     qPrintable(
                         QStringLiteral("a spinner at %1,%2 with no title beside it").arg(spinner->x()).arg(spinner->y())));
            ++beside;
            // The middle of the title's first line is the label's top, plus its contents margin,
            // plus half a line of its font. For example, a label at y 40 with a zero margin and a
            // 16 px line gives 48.
            const qreal lineMiddle = title->y() + title->contentsRect().top()
                + QFontMetricsF(title->font()).height() / 2.0;
            const qreal spinnerMiddle = spinner->y() + spinner->height() / 2.0;
            // A 1.5 px tolerance absorbs rounding between integer widget positions and fractional
            // font metrics.
            QVERIFY2(qAbs(spinnerMiddle - lineMiddle) <= 1.5,
                     qPrintable(QStringLiteral("the spinner's middle at %1, \"%2\"'s first line's at %3")
                                    .arg(spinnerMiddle)
                                    .arg(title->text())
                                    .arg(lineMiddle)));
        }
        // At least three spinners stood beside titles, so the loop was not vacuous.
        QVERIFY(beside >= 3);

        // Once read, the rows tell what was read.
        view.showPreview(unread, {}, false);
        QVERIFY(view.statusesRead());
        QVERIFY(view.sectionTexts(QStringLiteral("Posture")).contains(QStringLiteral("Background scan needs attention")));
        QVERIFY(view.sectionTexts(QStringLiteral("Background scan"))
                    .contains(EnvironmentRules::agentDetail(EnvironmentRules::notRegistered)));
        QVERIFY(view.loginSwitch()->isEnabled());
        for (const SpinnerView *spinner : view.findChildren<SpinnerView *>())
            QVERIFY(!spinner->isVisibleTo(&view));
    }

    // The last two columns hold the expected first dot of Permissions and of Background scan, and
    // the Posture title. The Settings link shows only when access is denied. The approval link
    // shows only when the agent waits for approval.
    void sectionsFollowTheStatuses_data()
    {
        QTest::addColumn<bool>("fda");
        QTest::addColumn<bool>("receipts");
        QTest::addColumn<int>("agent");
        QTest::addColumn<QStringList>("permissions");
        QTest::addColumn<bool>("settingsButton");
        QTest::addColumn<QStringList>("background");
        QTest::addColumn<bool>("approveButton");
        QTest::addColumn<QList<bool>>("dots"); // permissions, background scan
        QTest::addColumn<QString>("posture");
        QTest::newRow("granted, running")
            << true << true << 1
            << QStringList{QStringLiteral("PERMISSIONS"), QStringLiteral("Full Disk Access"),
                           QStringLiteral("Granted. Brusk can read /private/var/db/receipts for provenance.")}
            << false
            << QStringList{QStringLiteral("BACKGROUND SCAN"), QStringLiteral("Hourly scan agent"),
                           QStringLiteral("Running every hour. Logs at ~/Library/Logs/VARNO/scan.err.")}
            << false << QList<bool>{true, true} << QStringLiteral("Environment ready");
        QTest::newRow("denied, waiting for approval")
            << false << true << 2
            << QStringList{QStringLiteral("PERMISSIONS"), QStringLiteral("Full Disk Access"),
                           QStringLiteral("Denied. Brusk can't read PKG receipts — Clean Remove won't have full context.")}
            << true
            << QStringList{QStringLiteral("BACKGROUND SCAN"), QStringLiteral("Hourly scan agent"),
                           QStringLiteral("Waiting for your approval in System Settings.")}
            << true << QList<bool>{false, false} << QStringLiteral("Permissions incomplete");
        QTest::newRow("unknown agent state")
            << true << true << 9
            << QStringList{QStringLiteral("PERMISSIONS"), QStringLiteral("Full Disk Access"),
                           QStringLiteral("Granted. Brusk can read /private/var/db/receipts for provenance.")}
            << false
            << QStringList{QStringLiteral("BACKGROUND SCAN"), QStringLiteral("Hourly scan agent"),
                           QStringLiteral("Unknown state.")}
            << false << QList<bool>{true, false} << QStringLiteral("Background scan needs attention");
        // A system without the receipts folder and without a service manager
        // that answers (a Linux machine with no user systemd).
        QTest::newRow("no receipts folder, agent unconfirmed")
            << true << false << EnvironmentRules::unconfirmed
            << QStringList{QStringLiteral("PERMISSIONS"), QStringLiteral("Full Disk Access"),
                           QStringLiteral("Nothing to read. This system has no /private/var/db/receipts, so there are "
                                          "no PKG receipts for Brusk to use.")}
            << false
            << QStringList{QStringLiteral("BACKGROUND SCAN"), QStringLiteral("Hourly scan agent"),
                           QStringLiteral("Registered, but no service manager answered. Brusk can't confirm that it "
                                          "runs.")}
            << false << QList<bool>{true, false} << QStringLiteral("Background scan needs attention");
    }

    void sectionsFollowTheStatuses()
    {
        QFETCH(bool, fda);
        QFETCH(bool, receipts);
        QFETCH(int, agent);
        QFETCH(QStringList, permissions);
        QFETCH(bool, settingsButton);
        QFETCH(QStringList, background);
        QFETCH(bool, approveButton);
        QFETCH(QList<bool>, dots);
        QFETCH(QString, posture);
        // Kept alive for the test, so any URL the sheet tries to open is recorded and checked as
        // empty at the end.
        WorkspaceScope workspace;
        AppModel model(quietServices());
        ScriptedSystem system;
        system.fda = fda;
        system.receipts = receipts;
        system.agent = agent;
        EnvironmentView view(&model, system.services());
        view.show();
        QVERIFY(refreshed(view));
        QCOMPARE(view.sectionTexts(QStringLiteral("Permissions")), permissions);
        QCOMPARE(view.sectionTexts(QStringLiteral("Background scan")), background);
        // Index 1 skips the section header and lands on the verdict title.
        QCOMPARE(view.sectionTexts(QStringLiteral("Posture")).value(1), posture);
        QCOMPARE(view.openSettingsButton()->isVisible(), settingsButton);
        QCOMPARE(view.approveButton()->isVisible(), approveButton);
        QCOMPARE((QList<bool>{view.sectionDots(QStringLiteral("Permissions")).value(0),
                              view.sectionDots(QStringLiteral("Background scan")).value(0)}),
                 dots);
        // System Settings has no counterpart here: the links say why they are off.
        for (QPushButton *link : {view.openSettingsButton(), view.approveButton()}) {
            QVERIFY(!link->isEnabled());
            QVERIFY(!link->toolTip().isEmpty());
        }
        QVERIFY(workspace.workspace->openedUrls().isEmpty());
    }

    // The sections scroll only when they do not fit at the sheet's width
    // (not at their narrowest), and the buttons are the app's: Done the gold
    // primary, the sections' the quiet secondary.
    void scrollBarShowsOnlyWhenTheSectionsDoNotFit()
    {
        AppModel model(quietServices());
        ScriptedSystem system;
        EnvironmentView view(&model, system.services());
        // Tall enough for every section at a 600 px width, so any bar would come from measuring
        // the sections at their narrowest.
        view.resize(600, 1100);
        view.show();
        QVERIFY(refreshed(view));
        QCoreApplication::processEvents();
        auto *scroll = view.findChild<QScrollArea *>();
        QVERIFY(scroll && scroll->widget());
        // scrollsWithRoom is asked with a positive and then a negative room value; the sections
        // must not scroll in the first case and must in the second.
        QVERIFY(!AppearanceTest::scrollsWithRoom(&view, scroll, scroll->widget(), 4));
        QVERIFY(AppearanceTest::scrollsWithRoom(&view, scroll, scroll->widget(), -60));

        // The cast fails, and the test with it, if Done is a plain QPushButton without the app's
        // button styles.
        auto *done = qobject_cast<StyledButton *>(view.doneButton());
        QVERIFY(done);
        QVERIFY(done->buttonStyle() == PrimaryButtonStyle());
        QVERIFY(done->isDefault());
        // Every link in the sections uses the secondary style, even those hidden in this state.
        for (QPushButton *button : {view.websiteButton(), view.openSettingsButton(), view.approveButton()}) {
            auto *styled = qobject_cast<StyledButton *>(button);
            QVERIFY2(styled, qPrintable(button->text()));
            QVERIFY2(styled->buttonStyle() == SecondaryButtonStyle(), qPrintable(button->text()));
        }
    }

    // Every section can be brought on screen from the keyboard: Page Down
    // and Page Up scroll the sections from the header's Done as from a
    // control among them, down to the last one and back to the first.
    void pageKeysReachEverySection_data()
    {
        QTest::addColumn<QString>("from");
        QTest::newRow("Done") << QStringLiteral("done");
        QTest::newRow("the website's button") << QStringLiteral("website");
    }

    void pageKeysReachEverySection()
    {
        QFETCH(QString, from);
        AppModel model(quietServices());
        ScriptedSystem system;
        EnvironmentView view(&model, system.services());
        // Short enough that the last section starts out of view, so Page Down has work to do.
        view.resize(600, 500);
        view.show();
        view.activateWindow();
        // Key clicks go to the focus widget, which has keyboard focus only once the window is
        // active.
        QVERIFY(QTest::qWaitForWindowActive(&view));
        QVERIFY(refreshed(view));
        auto *scroll = view.findChild<QScrollArea *>();
        QVERIFY(scroll && scroll->widget());
        // Two starting points: the header's Done, outside the scroll area, and a button inside it.
        // Both must scroll the sections.
        QWidget *control = from == QLatin1String("done") ? static_cast<QWidget *>(view.doneButton())
                                                         : static_cast<QWidget *>(view.websiteButton());
        control->setFocus(Qt::TabFocusReason);
        QCOMPARE(QApplication::focusWidget(), control);
        // Starts from the top, whatever scroll position the first layout left.
        scroll->verticalScrollBar()->setValue(0);
        // A section counts as shown only when its whole rectangle, mapped into the viewport, lies
        // inside the viewport.
        const auto shows = [scroll](const QWidget *section) {
            const QRect shown(section->mapTo(scroll->viewport(), QPoint(0, 0)), section->size());
            return scroll->viewport()->rect().contains(shown);
        };
        QWidget *last = view.sectionWidget(QStringLiteral("Security extensions"));
        QWidget *first = view.sectionWidget(QStringLiteral("Posture"));
        QVERIFY(last && first);
        QVERIFY(!shows(last));
        // Twenty presses bound the loop, so keys that never scroll end in a failed check instead
        // of an endless loop.
        for (int page = 0; page < 20 && !shows(last); ++page)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_PageDown);
        QVERIFY(shows(last));
        QVERIFY(!shows(first));
        for (int page = 0; page < 20 && !shows(first); ++page)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_PageUp);
        QVERIFY(shows(first));
        // Paging scrolls the sections without moving focus away from the control that had it.
        QCOMPARE(QApplication::focusWidget(), control);
    }

    // The guard has no name or version, so its title falls back to the bundle id and its version
    // to an em dash. The old filter's state is inactive, so its dot is red.
    void extensionsAreListedInProbeOrder()
    {
        AppModel model(quietServices());
        ScriptedSystem system;
        system.extensions = {extension(QStringLiteral("com.example.guard"), QString(), QString(),
                                       QStringLiteral("activated enabled"), ESE::Category::endpointSecurity),
                             extension(QStringLiteral("com.example.old"), QStringLiteral("Old Filter"),
                                       QStringLiteral("2"), QStringLiteral("terminated deactivated"),
                                       ESE::Category::networkFilter)};
        EnvironmentView view(&model, system.services());
        view.show();
        QVERIFY(refreshed(view));
        const QStringList texts = view.sectionTexts(QStringLiteral("Security extensions"));
        // mid(2) drops the header and the intro sentence; each extension then adds title, detail
        // and note, in probe order.
        QCOMPARE(texts.mid(2),
                 (QStringList{QStringLiteral("com.example.guard"),
                              QStringLiteral("com.example.guard · — · Endpoint security"),
                              QStringLiteral("May quarantine downloaded DMGs or slow subprocess calls."),
                              QStringLiteral("Old Filter"), QStringLiteral("com.example.old · 2 · Network filter"),
                              QStringLiteral("May block Sparkle feed polls and GitHub downloads.")}));
        QVERIFY(texts.at(1).startsWith(QStringLiteral("These extensions run in the background")));
        QCOMPARE(view.sectionDots(QStringLiteral("Security extensions")), (QList<bool>{true, false}));
    }

    void noExtensionsAndTheProbeTool()
    {
        // The probe itself, on a machine without the tool, and with a fake one.
        AppModel model(quietServices());
        ScriptedSystem system;
        // Only the probe is swapped for the system one; statuses and retention stay scripted, so
        // the checks depend only on the probe tool.
        EnvironmentServices services = system.services();
        services.probeExtensions = EnvironmentServices::system().probeExtensions;
        {
            VarnoTest::FakeTools tools;
            // Points the probe at a file that does not exist in the fake tools folder; a missing
            // tool must read as no extensions, not as an error.
            ToolPaths::Scoped absent(ESEProbe::toolPath, tools.filePath(QStringLiteral("absent")));
            EnvironmentView view(&model, services);
            view.show();
            QVERIFY(refreshed(view));
            QCOMPARE(view.sectionTexts(QStringLiteral("Security extensions")).value(1),
                     QStringLiteral("No active endpoint security or network extensions detected."));
        }
        VarnoTest::FakeTools tools;
        // The fake tool prints one section header and one tab-separated row in the listing's
        // layout; the probe must take the name column as the title and the bracketed state as
        // active.
        ToolPaths::Scoped listing(ESEProbe::toolPath,
                                  tools.write(QStringLiteral("systemextensionsctl"),
                                              "echo '--- com.apple.system_extension.network_extension'\n"
                                              "printf '*\\t*\\tMLZF7K7B5R\\tcom.example.net (5.5.3)\\tNet Guard\\t"
                                              "[activated enabled]\\n'\n"));
        // Built after the scoped tool path is in place, so its refresh runs the fake script.
        EnvironmentView view(&model, services);
        view.show();
        QVERIFY(refreshed(view));
        QCOMPARE(view.eses().size(), 1);
        QCOMPARE(view.sectionTexts(QStringLiteral("Security extensions")).value(2), QStringLiteral("Net Guard"));
        QCOMPARE(view.sectionDots(QStringLiteral("Security extensions")), QList<bool>{true});
    }

    // Three outcomes: bytes pending, nothing pending, and an engine that throws. A failure must
    // read like nothing pending, not block the ready verdict.
    void reclaimableStorage_data()
    {
        QTest::addColumn<std::optional<RetentionStatus>>("retention");
        QTest::addColumn<QString>("title");
        QTest::newRow("1.5 KB pending") << std::optional(reclaimable(1536))
                                        << QStringLiteral("Environment ready — storage can be reclaimed");
        QTest::newRow("nothing pending") << std::optional(reclaimable(0)) << QStringLiteral("Environment ready");
        QTest::newRow("engine fails") << std::optional<RetentionStatus>() << QStringLiteral("Environment ready");
    }

    void reclaimableStorage()
    {
        QFETCH(std::optional<RetentionStatus>, retention);
        QFETCH(QString, title);
        AppModel model(quietServices());
        ScriptedSystem system;
        // Login enabled so login wish and status cannot lower the verdict; the title then depends
        // only on the retention answer.
        system.loginItem = EnvironmentRules::enabled;
        system.retention = retention;
        EnvironmentView view(&model, system.services());
        view.show();
        QVERIFY(refreshed(view));
        QCOMPARE(view.summary().title, title);
        QCOMPARE(view.sectionTexts(QStringLiteral("Posture")).value(1), title);
    }

    void loginSwitch()
    {
        // A temporary home keeps the stored login wish out of the real user defaults.
        VarnoTest::TempHome home;
        UserDefaults::open()->setValue(LoginItemManager::launchAtLoginKey, true);
        FakeServicesScope services;
        // The fake backend reports agent and main app as enabled now, and requires approval after
        // any later register.
        services.backend->setStatus({ServiceIdentity::Kind::Agent, LaunchAgentManager::agentPlistName},
                                    SMAppService::Status::enabled);
        services.backend->setStatus({ServiceIdentity::Kind::MainApp, {}}, SMAppService::Status::enabled);
        services.backend->setStatusAfterRegister(SMAppService::Status::requiresApproval);
        AppModel model(quietServices());
        // The real services run against the fake backend, except extensions, retention and access,
        // which are scripted so the result does not depend on this machine.
        EnvironmentServices real = EnvironmentServices::system();
        ScriptedSystem scripted;
        real.probeExtensions = scripted.services().probeExtensions;
        real.retentionStatus = scripted.services().retentionStatus;
        real.hasFullDiskAccess = [] { return true; };
        EnvironmentView view(&model, real);
        view.show();
        QVERIFY(refreshed(view));
        // The stored wish shows; reading it called nothing.
        QVERIFY(view.loginSwitch()->isChecked());
        // Showing the stored wish must not register or unregister anything with the backend.
        QVERIFY(!services.backend->calls().join(QLatin1Char(' ')).contains(QStringLiteral("register")));
        QCOMPARE(view.summary().title, QStringLiteral("Environment ready"));
        QCOMPARE(view.sectionTexts(QStringLiteral("Open at Login")).value(2), QStringLiteral("Active."));

        // Off: unregistered at once, row 3 no longer applies.
        QTest::mouseClick(view.loginSwitch(), Qt::LeftButton);
        // Polled, so the check holds whether the switch applies its change at once or later in the
        // event loop.
        QVERIFY(VarnoTest::waitUntil([&] { return view.loginItemStatus() == EnvironmentRules::notRegistered; }));
        QCOMPARE(view.sectionTexts(QStringLiteral("Open at Login")).value(2), QStringLiteral("Disabled."));
        // Turning off also clears the stored wish; with the wish off, a disabled login item keeps
        // the verdict green.
        QCOMPARE(UserDefaults::open()->value(LoginItemManager::launchAtLoginKey).toBool(), false);
        QCOMPARE(view.summary().title, QStringLiteral("Environment ready"));

        // On again, the system wants approval.
        QTest::keyClick(view.loginSwitch(), Qt::Key_Space);
        QVERIFY(VarnoTest::waitUntil([&] { return view.loginItemStatus() == EnvironmentRules::requiresApproval; }));
        QCOMPARE(view.sectionTexts(QStringLiteral("Open at Login")).value(2),
                 QStringLiteral("Approval required in System Settings."));
        // The wish is on again while the backend now says approval is required, which gives the
        // pending-login verdict.
        QCOMPARE(view.summary().title, QStringLiteral("Login launch pending approval"));
        // Across the two toggles the backend saw both an unregister and a register of the main
        // app.
        QVERIFY(services.backend->calls().contains(QStringLiteral("unregister mainApp")));
        QVERIFY(services.backend->calls().contains(QStringLiteral("register mainApp")));
    }

    void detectionBanner()
    {
        AppModel model(quietServices());
        // A scanned library whose apps all come from one mechanism reads as a detection failure,
        // which the banner reports.
        model.setHasEverScanned(true);
        // Only Homebrew apps: the other mechanisms found nothing.
        model.setApps({app(QStringLiteral("org.a"), QStringLiteral("Alpha"), QStringLiteral("cask"))});
        QVERIFY(model.hasDetectionFailure());
        ScriptedSystem system;
        // Held in a unique_ptr so the view can be destroyed mid-test, proving the diagnostics
        // request does not depend on the sheet surviving.
        auto view = std::make_unique<EnvironmentView>(&model, system.services());
        // Constructing the view records nothing; the event belongs to the banner being shown.
        QVERIFY(system.events.isEmpty());
        view->show();
        QVERIFY(refreshed(*view));
        QVERIFY(view->detectionBanner()->isVisible());
        QCOMPARE(system.events, QStringList{ExperimentRecorder::detectionFailureBannerShown});
        QCOMPARE(view->detectionBanner()->accessibleName(),
                 QStringLiteral("Attention needed. Detection incomplete. One or more update mechanisms returned zero apps. "
                                "Run diagnostics to see what Brusk found."));
        // Repaints and unrelated changes record nothing; each new showing does.
        view->repaint();
        model.setApps({app(QStringLiteral("org.a"), QStringLiteral("Alpha"), QStringLiteral("cask")),
                       app(QStringLiteral("org.b"), QStringLiteral("Beta"), QStringLiteral("cask"))});
        QCOMPARE(system.events.size(), 1);
        // Hiding the banner and showing it again counts as a new showing and records a second
        // event.
        model.setHasEverScanned(false);
        QVERIFY(!view->detectionBanner()->isVisible());
        model.setHasEverScanned(true);
        QVERIFY(view->detectionBanner()->isVisible());
        QCOMPARE(system.events.size(), 2);

        // Watches the app-wide signal that opens diagnostics.
        QSignalSpy diagnostics(&VarnoSignals::instance(), &VarnoSignals::varnoShowDiagnostics);
        QTest::mouseClick(view->runDiagnosticsButton(), Qt::LeftButton);
        QCOMPARE(system.events.constLast(), ExperimentRecorder::detectionFailureBannerCtaClicked);
        QVERIFY(!view->isVisible());
        // The click hides the sheet and records the call-to-action event, but the signal has not
        // fired yet.
        QCOMPARE(diagnostics.count(), 0);
        view.reset(); // the post outlives the sheet
        // The signal still arrives after the view is gone, within five seconds.
        QVERIFY(diagnostics.wait(5000));
        QCOMPARE(diagnostics.count(), 1);
    }

    // A library that was never read says nothing of its mechanisms: no
    // "Detection incomplete" until a list is read, then as that list says.
    void noDetectionClaimWithoutALibrary()
    {
        AppModel model(quietServices());
        model.setHasEverScanned(true);
        // A failed list read with a scan on record: the library state is failed, yet the model
        // claims no detection failure.
        model.noteLibraryReadFailed(LibraryRecord::ReadFailure::listFailed);
        QVERIFY(LibraryStates::failed(model.libraryState()));
        QVERIFY(!model.hasDetectionFailure());
        ScriptedSystem system;
        EnvironmentView view(&model, system.services());
        view.show();
        QVERIFY(refreshed(view));
        QVERIFY(!view.detectionBanner()->isVisible());
        QVERIFY(!system.events.contains(ExperimentRecorder::detectionFailureBannerShown));
        // A list read at last, with only Homebrew apps in it.
        model.setApps({app(QStringLiteral("org.a"), QStringLiteral("Alpha"), QStringLiteral("cask"))});
        QVERIFY(!LibraryStates::failed(model.libraryState()));
        QVERIFY(view.detectionBanner()->isVisible());
    }

    // The banner's button ends where "Done" and the sections' buttons end.
    void bannerButtonLinesUpWithTheOthers()
    {
        AppModel model(quietServices());
        model.setHasEverScanned(true);
        model.setApps({app(QStringLiteral("org.a"), QStringLiteral("Alpha"), QStringLiteral("cask"))});
        ScriptedSystem system;
        // Access denied makes the Settings link visible, so all three buttons are on screen to
        // compare.
        system.fda = false;
        EnvironmentView view(&model, system.services());
        view.resize(600, 1400);
        view.show();
        QVERIFY(refreshed(view));
        QVERIFY(view.detectionBanner()->isVisible());
        QVERIFY(view.openSettingsButton()->isVisible());
        QVERIFY(view.websiteButton()->isVisible());
        // The button's right edge mapped into the view's coordinates, so buttons in different
        // containers can be compared.
        const auto rightEdge = [&view](const QWidget *button) {
            return button->mapTo(&view, QPoint(button->width(), 0)).x();
        };
        // The rows lay out once the event loop turns after the refresh.
        const int done = rightEdge(view.doneButton());
        // Retried for up to twenty seconds because the rows settle only after the event loop runs
        // past the refresh.
        QTRY_COMPARE_WITH_TIMEOUT(rightEdge(view.runDiagnosticsButton()), done, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(rightEdge(view.openSettingsButton()), done, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(rightEdge(view.websiteButton()), done, 20000);
    }

    void noBannerNoEvent()
    {
        AppModel model(quietServices());
        // Never scanned: no failure can be claimed, so neither a banner nor any event may appear.
        model.setHasEverScanned(false);
        ScriptedSystem system;
        EnvironmentView view(&model, system.services());
        view.show();
        QVERIFY(refreshed(view));
        QVERIFY(!view.detectionBanner()->isVisible());
        QVERIFY(system.events.isEmpty());
    }

    // Every wrapped label of the rows is as tall as its lines, its text at
    // the top; the lines of a row's text column are 2 apart.
    void wrappedLabelsTakeTheirOwnHeight()
    {
        AppModel model(quietServices());
        ScriptedSystem system;
        system.extensions = {extension(QStringLiteral("com.example.filter"), QStringLiteral("Filter"),
                                       QStringLiteral("1"), QStringLiteral("enabled"), ESE::Category::networkFilter)};
        EnvironmentView view(&model, system.services());
        // Wide enough that the texts wrap at a stable width, and tall enough for the extension
        // row.
        view.resize(600, 900);
        view.show();
        QVERIFY(refreshed(view));
        int checked = 0;
        int pairs = 0;
        for (const QString &section :
             {QStringLiteral("Posture"), QStringLiteral("Permissions"), QStringLiteral("Privilege model"),
              QStringLiteral("Update VARNO"), QStringLiteral("Background scan"), QStringLiteral("Open at Login"),
              QStringLiteral("Security extensions")}) {
            QWidget *body = view.sectionWidget(section);
            QVERIFY(body);
            for (QLabel *label : body->findChildren<QLabel *>()) {
                // Only visible wrapping labels are checked; single-line labels take their size
                // hint instead.
                if (!label->wordWrap() || !label->isVisible())
                    continue;
                ++checked;
                const QString what = section + QStringLiteral(": ") + label->text();
                // A wrapped label must be exactly as tall as its text needs at its width, neither
                // clipped nor padded.
                QVERIFY2(label->height() == label->heightForWidth(label->width()), qPrintable(what));
                QVERIFY2(label->alignment() & Qt::AlignTop, qPrintable(what));
            }
            // The text columns of the rows (every column but the section's
            // own): neighbouring lines 2 apart.
            for (QVBoxLayout *column : body->findChildren<QVBoxLayout *>()) {
                // The section's own column is skipped; its gaps are section spacing, not line
                // spacing.
                if (column == body->layout())
                    continue;
                QWidget *previous = nullptr;
                for (int item = 0; item < column->count(); ++item) {
                    QWidget *line = column->itemAt(item)->widget();
                    if (!qobject_cast<QLabel *>(line) || !line->isVisible())
                        continue;
                    if (previous) {
                        ++pairs;
                        // QRect bottom is y plus height minus one, so this is the gap in pixels.
                        // For example, a line at y 10 and 16 tall has bottom 25; the next at y 28
                        // gives 28 − 25 − 1 = 2.
                        QCOMPARE(line->y() - previous->geometry().bottom() - 1, 2);
                    }
                    previous = line;
                }
            }
        }
        // Lower bounds prove the loops found real labels and line pairs rather than passing on
        // empty sections.
        QVERIFY(pairs >= 7);
        QVERIFY(checked >= 10);
    }

    // A screen reader reads the sheet's texts as they show, without the
    // markup they are written in.
    void textsAreReadWithoutMarkup()
    {
        AppModel model(quietServices());
        ScriptedSystem system;
        EnvironmentView view(&model, system.services());
        view.show();
        QVERIFY(refreshed(view));
        QStringList read;
        // Collects the accessible name and description of every widget visible in the sheet that
        // has an accessible interface.
        for (QWidget *widget : view.findChildren<QWidget *>()) {
            QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(widget);
            if (widget->isVisibleTo(&view) && accessible)
                read << accessible->text(QAccessible::Name) << accessible->text(QAccessible::Description);
        }
        // The update note's sentence must appear exactly as displayed, with its emphasis markers
        // gone.
        QVERIFY2(read.contains(QStringLiteral(
                     "Scan / Update all only patch other apps — not VARNO itself. Manual: varno.org DMG + SHA256.")),
                 qPrintable(read.join(QLatin1Char('|'))));
        // No text a screen reader gets may contain an asterisk.
        for (const QString &text : std::as_const(read))
            QVERIFY2(!text.contains(QLatin1Char('*')), qPrintable(text));
    }

    // The section tells the user to use the panel's "Update VARNO" and Check
    // for Updates… only while the updater can check, and follows it.
    void updateSection_data()
    {
        QTest::addColumn<bool>("hasFeed");
        QTest::addColumn<bool>("canCheck");
        QTest::addColumn<EnvironmentRules::SelfUpdate>("selfUpdate");
        QTest::newRow("no update feed") << false << false << EnvironmentRules::SelfUpdate::noFeed;
        QTest::newRow("an updater that cannot check") << true << false << EnvironmentRules::SelfUpdate::cannotCheck;
        QTest::newRow("an updater that can check") << true << true << EnvironmentRules::SelfUpdate::canCheck;
    }

    void updateSection()
    {
        QFETCH(bool, hasFeed);
        QFETCH(bool, canCheck);
        QFETCH(EnvironmentRules::SelfUpdate, selfUpdate);
        // A QPointer, so it reads null if the fake controller is destroyed together with the
        // updater.
        QPointer<FakeUpdaterController> fake;
        std::unique_ptr<SparkleUpdater> updater;
        if (hasFeed) {
            // Builds an updater with a feed whose fake controller answers canCheck. Without a
            // feed, no updater exists and the shared one is null.
            updater = VarnoTest::updaterWithFeed(fake, canCheck);
            QVERIFY(updater);
            QVERIFY(fake);
        }
        // The app's registered updater is the one the sheet speaks of.
        SparkleUpdater::setShared(updater.get());
        // Declared after the updater, so it runs first at scope exit and clears the shared pointer
        // before the updater is destroyed.
        const auto unregister = qScopeGuard([] { SparkleUpdater::setShared(nullptr); });

        WorkspaceScope workspace;
        AppModel model(quietServices());
        ScriptedSystem system;
        EnvironmentView view(&model, system.services());
        view.show();
        QVERIFY(refreshed(view));
        QCOMPARE(view.selfUpdate(), selfUpdate);
        const QStringList texts = view.sectionTexts(QStringLiteral("Update VARNO"));
        QCOMPARE(texts.value(0), QStringLiteral("UPDATE VARNO"));
        QVERIFY(texts.value(1).startsWith(QStringLiteral("Currently running ")));
        // The engine line is expected only when the model knows a non-empty engine version, as
        // engineLine decides.
        if (const auto engine = model.engineVersion(); engine && !engine->isEmpty())
            QVERIFY(texts.contains(QStringLiteral("Engine: ") + *engine));
        QVERIFY2(texts.contains(EnvironmentRules::updateHint(selfUpdate)), qPrintable(texts.join(QLatin1Char('|'))));
        const QString canCheckHint = EnvironmentRules::updateHint(EnvironmentRules::SelfUpdate::canCheck);
        // The can-check hint appears exactly when the updater can check.
        QCOMPARE(texts.contains(canCheckHint), canCheck);
        if (fake) {
            // The updater's answer changes while the sheet shows.
            fake->setCanCheckForUpdates(!canCheck);
            const QString now = EnvironmentRules::updateHint(canCheck ? EnvironmentRules::SelfUpdate::cannotCheck
                                                                      : EnvironmentRules::SelfUpdate::canCheck);
            QVERIFY(view.sectionTexts(QStringLiteral("Update VARNO")).contains(now));
        }
        QCOMPARE(view.websiteButton()->text(), QStringLiteral("Open varno.org"));
        QTest::mouseClick(view.websiteButton(), Qt::LeftButton);
        // The website button opens the site's download address, built by downloadUrl from the site
        // the view uses.
        QCOMPARE(workspace.workspace->openedUrls(), QList<QUrl>{QUrl(QStringLiteral("https://varno.org#download"))});
    }
};

// The screen against the engine stand-in: the retention state it reads.
class TestEnvironmentEngine : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void retentionFromTheEngine_data()
    {
        // Empty knobs leave the simulated engine answering normally. The knob row makes its
        // retention command exit 1 with a short stderr.
        QTest::addColumn<QByteArray>("knobs");
        QTest::newRow("answers") << QByteArray();
        QTest::newRow("fails") << QByteArray(R"([{"command": "retention", "exit": 1, "stderr": "locked"}])");
    }

    void retentionFromTheEngine()
    {
        QFETCH(QByteArray, knobs);
        VarnoTest::TempHome home;
        // The staged bundle and temporary home confine the simulated engine to this test.
        StagedBundleScope bundle;
        EnvScope speed("VARNO_SIM_SPEED", "0");
        QVERIFY(VarnoTest::prepareSimulatedMac());
        std::optional<EnvScope> knobScope;
        // Knobs are set only for the failing row, so the answering row runs with the environment
        // unchanged.
        if (!knobs.isEmpty())
            knobScope.emplace("VARNO_SIM_KNOBS", knobs);
        AppModel model(quietServices());
        ScriptedSystem system;
        EnvironmentServices services = system.services();
        // Only retention comes from the real service, here the simulated engine; everything else
        // stays scripted.
        services.retentionStatus = EnvironmentServices::system().retentionStatus;
        EnvironmentView view(&model, services);
        view.show();
        // Two minutes, since a real engine process is started and its answer parsed.
        QVERIFY(VarnoTest::waitUntil([&] { return !view.isLoading(); }, std::chrono::seconds(120)));
        const QString journal = QString::fromUtf8(
            VarnoTest::runEngine({QStringLiteral("sim"), QStringLiteral("journal")}).standardOutput);
        // The engine's journal must show the retention status command run with JSON output, so the
        // view asked the engine rather than a cache.
        QVERIFY2(journal.contains(QStringLiteral("\"1\", \"retention\", \"status\", \"--json\"]")),
                 qPrintable(journal.right(400)));
        // Whatever the simulation holds, the storage verdict appears exactly when the view has
        // reclaimable bytes.
        QCOMPARE(view.backupReclaimableBytes() > 0,
                 view.summary().title == QStringLiteral("Environment ready — storage can be reclaimed"));
        if (!knobs.isEmpty())
            QCOMPARE(view.backupReclaimableBytes(), qint64(0));
    }
};

// The screen over this machine's own services, nothing scripted: every
// sentence it shows must be true here, as the machine itself tells when asked
// directly. (On a build machine without a user service manager the agent row
// must not say that it runs.)
class TestEnvironmentOnThisMachine : public QObject {
    Q_OBJECT

    // The user's service manager on a unit, asked directly: its active state,
    // or nothing when no manager answers.
    static std::optional<QString> managerActiveState(const QString &unit)
    {
        // Thirty seconds to start and sixty to finish; a run that overstays is killed and reaped,
        // and counts as no answer.
        QProcess systemctl;
        systemctl.start(QStringLiteral("/usr/bin/systemctl"),
                        {QStringLiteral("--user"), QStringLiteral("is-active"), unit});
        if (!systemctl.waitForStarted(30000))
            return std::nullopt;
        if (!systemctl.waitForFinished(60000)) {
            systemctl.kill();
            systemctl.waitForFinished();
            return std::nullopt;
        }
        // Only the printed state is used, not the exit code: is-active prints the state, such as
        // "inactive", even when it exits non-zero. Empty output, such as when no manager could be
        // reached, means no answer.
        const QString state = QString::fromUtf8(systemctl.readAllStandardOutput()).trimmed();
        if (state.isEmpty())
            return std::nullopt;
        return state;
    }

private Q_SLOTS:
    void sentencesAreTrueHere()
    {
        VarnoTest::TempHome home;
        StagedBundleScope bundle;
        // The agent is registered as the launch registers it, with the
        // platform's own service backend.
        try {
            // Registers the agent as a real launch would. A failure is logged, not fatal, because
            // the sheet must then describe whatever state the machine is in.
            LaunchAgentManager::install();
        } catch (const LaunchAgentError &error) {
            qInfo().noquote() << error.errorDescription();
        }
        AppModel model(quietServices());
        // The system services with nothing replaced, so every row reflects this machine.
        EnvironmentView view(&model, EnvironmentServices::system());
        view.show();
        QVERIFY(VarnoTest::waitUntil([&] { return !view.isLoading(); }, std::chrono::seconds(120)));

        // Full Disk Access: what listing the receipts folder gives.
        const QString receipts = QStringLiteral("/private/var/db/receipts");
        const QFileInfo folder(receipts);
        // isSymLink also counts a dangling link as present, so a folder that exists only as a link
        // is not reported as missing.
        const bool folderExists = folder.exists() || folder.isSymLink();
        // A missing folder counts as readable, since nothing is denied. An existing folder counts
        // only if listing it yields an entry, so an existing but empty folder is treated as
        // unreadable.
        const bool readable = !folderExists
            || !QDir(receipts).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System).isEmpty();
        const QString permissions = view.sectionTexts(QStringLiteral("Permissions")).value(2);
        if (!folderExists)
            QCOMPARE(permissions,
                     QStringLiteral("Nothing to read. This system has no /private/var/db/receipts, so there "
                                    "are no PKG receipts for Brusk to use."));
        else if (readable)
            QCOMPARE(permissions, QStringLiteral("Granted. Brusk can read /private/var/db/receipts for provenance."));
        else
            QCOMPARE(permissions,
                     QStringLiteral("Denied. Brusk can't read PKG receipts — Clean Remove won't have full context."));
        // The Permissions dot is green exactly when the folder was readable by that measure.
        QCOMPARE(view.sectionDots(QStringLiteral("Permissions")), QList<bool>{readable});

        // The hourly agent: running only if the user's manager runs its timer.
        const std::optional<QString> timer = managerActiveState(QStringLiteral("org.varno.scan.timer"));
        // Only the exact answer "active" counts as running; any other state, such as inactive or
        // failed, does not.
        const bool running = timer == QStringLiteral("active");
        const QString agent = view.sectionTexts(QStringLiteral("Background scan")).value(2);
        // Three cases: running, a manager that answered otherwise (not registered), and no answer
        // at all (registered but unconfirmed).
        if (running)
            QCOMPARE(agent, QStringLiteral("Running every hour. Logs at ~/Library/Logs/VARNO/scan.err."));
        else if (timer)
            QCOMPARE(agent, QStringLiteral("Not registered. Brusk can't scan while the app is closed."));
        else
            QCOMPARE(agent,
                     QStringLiteral("Registered, but no service manager answered. Brusk can't confirm that it runs."));
        QCOMPARE(view.sectionDots(QStringLiteral("Background scan")), QList<bool>{running});

        // The verdict claims only what holds.
        const QString verdict = view.sectionTexts(QStringLiteral("Posture")).value(1);
        // Expected verdict in the rules' precedence: unreadable receipts first, then a stopped
        // agent, then some form of ready, possibly with storage to reclaim.
        if (!readable)
            QCOMPARE(verdict, QStringLiteral("Permissions incomplete"));
        else if (!running)
            QCOMPARE(verdict, QStringLiteral("Background scan needs attention"));
        else
            QVERIFY2(verdict.startsWith(QStringLiteral("Environment ready")), qPrintable(verdict));
        // The Posture dot is green only for the plain ready verdict; the storage variant starts
        // the same way but gets a red dot.
        QCOMPARE(view.sectionDots(QStringLiteral("Posture")),
                 QList<bool>{verdict == QStringLiteral("Environment ready")});

        // Open at login: active only with an autostart entry in this home.
        const bool autostart = !QDir(home.filePath(QStringLiteral(".config/autostart")))
                                    .entryList({QStringLiteral("*.desktop")})
                                    .isEmpty();
        QCOMPARE(view.sectionTexts(QStringLiteral("Open at Login")).value(2),
                 autostart ? QStringLiteral("Active.") : QStringLiteral("Disabled."));

        // Security extensions: none where the listing tool is absent.
        if (!QFileInfo::exists(QStringLiteral("/usr/bin/systemextensionsctl")))
            QCOMPARE(view.sectionTexts(QStringLiteral("Security extensions")).value(1),
                     QStringLiteral("No active endpoint security or network extensions detected."));
    }
};

// Registers each class with the test runner; the moc include below supplies the meta-objects that
// Q_OBJECT in this source file requires.
VARNO_TEST_CLASS(TestEnvironmentRules)
VARNO_TEST_CLASS(TestEnvironmentSheet)
VARNO_TEST_CLASS(TestEnvironmentEngine)
VARNO_TEST_CLASS(TestEnvironmentOnThisMachine)
#include "tst_environment.moc"
