#pragma once

#include "engine/VARNOCancellationToken.h"
#include "model/AppAction.h"
#include "model/AppFilter.h"
#include "model/AppTrustPresenter.h"
#include "model/LibraryState.h"
#include "model/ModelText.h"
#include "model/PosturePresenter.h"
#include "model/UpdateState.h"
#include "records/AdoptFlow.h"
#include "records/AppIncident.h"
#include "records/AppRecord.h"
#include "records/GhostAppRecord.h"
#include "records/TrustSealRecord.h"
#include "services/MechanismProbe.h"
#include "services/SoftwareUpdateProbe.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class UpdateQueueController;
class UpdateEvent;
struct RemediationRegistry;

// What the model asks of the Mac besides the engine: the probes refreshed after
// each library load, the "updates ready" notification, revealing a file,
// reopening an application and bringing this app forward. The defaults are
// the real services; tests put fakes in.
struct AppModelServices {
    // Blocking; run off the GUI thread.
    std::function<bool(double timeout)> detectOpenCore;
    std::function<MechanismHealth(double timeout)> checkBrew;
    std::function<MechanismHealth(double timeout)> checkMas;
    // Asynchronous; its blocking work runs off the GUI thread.
    std::function<QCoro::Task<MacOSUpdateStatus>(double timeout)> checkSoftwareUpdate;
    std::function<void(int count, const QStringList &topApps)> notifyUpdates;
    std::function<void(const QString &filePath)> revealFile;
    std::function<void(const QString &applicationPath)> openApplication;
    // Brings this app forward and raises its first window (on the GUI thread).
    std::function<void()> activateApplication;
    // The engine's trust seal of one application (VARNOProcess::trustSeal);
    // tests hold seals back with it.
    std::function<QCoro::Task<TrustSealRecord>(QString bundleId)> trustSeal;

    static AppModelServices system();
    // Probes that answer at once (no OpenCore, Homebrew and mas healthy, macOS
    // up to date) and no notification or revealed file; the rest as system()
    // (screenshots, benchmarks, tests).
    static AppModelServices quiet();
};

// The one model of the library of installed applications. It lives on the GUI
// thread; every window, the menu-bar panel and Settings read its state and
// call its asynchronous actions, and every user action becomes an engine call
// made from here.
//
// Observable fields have a change signal, emitted when the value changed.
// Actions are coroutines that never throw: failures end in the model's error()
// or in the application's UpdateState.
class AppModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isPreparing READ isPreparing WRITE setIsPreparing NOTIFY isPreparingChanged)
    Q_PROPERTY(bool isScanning READ isScanning NOTIFY isScanningChanged)
    Q_PROPERTY(bool isUpdating READ isUpdating NOTIFY isUpdatingChanged)
    Q_PROPERTY(bool isPaused READ isPaused NOTIFY isPausedChanged)
    Q_PROPERTY(bool isFixing READ isFixing NOTIFY isFixingChanged)
    Q_PROPERTY(bool isOpenCore READ isOpenCore NOTIFY isOpenCoreChanged)
    Q_PROPERTY(bool hasEverScanned READ hasEverScanned WRITE setHasEverScanned NOTIFY hasEverScannedChanged)
    Q_PROPERTY(bool detailsMode READ detailsMode WRITE setDetailsMode NOTIFY detailsModeChanged)
    Q_PROPERTY(bool allowUnsignedAdopt READ allowUnsignedAdopt WRITE setAllowUnsignedAdopt NOTIFY allowUnsignedAdoptChanged)
    Q_PROPERTY(bool showOnboarding READ showOnboarding WRITE setShowOnboarding NOTIFY showOnboardingChanged)

