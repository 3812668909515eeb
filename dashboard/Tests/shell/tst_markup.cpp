/*
 * Plants markup in every text the app can receive and checks that no surface renders it or shows a
 * backtick. The texts arrive through a library and ghost list served by a shell-script engine,
 * through operation overrides that answer with planted text or fail with it, and through preview
 * states set straight on views. `init` builds this engine and a scanned model for each test
 * function. Each test then opens its surfaces, drives them through their states and hands each to
 * `walk`, which files findings into four lists. `verdict` turns those lists into failures, and
 * `cleanup` tears everything down in reverse order once the model has settled.
 */
#include "MarkupCheck.h"
#include "TestRegistry.h"
#include "TestSupport.h"

#include "AppearanceTestSupport.h"

#include "cards/AppCardDetailView.h"
#include "cards/AppCardSimpleView.h"
#include "cards/ChoosableCard.h"
#include "engine/UpdateEvent.h"
#include "engine/VARNOError.h"
#include "engine/VARNOProcess.h"
#include "kit/ButtonStyles.h"
#include "menubar/MenuBarPanel.h"
#include "model/AppModel.h"
#include "platform/FakeServiceBackend.h"
#include "platform/MainBundle.h"
#include "platform/ServiceManagement.h"
#include "platform/VarnoPaths.h"
#include "provenance/ProvenanceDrawerView.h"
#include "provenance/RestoreSheet.h"
#include "screens/DiagnosticsView.h"
#include "screens/OnboardingFlow.h"
#include "settings/DeveloperWorkbenchSettingsView.h"
#include "settings/SettingsView.h"
#include "sheets/AdoptConsentSheet.h"
#include "sheets/ContributeSheet.h"
#include "shell/WorkshopWindow.h"
#include "widgets/IncidentActionButton.h"
#include "widgets/ShelfCard.h"
#include "workshop/ShelfCardGrid.h"
#include "workshop/ShelfView.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QMessageBox>
#include <QTabWidget>
#include <QTest>

#include <memory>

using namespace std::chrono_literals;
using VarnoTest::plantedMarkup;

namespace {

// The text fields of a record that say something about the app (the others
// choose what the views show, and are planted in one record only).
const QStringList describingFields = {
    QStringLiteral("bundle_id"),
    QStringLiteral("app_name"),
    QStringLiteral("current_version"),
    QStringLiteral("latest_version"),
    QStringLiteral("vendor_updater_name"),
    QStringLiteral("cask_token"),
    QStringLiteral("mas_id"),
    QStringLiteral("cask_match_confidence"),
    QStringLiteral("last_updated"),
    QStringLiteral("last_sha256"),
    QStringLiteral("last_cdn_domain"),
    QStringLiteral("last_team_id"),
    QStringLiteral("last_update_source"),
    QStringLiteral("version_first_seen"),
    QStringLiteral("install_path"),
    QStringLiteral("unmanaged_state"),
    QStringLiteral("last_incident_at"),
    QStringLiteral("latest_source"),
};
// `plantedLibrary` gives some of these real values per variant, such as mechanism, status, risk
// and incident. Only the Everything record carries markup in all of them.
const QStringList choosingFields = {
    QStringLiteral("update_mechanism"),     QStringLiteral("risk_tier"),          QStringLiteral("update_mode"),
    QStringLiteral("trigger_kind"),         QStringLiteral("last_incident_code"), QStringLiteral("last_incident_kind"),
    QStringLiteral("version_check_status"),
};

// An app whose describing fields all carry markup, named after `name`,
// with the choosing fields given.
QJsonObject plantedRecord(const QString &name, const QJsonObject &choices)
{
    // Describing fields go in first, so the plain-name app_name and the given choices written
    // after them replace any of the same key.
    QJsonObject record;
    for (const QString &field : describingFields)
        record.insert(field, plantedMarkup(name + QLatin1Char(' ') + field));
    // The name alone, not "name app_name", so each card is titled by its record's name.
    record.insert(QStringLiteral("app_name"), plantedMarkup(name));
    // Choices may also hold numbers, such as the counts `plantedLibrary` passes, and those are
    // copied as they are.
    for (auto it = choices.begin(); it != choices.end(); ++it)
        record.insert(it.key(), it.value());
    // A boolean, so it is the one field here that carries no planted text.
    record.insert(QStringLiteral("green_seal"), false);
    return record;
}

// Outdated apps of every mechanism and with an incident of every remedy,
// and one app whose every text field carries markup.
QByteArray plantedLibrary()
{
    // One outdated app: its mechanism, an optional incident code and kind, and an optional risk
    // tier.
    struct Variant {
        const char *mechanism;
        const char *code; // nullptr: no incident
        const char *kind;
        // nullptr: the record gets no risk_tier field at all.
        const char *risk;
    };
    // Six incident variants, one for each remedy named in the trailing comments, plus two without
    // an incident. Those two cover the vendor self-update mechanism and a critical risk tier.
    const QList<Variant> variants = {
        {"cask", "NETWORK_TIMEOUT", "failed", "high"},               // Fix It
        {"mas", "BREW_LOCKED", "failed", "low"},                     // Run in Terminal
        {"sparkle", "UNKNOWN", "failed", nullptr},                   // Get help
        {"cask", "APP_RUNNING", "skipped", nullptr},                 // Quit & Update
        {"unknown", "BREW_NO_CASK", "skipped", nullptr},             // Adopt
        {"sparkle", "UPDATE_MODE_ASK_HEADLESS", "skipped", nullptr}, // Approve
        {"vendor_self_update", nullptr, nullptr, nullptr},
        {"cask", nullptr, nullptr, "critical"},
    };
    QJsonArray library;
    int index = 0;
    for (const Variant &variant : variants) {
        // Every variant is outdated, which is what `init` counts on when it expects at least 8
        // outdated apps.
        QJsonObject choices{{QStringLiteral("update_mechanism"), QString::fromLatin1(variant.mechanism)},
                            {QStringLiteral("version_check_status"), QStringLiteral("outdated")},
                            {QStringLiteral("update_count"), 3},
                            {QStringLiteral("community_sha256_count"), 2}};
        // Code and kind are set together, so a variant with a code always has a kind too.
        if (variant.code) {
            choices.insert(QStringLiteral("last_incident_code"), QString::fromLatin1(variant.code));
            choices.insert(QStringLiteral("last_incident_kind"), QString::fromLatin1(variant.kind));
        }
        if (variant.risk)
            choices.insert(QStringLiteral("risk_tier"), QString::fromLatin1(variant.risk));
        // Pre-increment names the records App1 through App8 in the order of `variants`.
        library.append(plantedRecord(QStringLiteral("App%1").arg(++index), choices));
    }
    // Made last and with no choices, so it is the ninth app. Its choosing fields are all
    // overwritten with markup just below.
    QJsonObject everything = plantedRecord(QStringLiteral("Everything"), {});
    for (const QString &field : choosingFields)
        everything.insert(field, plantedMarkup(QStringLiteral("Everything ") + field));
    library.append(everything);
    // Compact JSON, written to library.json for the engine script to print on `list`.
    return QJsonDocument(library).toJson(QJsonDocument::Compact);
}

// Two ghost apps with planted id, name and path. Only "Ghost" has a cask token; "Other ghost" gets
// an empty one, so both sides of that case are drawn.
QByteArray plantedGhosts()
{
    QJsonArray ghosts;
    for (const QString &name : {QStringLiteral("Ghost"), QStringLiteral("Other ghost")}) {
        ghosts.append(
            QJsonObject{{QStringLiteral("bundle_id"), plantedMarkup(name + QStringLiteral(" id"))},
                        {QStringLiteral("app_name"), plantedMarkup(name)},
                        {QStringLiteral("install_path"), plantedMarkup(name + QStringLiteral(" path"))},
                        {QStringLiteral("cask_token"),
                         name == QLatin1String("Ghost") ? plantedMarkup(QStringLiteral("ghost-cask")) : QString()}});
    }
    return QJsonDocument(ghosts).toJson(QJsonDocument::Compact);
}

// What the engine says when a command fails.
const QString engineFailure = plantedMarkup(QStringLiteral("the store is locked"));

// Serves as the gather, force-scan and repair operations of the diagnostics override, each
// answering with one planted text.
QCoro::Task<QString> plantedReport()
{
    co_return plantedMarkup(QStringLiteral("report"));
}

// Diagnostics operations whose every answer is planted, installed in `init` so the diagnostics
// sheet shows them. The health check reports its planted output with `false` as the second member.
DiagnosticsOperations plantedDiagnostics()
{
    DiagnosticsOperations operations;
    operations.gather = &plantedReport;
    operations.healthCheck = []() -> QCoro::Task<DiagnosticsReport::ShellOutcome> {
        co_return DiagnosticsReport::ShellOutcome{plantedMarkup(QStringLiteral("doctor")), false};
    };
    operations.forceScan = &plantedReport;
    operations.repair = &plantedReport;
    return operations;
}

// A retention status call that fails with the engine's text. The unreachable `co_return` makes
// this a coroutine, so the throw goes into the returned task and surfaces where it is awaited, not
// at the call.
QCoro::Task<RetentionStatus> failingStatus()
{
    throw VARNOError::processFailure(1, engineFailure);
    co_return RetentionStatus();
}

// A successful developer inspection whose summary is planted.
QCoro::Task<DeveloperReport> plantedDeveloperReport()
{
    DeveloperReport report;
    report.summary = plantedMarkup(QStringLiteral("inspected"));
    co_return report;
}

// Fails the same way as `failingStatus`, for the update-plan call.
QCoro::Task<DeveloperReport> failingDeveloperReport()
{
    throw VARNOError::processFailure(1, engineFailure);
    co_return DeveloperReport();
}

// A task that finishes at once, for operations whose outcome the walk does not need.
QCoro::Task<void> noTask()
{
    co_return;
}

} // namespace