public:
    // The user-defaults keys of the persisted flags.
    static const QString hasEverScannedKey;     // "varno_has_ever_scanned"
    static const QString detailsModeKey;        // "varno_details_mode"
    static const QString allowUnsignedAdoptKey; // "varno_allow_unsigned_adopt"
    static const QString onboardingDoneKey;     // "varno_onboarding_done"

    static const QStringList updateModes; // "auto", "ask", "notify", "ignore", "self"

    explicit AppModel(QObject *parent = nullptr);
    AppModel(AppModelServices services, QObject *parent = nullptr);
    ~AppModel() override;

    // --- Observable state --------------------------------------------------
    const QList<AppRecord> &apps() const { return m_apps; }
    void setApps(QList<AppRecord> apps);
    bool isPreparing() const { return m_isPreparing; }
    void setIsPreparing(bool preparing);
    bool isScanning() const { return m_isScanning; }
    bool isUpdating() const { return m_isUpdating; }
    bool isPaused() const { return m_isPaused; }
    std::optional<QDateTime> lastScanDate() const { return m_lastScanDate; }
    std::optional<QString> error() const { return m_error; }
    // Views write the one user-facing failure sentence here too.
    void setError(std::optional<QString> error);
    const QHash<QString, UpdateState> &updateProgress() const { return m_updateProgress; }
    // The entries of updateProgress that belong to the current or last
    // streamed run: those of the apps it took in, whatever wrote them since
    // (a remedy from its sheet, say). Empty until a run has taken in an app,
    // and again once the board is cleared for the next run. What the
    // update-run sheet shows; another action's entry is no part of it.
    const QHash<QString, UpdateState> &runProgress() const { return m_runProgress; }
    // The state of one application as every view shows it: while a restore
    // of it runs, running "Restoring…" (a restore keeps no entry of its own,
    // so that afterwards the record shows); otherwise its entry, idle when it
    // has none.
    UpdateState updateState(const QString &bundleId) const;
    // Forgets the per-application states of the last update run (the menu's
    // Update All does this before it opens the update-run sheet), and which
    // apps it took in; the entries of actions still under way stay.
    void clearUpdateProgress();
    // Puts one application into a state directly, as the screenshots and the
    // views' tests show it; the app's actions never call this.
    void setPreviewUpdateState(const QString &bundleId, const UpdateState &state) { setUpdateState(bundleId, state); }
    const QHash<QString, AppIncident> &incidents() const { return m_incidents; }
    // A change of one app's entry in updateProgress or incidents is told with
    // the app's bundle id (updateStateChanged, incidentChanged) right before
    // the field's own signal, so that a view of many apps redraws only that
    // app's part. A change of a whole map tells only the field's signal and
    // moves this number on; no two models share one.
    quint64 wholeMapChanges() const { return m_wholeMapChanges; }
    // Where updateProgress stands, kept as it changes, so that a view of a
    // long run reads it at once: its entries, those that end an update, those
    // whose update landed, and the apps running, the latest started first.
    struct UpdateRunTally {
        qsizetype entries = 0;
        qsizetype finished = 0;
        qsizetype updated = 0;
        QStringList running;
    };
    const UpdateRunTally &updateRunTally() const { return m_runTally; }
    // What the current or last streamed run did to one app it took in, as
    // every sentence about the run reads it: the app's state as the run (or a
    // remedy pressed in its sheet since) left it; the incident that run's own
    // event recorded for it, never one recorded before the run began; and
    // whether an adoption into Homebrew Cask is what finished it while its
    // update is still to come. An app the run did not take in, or never
    // reached, reads as its state and its open incident.
    struct RunOutcome {
        UpdateState state;
        std::optional<AppIncident> incident;
        bool adoptedAwaitingUpdate = false;
        // How the run's counts take it: an adoption whose update is still to
        // come counts as what the run's own event said of the app (it was not
        // updated); anything else as its state.
        UpdateState::Kind counted = UpdateState::Kind::idle;
    };
    RunOutcome runOutcome(const QString &bundleId) const;
    // The verdict the cards and the drawer show of `app`: its update state,
    // the incident that speaks for it (runOutcome(): this run's own, for an
    // app the run took in, never one recorded before it began) and what
    // changes it now.
    AppTrustPresentation trustPresentation(const AppRecord &app) const;
    // How many of the library's outdated apps (one a bundle id) the current
    // or last run has not updated: those still waiting for an update.
    qsizetype appsAwaitingUpdate() const;
    // The library's first record with a bundle id, or none; found through an
    // index kept per library.
    const AppRecord *firstRecord(const QString &bundleId) const;
    bool isFixing() const { return m_guarded.has_value(); }
    const QList<GhostAppRecord> &ghostApps() const { return m_ghostApps; }
    MacOSUpdateStatus macOSUpdateStatus() const { return m_macOSUpdateStatus; }
    bool isOpenCore() const { return m_isOpenCore; }
    MechanismHealth brewHealth() const { return m_brewHealth; }
    MechanismHealth masHealth() const { return m_masHealth; }
    std::optional<QString> engineVersion() const { return m_engineVersion; }
    std::shared_ptr<VARNOCancellationToken> singleUpdateToken() const { return m_singleUpdateToken; }
    // The app the single update under way is for (set before its token).
    const QString &singleUpdateApp() const { return m_singleUpdateApp; }
    bool hasEverScanned() const { return m_hasEverScanned; }
    // A library has been applied (by a load, a background-scan check or
    // setApps); before that `apps` is empty because nothing was read yet.
    bool hasLibrary() const { return m_hasLibrary; }
    // Tells the model that the library could not be read, and why (nothing
    // when a library has been applied). A load that fails tells it itself:
    // what the library holds is then not known, and the empty list must not
    // pass for an empty library (LibraryStates::failed of libraryState()). A
    // library applied later ends it; a failed reload of a library already
    // applied leaves that library as it was.
    void noteLibraryReadFailed(LibraryRecord::ReadFailure why);
    // What happened to the library, and the state every view reads its words
    // about the library from (the shelf, the menu-bar panel, the sidebar, the
    // status strip and the Environment screen).
    LibraryRecord libraryRecord() const;
    LibraryState libraryState() const { return LibraryStates::of(libraryRecord()); }
    void setHasEverScanned(bool value);
    bool detailsMode() const { return m_detailsMode; }
    void setDetailsMode(bool value);
    bool allowUnsignedAdopt() const { return m_allowUnsignedAdopt; }
    void setAllowUnsignedAdopt(bool value);
    bool showOnboarding() const { return m_showOnboarding; }
    void setShowOnboarding(bool value);
    AppFilter selectedFilter() const { return m_selectedFilter; }
    void setSelectedFilter(AppFilter filter);
    std::optional<QString> selectedBundleID() const { return m_selectedBundleID; }
    void setSelectedBundleID(std::optional<QString> bundleId);

    // --- Plain bookkeeping (not observable) --------------------------------
    qint64 incidentEventSeq() const { return m_incidentEventSeq; }
    const QHash<QString, qint64> &liveIncidentSeq() const { return m_liveIncidentSeq; }
    std::shared_ptr<UpdateQueueController> updateController() const { return m_updateController; }
    bool isEnrichingSeals() const { return m_isEnrichingSeals; }
    bool isCheckingOpenCore() const { return m_isCheckingOpenCore; }
    bool isCheckingMacOSUpdate() const { return m_isCheckingMacOSUpdate; }
    bool isCheckingMechanismHealth() const { return m_isCheckingMechanismHealth; }
    std::optional<QDateTime> lastOpenCoreCheck() const { return m_lastOpenCoreCheck; }
    std::optional<QDateTime> lastMacOSUpdateCheck() const { return m_lastMacOSUpdateCheck; }
    std::optional<QDateTime> lastMechanismHealthCheck() const { return m_lastMechanismHealthCheck; }
    bool isCheckingBackgroundScan() const { return m_isCheckingBackgroundScan; }
    // A read of the last-scan time that a load started is still out.
    bool isReadingScanHistory() const { return m_scanHistoryReads > 0; }

    // Busy while an update stream, a scan or a guarded action (a fix, an
    // approval, an adoption or its preview, a quit-and-update, a deferral to
    // quit) runs, or while a single-application update holds its cancellation
    // token: scanHold() holds something back.
    bool isBusy() const { return scanHold().has_value(); }
    // An action that changes this one application and does not make the
    // model busy runs: its restore, re-install or uninstall, or its own
    // updater being opened. No other change of any app starts meanwhile (the
    // engine holds one update lock for them all), nor a run over the library.
    bool isActingOn(const QString &bundleId) const;

    // The one rule every action on the library goes by, with its reason as
    // the help of every button and menu item that offers the action ("Waits
    // for the restore of Kettle to finish"); nothing when it may start. Work
    // under way holds back, in this order: what changes the app itself, a
    // scan (not the app's own updater), a guarded action, a run, a single
    // update, then a restore, re-install, uninstall or own updater at work on
    // any app (the first in library order), and last the app's own entry still
    // running (its support bundle being built, say).
    //
    // A change of one app: its update, fix, approval, adoption and its
    // preview, quit-and-update, deferral to quit, re-install, uninstall and
    // restore; the engine exits 75 for any of them while another holds its
    // update lock.
    std::optional<QString> appChangeHold(const QString &bundleId) const { return hold(&bundleId, {}); }
    // Opening the app's own updater: the same, except that neither a scan
    // nor the app's own entry running (its support bundle) holds it back.
    std::optional<QString> ownUpdaterHold(const QString &bundleId) const
    {
        return hold(&bundleId, {.scan = false, .ownEntry = false});
    }
    // A scan: a scan, a guarded action, a run or a single update under way.
    std::optional<QString> scanHold() const { return hold(nullptr, {.acting = false}); }
    // A streamed run over the library: anything above under way on any app.
    std::optional<QString> updateRunHold() const { return hold(nullptr, {}); }
    bool mayStartUpdateRun() const { return !updateRunHold().has_value(); }

    // Where a restore of one application stands: none, the engine putting the
    // backup back, or the library reloading after it did. A restore keeps no
    // update entry: once it ends, the cards and the drawer show the record.
    enum class RestorePhase { none, restoring, reloading };
    RestorePhase restorePhase(const QString &bundleId) const { return m_restores.value(bundleId, RestorePhase::none); }

    // What changes one application outside the model's busy flags: its
    // restore, re-install or uninstall, or its own updater being opened.
    AppAction actionOn(const QString &bundleId) const;

    // The help of one held-back action on `appName`.
    static QString waitsForText(AppAction action, const QString &appName);
    // The app's name as its listed record gives it, else its bundle id.
    QString nameOf(const QString &bundleId) const;

    // The sizes of the derived lists below, counted once per applied library
    // (kept until the library changes) without copying a record.
    struct LibraryCounts {
        qsizetype all = 0;
        qsizetype outdated = 0;
        qsizetype verified = 0;
        qsizetype unmeasured = 0;
        qsizetype sensingGap = 0;
        qsizetype atRisk = 0;
        qsizetype urgent = 0;
    };
    const LibraryCounts &libraryCounts() const;
    // Each record's status, in library order, worked out once per applied
    // library: what every count of the library is taken from.
    const QList<AppRecord::StatusFacts> &libraryStatusFacts() const;
    // A number that changes whenever the library changes (a new list, or a
    // record patched in place); no two models share one. Views keep what
    // they work out of the library under it.
    quint64 libraryRevision() const { return m_libraryRevision; }

    // --- Derived lists (computed afresh, in library order) -----------------
    QList<AppRecord> outdatedApps() const;
    QList<AppRecord> unmeasuredApps() const;
    QList<AppRecord> sensingGapApps() const;
    QList<AppRecord> atRiskApps() const;
    QList<AppRecord> urgentApps() const;
    std::optional<AppRecord> selectedApp() const;
    bool hasDetectionFailure() const;
    // Whether an app's update waits for the user's approval: its incident's
    // code is "UPDATE_MODE_ASK_HEADLESS". What the update run's waiting
    // section goes by.
    bool waitsForApproval(const QString &bundleId) const;

    // The app updates itself: the sidebar's Self-managed row and filter, and
    // one of the buckets hasDetectionFailure() looks for. It holds exactly
    // the apps whose card says so: updated by their vendor's updater
    // ("Self-updating via …", AppTrustPresenter::isVendorSelfManaged()) or
    // by the Sparkle built into them ("Self-updates via Sparkle").
    static bool isSelfManaged(const AppRecord &record);

    // What the posture presenter reads of the model (error, scan history and
    // the counts of the derived lists).
    PostureSnapshot postureSnapshot() const;
    // The main menu's Copy App Details text, and the label of an update mode.
    static QString appDetailsSummary(const AppRecord &app) { return ModelText::appDetailsSummary(app); }
    static QString updateModeLabel(const QString &mode) { return ModelText::updateModeLabel(mode); }

    // --- Loading and scanning ----------------------------------------------
    // Re-reads the whole library; never fails to its caller. It returns once
    // the list is applied: the probes, the seals and the last-scan time are
    // started, not awaited.
    QCoro::Task<void> load();
    void reconcileIncidents(const QList<AppRecord> &records, qint64 snapshotSeq);
    QCoro::Task<void> reconcileScanHistoryFromMetadata();
    static QCoro::Task<std::optional<QDateTime>> readLastScanDateFromMetadata();
    QCoro::Task<void> scan();
    void dismissGhosts();
    void pruneStaleUpdateProgress();

    // --- Probes and trust seals ---------------------------------------------
    void refreshOpenCoreStatusIfNeeded(bool force = false);
    void refreshMacOSUpdateStatusIfNeeded(bool force = false);
    void refreshMechanismHealthIfNeeded(bool force = false);
    static QStringList eligibleSealCandidates(const QList<AppRecord> &records, int limit);
    void enrichEligibleSeals();
    void applyTrustSeal(const QString &bundleId, bool greenSeal, bool verifiedPath);

    // --- Single-application actions -----------------------------------------
    QCoro::Task<void> update(AppRecord app);
    QCoro::Task<void> setUpdateMode(AppRecord app, QString mode);
    QCoro::Task<void> triggerSelfUpdate(AppRecord app);
    QCoro::Task<void> reinstall(AppRecord app);
    QCoro::Task<void> uninstall(AppRecord app);
    // What a restore ended in: the app put back, the engine's failure, or
    // refused before anything ran; text() is the sentence of the last two.
    class RestoreOutcome {
    public:
        enum class Kind { restored, failed, refused };
        static RestoreOutcome restored() { return RestoreOutcome(Kind::restored, QString()); }
        static RestoreOutcome failed(const QString &text) { return RestoreOutcome(Kind::failed, text); }
        static RestoreOutcome refused(const QString &text) { return RestoreOutcome(Kind::refused, text); }
        Kind kind() const { return m_kind; }
        QString text() const { return m_text; }

    private:
        RestoreOutcome(Kind kind, QString text)
            : m_kind(kind)
            , m_text(std::move(text))
        {
        }
        Kind m_kind;
        QString m_text;
    };
    // Puts the app back to the version of its last local backup (`restore
    // --bundle-id`, 300 s). restorePhase() follows it: restoring, then, once
    // it landed ("restore_used" recorded), reloading while the library
    // reloads, then none; a failure ends it with the engine's sentence and no
    // reload. It leaves no update entry behind. The restore runs to its end
    // whoever asked for it and whatever closes meanwhile. Refused while
    // appChangeHold(app), the reason set as the error.
    QCoro::Task<RestoreOutcome> restore(AppRecord app);
    QCoro::Task<void> fixIncident(AppRecord app);
    QCoro::Task<void> approveHeadlessAsk(AppRecord app);
    QCoro::Task<void> getHelp(AppRecord app);
    static UpdateState approveOutcomeForStillOutdated(const QString &bundleId, const std::optional<QString> &incidentCode,
                                                      const RemediationRegistry &registry);

    // The texts these actions leave.
    // Why re-install, uninstall or restore ("re-install", "uninstall",
    // "restore") does not start while other work may change the same app.
    static QString busyRefusalText(const QString &action, const QString &appName);
    // A failed or refused opening of an app's own updater, with the engine's
    // sentence.
    static QString ownUpdaterFailureText(const QString &description);
    static QString stillOutdatedText(const AppRecord &record);
    static QString fixFailureText(const QString &bundleId);
    static QString notLandedText(const QString &bundleId);
    // What quit-and-update shows when its update did not land.
    static QString quitUpdateFailureText(const QString &bundleId);
    // What quit-and-update shows when the record's install path is not an
    // application bundle whose processes may be asked to quit.
    static QString unsafeInstallPathText(const QString &appName);
    static const QString alreadyRunningText; // exit 75
    // What a row shows that a streamed run left running when it ended
    // normally (its app_done never arrived).
    static const QString runEndedWithoutResultText;
    // What a row shows that a run ended after Stop left unreached: the
    // engine's own words for an app a Stop it answered left.
    static const QString stoppedAtRequestText;
    // What a row shows that a run ended after Stop left running: the engine
    // was ended while it updated the app.
    static const QString stoppedMidUpdateText;
    // ~/Library/Logs/VARNO/support-bundle-<bundleTimestamp()>.json
    static QString supportBundlePath();
    // The current time as yyyyMMdd'T'HHmmss'Z' in UTC, e.g. 20260109T142530Z.
    static QString bundleTimestamp();

    // --- Adoption into Homebrew Cask ----------------------------------------
    // The dry run's preview; nothing when busy, when the engine failed (the
    // error says so) or when its answer does not decode.
    QCoro::Task<std::optional<AdoptFlow::Preview>> loadAdoptPreview(AppRecord app);
    QCoro::Task<AdoptOutcome> confirmAdopt(AppRecord app, std::optional<QString> caskToken, bool allowUnsigned);

    // --- Quit-and-update and defer-to-quit ------------------------------------
    // Asks the running application to quit, waits for it, runs the approved
    // update and opens the application again. Only an install path that is an
    // application bundle is used to find its processes; any other is refused.
    QCoro::Task<void> quitAndUpdate(AppRecord app);
    // Tells the engine to update the application once the user quits it.
    QCoro::Task<void> deferUpdateToQuit(AppRecord app);

    // --- The update queue ----------------------------------------------------
    QCoro::Task<void> updateAll();
    QCoro::Task<void> updateUrgent();
    // Sends a control word ("pause", "resume", "skip", "abort") to the
    // running update and tells queueControlSent; nothing while no run goes
    // on. The views' queue controls send their words through here.
    void sendQueueControl(const QString &word);
    // The urgent applications' bundle ids: trimmed of blanks and tabs, without
    // empty ones, ones that begin with "-" and repeats.
    QStringList urgentBundleIDs() const;
    // What the update-run sheet shows for the engine's status word.
    static QString friendlyStatus(const QString &status);
    // Applies one event of the update stream (in arrival order).
    void handleUpdateEvent(const UpdateEvent &event);
    // Re-reads the library after a background scan and tells the user about
    // applications that became outdated.
    QCoro::Task<void> checkForBackgroundScanResults();
    // Ends the first-run onboarding for good and brings the app forward with
    // its first window.
    void completeOnboarding();

    // Throttle intervals and time-outs of the probes (seconds).
    static constexpr double openCoreInterval = 3600;
    static constexpr double macOSUpdateInterval = 300;
    static constexpr double mechanismHealthInterval = 300;
    static constexpr double openCoreTimeout = 2;
    static constexpr double macOSUpdateTimeout = 10;
    static constexpr double mechanismTimeout = 2;
    static constexpr int sealCandidateLimit = 12;
    static constexpr int sealConcurrency = 3;