// Every text a library, the engine or the user hands the app shows as it is
// written: a library whose every text field carries markup (a live link to a
// local file and red text, if it were read as markup), and an engine whose
// every failure does, leave no label, message box or tooltip anywhere in the
// Workshop window (both layouts), its sheets, the drawer, the dialogs a card
// opens, the menu-bar panel or Settings that renders that markup. Nor does
// any of them show the app's own texts with markdown's backticks.
class TestMarkupIsShownAsText : public QObject {
    Q_OBJECT

    std::unique_ptr<VarnoTest::TempHome> m_home;
    // Each of these is created in `init` and reset in `cleanup`, so every test function starts
    // fresh.
    std::unique_ptr<VarnoTest::ShellInterpreter> m_shell;
    std::unique_ptr<AppearanceTest::ReduceMotionScope> m_noMotion;
    std::unique_ptr<AppModel> m_model;
    QStringList m_rendered;  // what rendered planted markup, and where
    QStringList m_blank;     // surfaces walked that showed no planted text
    QStringList m_walked;    // every surface walked
    QStringList m_backticks; // texts that show a backtick, and where

    // Looks at everything under `root`, a surface that shows planted text
    // (unless it holds no record text at all).
    void walk(QWidget *root, const QString &surface, bool holdsRecordText = true)
    {
        // Lets pending layout and updates run, so the widgets are inspected as they would be
        // drawn.
        QCoreApplication::processEvents();
        m_walked << surface;
        // Each finding is tagged with the surface name, so one run reports every offending place
        // instead of stopping at the first.
        for (const QString &found : VarnoTest::plantedMarkupRendered(root))
            m_rendered << surface + QStringLiteral(": ") + found;
        for (const QString &found : VarnoTest::backticksShown(root))
            m_backticks << surface + QStringLiteral(": ") + found;
        // A surface that should hold record text but holds none would pass the markup check
        // without testing anything, so it is listed as a failure in its own right.
        if (holdsRecordText && VarnoTest::plantedTextsHeld(root) == 0)
            m_blank << surface;
    }

    // Turns the collected findings into test failures. Because QVERIFY2 returns on the first
    // failed check, the warnings print every finding before any check runs.
    void verdict()
    {
        // Each on a line of its own: a failure message is cut short.
        for (const QString &found : std::as_const(m_rendered))
            qWarning().noquote() << "rendered as markup:" << found;
        for (const QString &found : std::as_const(m_backticks))
            qWarning().noquote() << "shows a backtick:" << found;
        QVERIFY2(m_rendered.isEmpty(), qPrintable(QStringLiteral("%1 texts rendered as markup").arg(m_rendered.size())));
        QVERIFY2(m_backticks.isEmpty(), qPrintable(QStringLiteral("%1 texts show a backtick").arg(m_backticks.size())));
        QVERIFY2(m_blank.isEmpty(),
                 qPrintable(QStringLiteral("no planted text on: ") + m_blank.join(QStringLiteral(", "))));
    }

    // Waits until the model has no scan, seal, update-check, health or history work in flight. It
    // runs after the scan in `init` and before the model is destroyed in `cleanup`.
    void settleModel()
    {
        VarnoTest::waitUntil([this] {
            return !m_model->isBusy() && !m_model->isEnrichingSeals() && !m_model->isCheckingOpenCore()
                && !m_model->isCheckingMacOSUpdate() && !m_model->isCheckingMechanismHealth()
                && !m_model->isReadingScanHistory();
        });
    }

    // The dialogs one card can open, each walked.
    void walkCardDialogs(ShelfCard *shelfCard, const QString &surface)
    {
        // QVERIFY here only returns from this helper, so the caller must check
        // `QTest::currentTestFailed` after each call.
        auto *card = qobject_cast<ChoosableCard *>(shelfCard);
        QVERIFY(card);
        // The menu is owned here and deleted when this function returns. It is still walked with
        // `holdsRecordText` false, since it holds no record text.
        std::unique_ptr<QMenu> menu(card->buildContextMenu());
        // The same items for every record.
        walk(menu.get(), surface + QStringLiteral(" menu"), false);
        // Only the detailed-row card has confirmations, a contribution sheet and an incident
        // button; a simple card stops after its menu.
        auto *detail = qobject_cast<AppCardDetailView *>(card);
        if (!detail)
            return;
        // Each dialog is rejected and its disappearance awaited before the next `confirm`, so the
        // walk always looks at the dialog just opened.
        for (const auto action : {CardRules::AppLifecycleAction::reinstall, CardRules::AppLifecycleAction::uninstall}) {
            detail->confirm(action);
            QVERIFY(detail->confirmationDialog());
            walk(detail->confirmationDialog(), surface + QStringLiteral(" confirmation"));
            detail->confirmationDialog()->reject();
            QVERIFY(VarnoTest::waitUntil([detail] { return !detail->confirmationDialog(); }));
        }
        // The contribution sheet opens only through this menu item, so the menu is searched by its
        // text; if the text changes, this loop finds nothing.
        for (QAction *action : menu->actions()) {
            if (action->text() != QStringLiteral("Help Brusk classify…"))
                continue;
            action->trigger();
            QVERIFY(detail->contributeSheet());
            auto *sheet = qobject_cast<ContributeSheet *>(detail->contributeSheet());
            QVERIFY(sheet);
            walk(sheet, surface + QStringLiteral(" contribution sheet"));
            // Then the same sheet is shown in its failed state, carrying the engine's planted
            // failure text.
            sheet->setStateForPreview(sheet->form(), engineFailure, false);
            walk(sheet, surface + QStringLiteral(" contribution sheet, failed"));
            sheet->reject();
            QVERIFY(VarnoTest::waitUntil([detail] { return !detail->isShowingContributeSheet(); }));
        }
        IncidentActionButton *incident = detail->incidentButton();
        // Cards with no incident, or whose button is hidden, have no further dialogs.
        if (!incident || incident->isHidden())
            return;
        // The App4 variant (APP_RUNNING, skipped) is the one whose remedy is Quit & Update.
        if (incident->action() == IncidentAction::quitAndUpdate) {
            QTest::mouseClick(incident->button(), Qt::LeftButton);
            QVERIFY(incident->quitConsentDialog());
            walk(incident->quitConsentDialog(), surface + QStringLiteral(" quit consent"));
            incident->quitConsentDialog()->reject();
            QVERIFY(VarnoTest::waitUntil([incident] { return !incident->quitConsentDialog(); }));
        }
        // The App5 variant (BREW_NO_CASK) is the one whose remedy is Adopt. The engine script
        // fails its dry run, so the sheet first shows the planted failure text.
        if (incident->action() == IncidentAction::adopt) {
            QTest::mouseClick(incident->button(), Qt::LeftButton);
            auto *sheet = qobject_cast<AdoptConsentSheet *>(incident->adoptSheet());
            QVERIFY(sheet);
            // Its own dry run fails with the engine's text.
            QVERIFY(VarnoTest::waitUntil(
                [sheet] { return sheet->phase().kind != AdoptConsentSheet::Phase::Kind::loading; }));
            walk(sheet, surface + QStringLiteral(" adopt sheet after its dry run"));
            // Every text field of the preview is planted, so the ready phase draws record-like
            // text that did not come from the library.
            AdoptFlow::Preview preview;
            preview.match_found = true;
            preview.already_managed = false;
            preview.cask_token = plantedMarkup(QStringLiteral("cask"));
            preview.app_name = plantedMarkup(QStringLiteral("preview name"));
            preview.bundle_id = plantedMarkup(QStringLiteral("preview id"));
            preview.confidence = plantedMarkup(QStringLiteral("confidence"));
            preview.current_version = plantedMarkup(QStringLiteral("1.0"));
            preview.cask_version = plantedMarkup(QStringLiteral("1.1"));
            preview.install_path = plantedMarkup(QStringLiteral("path"));
            preview.code_signature = plantedMarkup(QStringLiteral("signature"));
            preview.signature_ok = false;
            preview.version_downgrade = true;
            using Phase = AdoptConsentSheet::Phase;
            // Five phases in turn: ready, no match, failed, refused and success. Each walk is
            // labelled by the phase kind's integer value.
            for (const Phase &phase : {Phase::ready(preview), Phase::noMatch(plantedMarkup(QStringLiteral("no cask"))),
                                       Phase::failed(engineFailure), Phase::refused(engineFailure), Phase::success()}) {
                sheet->setPhaseForPreview(phase, preview.cask_token);
                walk(sheet, surface + QStringLiteral(" adopt sheet, phase %1").arg(int(phase.kind)));
            }
            sheet->reject();
            QVERIFY(VarnoTest::waitUntil([incident] { return !incident->adoptSheet(); }));
        }
    }

private Q_SLOTS:
    // The lists are cleared because the test object, and so its members, lives across all test
    // functions.
    void init()
    {
        m_rendered.clear();
        m_backticks.clear();
        m_blank.clear();
        m_walked.clear();
        // The bundle override is set before the temporary home and model exist, so anything they
        // look up already sees it.
        MainBundle::setPathOverride(VarnoTest::stagedBundlePath());
        m_home = std::make_unique<VarnoTest::TempHome>();
        m_noMotion = std::make_unique<AppearanceTest::ReduceMotionScope>(true);
        DiagnosticsOperations::setOverrideForTesting(plantedDiagnostics());
        // Cached engine values from an earlier test would otherwise leak into this one.
        VARNOProcess::resetCachedValuesForTesting();
        // An engine that lists the planted library, scans without a word and
        // fails every other command with a planted text.
        m_shell = std::make_unique<VarnoTest::ShellInterpreter>();
        // The library and the failure text go under the temporary home, where the script reads
        // them through `$HOME`.
        QVERIFY(VarnoTest::writeFile(m_home->filePath(QStringLiteral("library.json")), plantedLibrary()));
        QVERIFY(VarnoTest::writeFile(m_home->filePath(QStringLiteral("failure.txt")), engineFailure.toUtf8()));
        QVERIFY(VarnoTest::writeFile(VarnoPaths::appSupportDir() + QStringLiteral("/ghosts.json"), plantedGhosts()));
        // `" $* "` pads the arguments with spaces, so a pattern like `*" list "*` matches list
        // only as a whole argument. For example, arguments `--json list` give " --json list ",
        // which matches the list branch.
        QVERIFY(VarnoTest::writeFile(VarnoPaths::engineScript(),
                                     "case \" $* \" in\n"
                                     "*\" list \"*) cat \"$HOME/library.json\" ;;\n"
                                     "*\" scan \"*) exit 0 ;;\n"
                                     "*) cat \"$HOME/failure.txt\" >&2; exit 1 ;;\n"
                                     "esac\n"));
        // Onboarding is turned off, since the walks look at the Workshop surfaces rather than an
        // onboarding screen.
        m_model = std::make_unique<AppModel>(AppModelServices::quiet());
        m_model->setShowOnboarding(false);
        VarnoTest::await(m_model->scan());
        settleModel();
        // 9 apps means the eight variants plus Everything. Outdated is at least 8 because all
        // eight variants are outdated, while Everything's status is planted markup.
        QCOMPARE(m_model->apps().size(), 9);
        QCOMPARE(m_model->ghostApps().size(), 2);
        QVERIFY(m_model->outdatedApps().size() >= 8);
        // Four apps get update states carrying planted text: failed, skipped, quit denied and
        // running. Together these cover each way a card can show an update outcome.
        m_model->setPreviewUpdateState(m_model->apps().at(0).bundle_id, UpdateState::failed(engineFailure));
        m_model->setPreviewUpdateState(m_model->apps().at(2).bundle_id, UpdateState::skipped(engineFailure));
        m_model->setPreviewUpdateState(m_model->apps().at(6).bundle_id, UpdateState::quitDenied(engineFailure));
        m_model->setPreviewUpdateState(m_model->apps().at(7).bundle_id,
                                       UpdateState::running(plantedMarkup(QStringLiteral("Downloading"))));
        // A drawn planted text is what the walk looks for: the error alert
        // comes up on its own whenever the model holds a failure.
        m_model->setError(std::nullopt);
    }