Q_SIGNALS:
    void appsChanged();
    void isPreparingChanged();
    void isScanningChanged();
    void isUpdatingChanged();
    void isPausedChanged();
    void lastScanDateChanged();
    void errorChanged();
    void updateProgressChanged();
    void updateStateChanged(const QString &bundleId);
    void incidentsChanged();
    void incidentChanged(const QString &bundleId);
    void isFixingChanged();
    // A control word went to the running update (sendQueueControl).
    void queueControlSent(const QString &word);
    void ghostAppsChanged();
    void macOSUpdateStatusChanged();
    void isOpenCoreChanged();
    void brewHealthChanged();
    void masHealthChanged();
    void singleUpdateTokenChanged();
    void hasEverScannedChanged();
    void detailsModeChanged();
    void allowUnsignedAdoptChanged();
    void showOnboardingChanged();
    void selectedFilterChanged();
    void selectedBundleIDChanged();
    // A restore started, landed or ended (restorePhase()), or a re-install,
    // an uninstall or an app's own updater started or ended (actionOn()).
    void appActionsChanged();
    void libraryReadFailedChanged();

private:
    struct SealPass;

    void setIsScanning(bool value);
    void setIsUpdating(bool value);
    void setIsPaused(bool value);
    void setLastScanDate(std::optional<QDateTime> date);
    void setIncidents(QHash<QString, AppIncident> incidents);
    // One app's incident, or none.
    void setIncident(const QString &bundleId, const std::optional<AppIncident> &incident);
    void setGhostApps(QList<GhostAppRecord> ghosts);
    void setMacOSUpdateStatus(const MacOSUpdateStatus &status);
    void setIsOpenCore(bool value);
    void setBrewHealth(const MechanismHealth &health);
    void setMasHealth(const MechanismHealth &health);
    void setSingleUpdateToken(std::shared_ptr<VARNOCancellationToken> token);
    void setUpdateState(const QString &bundleId, const UpdateState &state);
    void removeUpdateState(const QString &bundleId);
    void setRestorePhase(const QString &bundleId, RestorePhase phase);
    void setUpdateProgress(QHash<QString, UpdateState> progress);
    // Keeps updateRunTally() as one entry changes from `before` to `after`
    // (nothing: no entry).
    void tally(const QString &bundleId, const UpdateState *before, const UpdateState *after);

    std::optional<AppRecord> record(const QString &bundleId) const;
    QList<AppRecord> filtered(const std::function<bool(const AppRecord &)> &keep) const;
    // The rule written once (appChangeHold()): `app` for a change of one
    // app, none for a scan or a run over the library; what may hold it back.
    struct Holds {
        bool scan = true;     // a scan under way
        bool acting = true;   // a restore, re-install, uninstall or own updater
        bool ownEntry = true; // the app's own entry running (its support bundle)
    };
    std::optional<QString> hold(const QString *app, Holds holds) const;
    // A guarded action under way (isFixing()): what it does, to which app.
    enum class GuardedKind { fix, approve, adopt, adoptPreview, quitAndUpdate, deferToQuit };
    struct GuardedWork {
        GuardedKind kind;
        QString bundleId;
    };
    void setGuardedWork(std::optional<GuardedWork> work);
    bool throttleAllows(const std::optional<QDateTime> &lastCheck, double interval, bool force) const;

    void loadGhosts();
    QCoro::Task<void> runLifecycleAction(QString bundleId, AppAction action, QString runningText, QCoro::Task<void> call);
    void setActionOn(const QString &bundleId, AppAction action);
    // Which apps the current or last run took in; runProgress() follows.
    void setRunApps(QSet<QString> apps);
    // Opens the application bundle that was asked to quit again, when it
    // still passes the check it passed before it was asked (quittableBundle,
    // resolving to the same folder). Never a path from the reloaded record:
    // the update may have changed what the library names.
    void relaunch(const QString &bundlePath);
    QCoro::Task<void> runUpdateStream(QStringList only);
    // Writes a row for the streamed run, remembering it as the run's.
    void setRunRow(const QString &bundleId, const UpdateState &state);
    // When a run ends: its rows still queued go back to idle, its rows still
    // running fail with the reason.
    void settleRunRows(const QString &reason);
    // When a run ended after Stop (the engine was ended): it ends as a run
    // the engine stopped itself does. Every app it took in, or, before the
    // engine queued any, every app it was started for, that it left
    // unfinished is skipped: stopped at the person's request, or stopped
    // while it was being updated.
    void settleStoppedRun();
    // The one place a library list replaces apps: numbered so that an older
    // list that arrives late cannot undo a newer one.
    bool claimLoadResult(quint64 serial);
    QCoro::Task<void> refreshMacOSUpdateStatus();
    void startNextSeal(const std::shared_ptr<SealPass> &pass);
    QCoro::Task<void> runSealChild(QString bundleId, std::shared_ptr<SealPass> pass);

    AppModelServices m_services;

    QList<AppRecord> m_apps;
    // Bumped on every change of m_apps; the counts are worked out lazily.
    void libraryChanged();
    quint64 m_libraryRevision = 0;
    mutable std::optional<LibraryCounts> m_libraryCounts;
    mutable std::optional<QHash<QString, qsizetype>> m_recordIndex;
    mutable std::optional<bool> m_missesAMechanism;
    UpdateRunTally m_runTally;
    mutable std::optional<QList<AppRecord::StatusFacts>> m_libraryStatusFacts;
    bool m_isPreparing = false;
    bool m_isScanning = false;
    bool m_isUpdating = false;
    bool m_isPaused = false;
    std::optional<QDateTime> m_lastScanDate;
    std::optional<QString> m_error;
    QHash<QString, UpdateState> m_updateProgress;
    QHash<QString, RestorePhase> m_restores;
    // The apps a re-install, an uninstall or their own updater is changing.
    QHash<QString, AppAction> m_changing;
    QHash<QString, AppIncident> m_incidents;
    quint64 m_wholeMapChanges = 0;
    qint64 m_incidentEventSeq = 0;
    QHash<QString, qint64> m_liveIncidentSeq;
    QList<GhostAppRecord> m_ghostApps;
    MacOSUpdateStatus m_macOSUpdateStatus = MacOSUpdateStatus::unavailable();
    bool m_isOpenCore = false;
    MechanismHealth m_brewHealth = MechanismHealth::unknown();
    MechanismHealth m_masHealth = MechanismHealth::unknown();
    std::optional<QString> m_engineVersion;
    std::optional<QDateTime> m_lastMacOSUpdateCheck;
    bool m_isCheckingMacOSUpdate = false;
    std::optional<QDateTime> m_lastMechanismHealthCheck;
    bool m_isCheckingMechanismHealth = false;
    std::optional<QDateTime> m_lastOpenCoreCheck;
    bool m_isCheckingOpenCore = false;
    bool m_isEnrichingSeals = false;
    std::shared_ptr<UpdateQueueController> m_updateController;
    std::shared_ptr<VARNOCancellationToken> m_singleUpdateToken;
    // The app the single update holding the token is updating.
    QString m_singleUpdateApp;
    std::optional<GuardedWork> m_guarded;
    bool m_hasEverScanned = false;
    bool m_detailsMode = false;
    bool m_allowUnsignedAdopt = false;
    bool m_showOnboarding = true;
    AppFilter m_selectedFilter = AppFilter::all;
    std::optional<QString> m_selectedBundleID;
    bool m_isCheckingBackgroundScan = false;
    int m_scanHistoryReads = 0;
    // What the current or last streamed run last wrote in each of its rows.
    QHash<QString, UpdateState> m_runRows;
    // The apps the current or last streamed run was started for (those it
    // named, or the outdated apps it would take), before the engine queued
    // any.
    QStringList m_runIntended;
    // The apps the current or last streamed run took in, and their entries.
    QSet<QString> m_runApps;
    QHash<QString, UpdateState> m_runProgress;
    // What the run's own events said of each of its apps: the final state
    // (its app_done, or the end that settled it) and the incident recorded
    // with it; and the apps of the run adopted into Homebrew Cask since.
    QHash<QString, UpdateState> m_runEvents;
    QHash<QString, AppIncident> m_runIncidents;
    QSet<QString> m_runAdoptions;

    // Loads may overlap; each is numbered when it starts, and a list older
    // than the last one applied is dropped so that it cannot undo a newer one.
    // Only applied lists count: a failed load leaves the number as it was.
    quint64 m_loadSerial = 0;
    quint64 m_lastAppliedLoad = 0;
    bool m_hasLibrary = false;
    LibraryRecord::ReadFailure m_libraryReadFailure = LibraryRecord::ReadFailure::none;
};