    // Teardown runs in reverse of setup. The model is settled first so no engine call is in flight
    // when it is destroyed, and it goes before the shell and the home its engine reads.
    void cleanup()
    {
        settleModel();
        m_model.reset();
        m_shell.reset();
        DiagnosticsOperations::setOverrideForTesting(std::nullopt);
        m_noMotion.reset();
        m_home.reset();
    }

    // Each row runs the window test in one layout: cards in a grid, or detailed rows.
    void workshopWindow_data()
    {
        QTest::addColumn<bool>("details");
        QTest::newRow("grid of cards") << false;
        QTest::newRow("detailed rows") << true;
    }

    void workshopWindow()
    {
        QFETCH(bool, details);
        m_model->setDetailsMode(details);
        WorkshopWindow window(m_model.get());
        // The tall size is meant to lay out every card at once, which the card count check below
        // depends on.
        window.resize(1400, 2400);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        walk(&window, QStringLiteral("window"));

        const QList<ShelfCard *> cards = window.shelf()->grid()->cardsInView();
        QCOMPARE(cards.size(), m_model->apps().size());
        for (ShelfCard *card : cards) {
            walkCardDialogs(card, QStringLiteral("card"));
            // Stops at the first card whose dialogs failed a check, because a QVERIFY inside
            // `walkCardDialogs` does not end the test by itself.
            if (QTest::currentTestFailed())
                return;
        }

        // The error alert only exists while the model holds an error, so it is raised, walked and
        // cleared again.
        m_model->setError(engineFailure);
        QVERIFY(window.errorAlert());
        walk(window.errorAlert(), QStringLiteral("error alert"));
        m_model->setError(std::nullopt);

        for (const WorkshopSheet which : {WorkshopSheet::updateFlow, WorkshopSheet::ghosts, WorkshopSheet::diagnostics}) {
            window.setSheetShown(which, true);
            QDialog *sheet = window.sheet(which);
            QVERIFY(sheet);
            // The diagnostics sheet gathers its report asynchronously from the planted operations.
            // The walk waits for it, or it would see an empty report.
            if (which == WorkshopSheet::diagnostics) {
                auto *diagnostics = qobject_cast<DiagnosticsView *>(sheet);
                QVERIFY(diagnostics);
                QVERIFY(VarnoTest::waitUntil([diagnostics] { return !diagnostics->report().isEmpty(); }));
            }
            walk(sheet, QStringLiteral("sheet %1").arg(int(which)));
            window.setSheetShown(which, false);
        }
        // The detailed rows offer every remedy, and so every dialog a card
        // opens.
        if (details) {
            // Proves the walk reached each kind of card dialog, so a remedy that stopped being
            // offered fails here rather than passing unnoticed.
            for (const QString &surface :
                 {QStringLiteral("card confirmation"), QStringLiteral("card contribution sheet"),
                  QStringLiteral("card quit consent"), QStringLiteral("card adopt sheet after its dry run")})
                QVERIFY2(m_walked.contains(surface), qPrintable(surface));
        }
        verdict();
    }

    // Opens the provenance drawer for each app and walks it after its own failing loads, with a
    // planted history, and failed. It also walks its confirmations and its restore sheet in each
    // of that sheet's states.
    void drawer()
    {
        WorkshopWindow window(m_model.get());
        window.resize(1400, 1000);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        for (const AppRecord &app : m_model->apps()) {
            window.setShowProvenance(app);
            ProvenanceDrawerView *drawer = window.drawer();
            QVERIFY(drawer);
            // Its own loads fail with the engine's text.
            QVERIFY(VarnoTest::waitUntil([drawer] { return !drawer->loadState().isLoading; }));
            walk(drawer, QStringLiteral("drawer after its loads"));

            ProvenanceDrawerView::LoadState state;
            state.isLoading = false;
            // Two entries per drawer, differing only in their planted target version.
            for (const char *version : {"1.0", "2.0"}) {
                ProvenanceRecord entry;
                entry.bundle_id = app.bundle_id;
                entry.app_name = plantedMarkup(QStringLiteral("history name"));
                entry.from_version = plantedMarkup(QStringLiteral("from"));
                entry.to_version = plantedMarkup(QString::fromLatin1(version));
                entry.source = plantedMarkup(QStringLiteral("source"));
                entry.timestamp = plantedMarkup(QStringLiteral("when"));
                entry.sha256 = plantedMarkup(QStringLiteral("sha"));
                entry.cdn_domain = plantedMarkup(QStringLiteral("cdn"));
                entry.team_id = plantedMarkup(QStringLiteral("team"));
                entry.backup_path = plantedMarkup(QStringLiteral("backup"));
                state.provenance.append(entry);
            }
            BackupRecord backup;
            backup.available = true;
            backup.backup_path = plantedMarkup(QStringLiteral("backup path"));
            backup.timestamp = plantedMarkup(QStringLiteral("backup time"));
            backup.bytes = 1024;
            state.backup = backup;
            drawer->setLoadStateForPreview(state);
            walk(drawer, QStringLiteral("drawer with history"));
            // The failed state keeps the backup but drops the history, so the error text is shown
            // next to the backup.
            state.loadError = engineFailure;
            state.provenance.clear();
            drawer->setLoadStateForPreview(state);
            walk(drawer, QStringLiteral("drawer, failed"));

            for (const auto action : {ProvenanceDrawerView::AppLifecycleAction::reinstall,
                                      ProvenanceDrawerView::AppLifecycleAction::uninstall}) {
                // Passing nullopt afterwards closes the confirmation before the next action opens
                // its own.
                drawer->setActionToConfirm(action);
                QVERIFY(drawer->confirmationDialog());
                walk(drawer->confirmationDialog(), QStringLiteral("drawer confirmation"));
                drawer->setActionToConfirm(std::nullopt);
            }

            drawer->showRestoreSheet();
            RestoreSheet *restore = drawer->restoreSheet();
            QVERIFY(restore);
            QVERIFY(VarnoTest::waitUntil([restore] { return !restore->state().isLoading; }));
            walk(restore, QStringLiteral("restore sheet after its load"));
            RestoreSheet::State restoreState;
            restoreState.isLoading = false;
            restoreState.backup = backup;
            restoreState.error = engineFailure;
            restore->setStateForPreview(restoreState);
            walk(restore, QStringLiteral("restore sheet, failed"));
            // A default `BackupRecord` with only a planted reason covers the drawer's no-backup
            // text.
            BackupRecord none;
            none.reason = plantedMarkup(QStringLiteral("expired"));
            restoreState.backup = none;
            restoreState.error.reset();
            restore->setStateForPreview(restoreState);
            walk(restore, QStringLiteral("restore sheet, no backup"));
            restore->reject();
            // The restore sheet must be gone before the next app's drawer opens its own.
            QVERIFY(VarnoTest::waitUntil([drawer] { return !drawer->isRestoreSheetShown(); }));
        }
        window.setShowProvenance(std::nullopt);
        verdict();
    }

    // Feeds the model a made-up update run, then walks the update sheet. The run has one queued
    // app failed as APP_RUNNING and another mid-install with a planted progress text.
    void updateRun()
    {
        UpdateEvent::QueueStart start;
        for (const AppRecord &app : m_model->outdatedApps())
            start.apps.append(UpdateEvent::QueuedApp{app.bundle_id, app.app_name, app.current_version,
                                                     app.latest_version, app.update_mechanism});
        // Indexing `apps` at 0 and 1 below relies on `init` having found at least 8 outdated apps.
        start.count = start.apps.size();
        m_model->handleUpdateEvent(UpdateEvent(start));
        const QString first = start.apps.at(0).bundleId;
        m_model->handleUpdateEvent(
            UpdateEvent(UpdateEvent::AppStart{first, 1, start.count, plantedMarkup(QStringLiteral("fetching"))}));
        UpdateEvent::AppDone failed;
        failed.bundleId = first;
        failed.error = engineFailure;
        // APP_RUNNING is the code that makes the row offer Quit & Update, which the loop below
        // opens.
        failed.errorCode = QStringLiteral("APP_RUNNING");
        m_model->handleUpdateEvent(UpdateEvent(failed));
        const QString second = start.apps.at(1).bundleId;
        m_model->handleUpdateEvent(
            UpdateEvent(UpdateEvent::AppStart{second, 2, start.count, plantedMarkup(QStringLiteral("installing"))}));

        WorkshopWindow window(m_model.get());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.setSheetShown(WorkshopSheet::updateFlow, true);
        QVERIFY(window.sheet(WorkshopSheet::updateFlow));
        walk(window.sheet(WorkshopSheet::updateFlow), QStringLiteral("update-run sheet"));
        for (IncidentActionButton *button :
             window.sheet(WorkshopSheet::updateFlow)->findChildren<IncidentActionButton *>()) {
            // Only visible, enabled Quit & Update buttons can be clicked into a consent dialog.
            if (button->action() != IncidentAction::quitAndUpdate || button->isHidden() || !button->button()->isEnabled())
                continue;
            QTest::mouseClick(button->button(), Qt::LeftButton);
            QVERIFY(button->quitConsentDialog());
            walk(button->quitConsentDialog(), QStringLiteral("update-run quit consent"));
            button->quitConsentDialog()->reject();
        }
        // Fails the test if no row offered Quit & Update, since the loop would then have walked
        // nothing.
        QVERIFY(m_walked.contains(QStringLiteral("update-run quit consent")));
        window.setSheetShown(WorkshopSheet::updateFlow, false);
        verdict();
    }

    void menuBarPanel()
    {
        MenuBarPanel panel(m_model.get());
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        walk(&panel, QStringLiteral("panel"));

        // The snapshot starts from the model and is then marked as updating with one app's planted
        // progress, which puts the panel in its running state.
        PanelSnapshot running = PanelSnapshot::of(*m_model);
        running.isUpdating = true;
        running.updateProgress.insert(m_model->apps().at(3).bundle_id,
                                      UpdateState::running(plantedMarkup(QStringLiteral("Verifying"))));
        panel.setSnapshotOverride(running);
        QCOMPARE(panel.state(), PanelState::running);
        walk(&panel, QStringLiteral("panel, running"));

        m_model->setError(engineFailure);
        // Dropping the override makes the panel read the model again, which now holds an error.
        panel.setSnapshotOverride(std::nullopt);
        QCOMPARE(panel.state(), PanelState::error);
        walk(&panel, QStringLiteral("panel, failed"));
        m_model->setError(std::nullopt);
        verdict();
    }

    // Walks Settings with every tab visited. Storage calls fail with the engine's text, the
    // workbench lists planted folders, the inspection answers with a planted summary and the
    // update plan fails.
    void settings()
    {
        // The fake service backend is installed before the view is built, so the view's service
        // calls go to it.
        auto services = std::make_shared<FakeServiceBackend>();
        ServiceManagement::setBackend(services);
        SettingsOperations operations;
        operations.telemetryStatus = []() -> QCoro::Task<bool> { co_return false; };
        operations.telemetry = [](QString) { return noTask(); };
        operations.storage.status = &failingStatus;
        operations.storage.setPolicy = [](int, int) { return failingStatus(); };
        operations.storage.setConsent = [](bool) { return failingStatus(); };
        operations.storage.cleanup = &noTask;
        operations.workbench.load = [] {
            DeveloperWorkbenchState state;
            state.workbenchEnabled = true;
            state.homebrewFormulaeEnabled = true;
            state.npmEnabled = true;
            state.projectFolders = {plantedMarkup(QStringLiteral("/folder")), plantedMarkup(QStringLiteral("/other"))};
            return state;
        };
        operations.workbench.inspect = &plantedDeveloperReport;
        operations.workbench.planUpdates = &failingDeveloperReport;
        operations.workbench.save = [](DeveloperWorkbenchState) { return noTask(); };
        operations.workbench.chooseFolders = [](QWidget *) { return std::optional<QStringList>(); };
        {
            SettingsView view(m_model.get(), operations);
            view.show();
            QVERIFY(QTest::qWaitForWindowExposed(&view));
            // Service queries must finish before the walk, or their texts would not be drawn yet.
            QVERIFY(VarnoTest::waitUntil([&view] { return !view.serviceCallsPending(); }));
            // Each tab is made current once before the walk.
            for (int tab = 0; tab < view.tabs()->count(); ++tab) {
                view.tabs()->setCurrentIndex(tab);
                QCoreApplication::processEvents();
            }
            // The inspection succeeds with a planted summary; the update plan that follows fails
            // with the engine's text. Each result is walked in turn.
            VarnoTest::await(view.developerView()->runInspection());
            walk(&view, QStringLiteral("settings, inspected"));
            VarnoTest::await(view.developerView()->runUpdatePlan());
            walk(&view, QStringLiteral("settings, plan failed"));
        }
        ServiceManagement::setBackend(nullptr);
        verdict();
    }
};

VARNO_TEST_CLASS(TestMarkupIsShownAsText)

#include "tst_markup.moc"
