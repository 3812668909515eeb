/*
 * Holds the GUI-thread model of the installed-application library: the applied list with caches
 * built lazily, per-app update and action state, incidents, probe results and persisted flags,
 * each setter emitting its change signal only when the value changed. A new library goes through
 * setApps, which bumps a revision shared by all models and drops the cached counts, status facts,
 * bundle-id index and mechanism check, so each is rebuilt on its next read. Update progress is
 * kept three ways that must stay in step: the full map, the slice for the apps the current run
 * took in, and a running tally that is patched per entry or recounted for a whole map. hold()
 * turns the busy state into the one sentence each action's button shows. The services struct lets
 * tests replace the calls that reach the Mac, and any service left empty falls back to the system
 * one.
 */
#include "model/AppModel.h"

#include "base/Async.h"
#include "base/Logging.h"
#include "engine/CLIBootstrap.h"
#include "engine/UpdateStream.h"
#include "engine/VARNOProcess.h"
#include "model/AppTrustPresenter.h"
#include "model/ModelChanges.h"
#include "platform/PlainText.h"
#include "platform/UserDefaults.h"
#include "platform/Workspace.h"
#include "records/RemediationRegistry.h"
#include "records/UpdateMechanism.h"
#include "records/VendorUpdaters.h"
#include "services/NotificationManager.h"
#include "services/OpenCoreProbe.h"

#include <QUrl>

#include <algorithm>
#include <atomic>

const QString AppModel::hasEverScannedKey = QStringLiteral("varno_has_ever_scanned");
const QString AppModel::detailsModeKey = QStringLiteral("varno_details_mode");
const QString AppModel::allowUnsignedAdoptKey = QStringLiteral("varno_allow_unsigned_adopt");
// The constructor reads this flag inverted, so showOnboarding is true until the flag is stored
// true.
const QString AppModel::onboardingDoneKey = QStringLiteral("varno_onboarding_done");

const QStringList AppModel::updateModes = {
    QStringLiteral("auto"),   QStringLiteral("ask"),  QStringLiteral("notify"),
    QStringLiteral("ignore"), QStringLiteral("self"),
};

AppModelServices AppModelServices::system()
{
    AppModelServices services;
    services.detectOpenCore = [](double timeout) { return OpenCoreProbe::detect(timeout); };
    services.checkBrew = [](double timeout) { return MechanismProbe::checkBrew(timeout); };
    services.checkMas = [](double timeout) { return MechanismProbe::checkMas(timeout); };
    services.checkSoftwareUpdate = [](double timeout) { return SoftwareUpdateProbe::check(timeout); };
    services.notifyUpdates = [](int count, const QStringList &topApps) {
        // A NotificationManager is made for each call; nothing is kept between notifications.
        NotificationManager().notifyUpdates(count, topApps);
    };
    services.revealFile = [](const QString &path) {
        Workspace::shared()->activateFileViewerSelecting({QUrl::fromLocalFile(path)});
    };
    services.openApplication = [](const QString &path) {
        Workspace::shared()->openApplication(QUrl::fromLocalFile(path));
    };
    services.activateApplication = [] { Workspace::shared()->activateApplication(); };
    services.trustSeal = [](QString bundleId) { return VARNOProcess::trustSeal(std::move(bundleId)); };
    return services;
}

// openApplication, activateApplication and trustSeal are left empty here; the AppModel constructor
// fills any empty service from system(), so a model built from quiet() still reveals nothing and
// notifies nobody but opens and activates for real.
AppModelServices AppModelServices::quiet()
{
    AppModelServices services;
    services.detectOpenCore = [](double) { return false; };
    services.checkBrew = [](double) { return MechanismHealth::healthy(); };
    services.checkMas = [](double) { return MechanismHealth::healthy(); };
    services.checkSoftwareUpdate = [](double) -> QCoro::Task<MacOSUpdateStatus> {
        co_return MacOSUpdateStatus::upToDate();
    };
    services.notifyUpdates = [](int, const QStringList &) {};
    services.revealFile = [](const QString &) {};
    return services;
}

namespace {

// A key never written reads as false, so on a first run every flag is off and onboarding is shown.
bool storedFlag(const QString &key)
{
    return UserDefaults::open()->value(key, false).toBool();
}

void storeFlag(const QString &key, bool value)
{
    UserDefaults::open()->setValue(key, value);
}

} // namespace

AppModel::AppModel(QObject *parent)
    : AppModel(AppModelServices::system(), parent)
{
}

AppModel::AppModel(AppModelServices services, QObject *parent)
    : QObject(parent)
    , m_services(std::move(services))
{
    // Any service a caller left out is the system's.
    const AppModelServices system = AppModelServices::system();
    // Each empty std::function is filled so that later calls never reach an empty one, which would
    // throw std::bad_function_call. The full system set is built here even when every service was
    // given.
    if (!m_services.detectOpenCore)
        m_services.detectOpenCore = system.detectOpenCore;
    if (!m_services.checkBrew)
        m_services.checkBrew = system.checkBrew;
    if (!m_services.checkMas)
        m_services.checkMas = system.checkMas;
    if (!m_services.checkSoftwareUpdate)
        m_services.checkSoftwareUpdate = system.checkSoftwareUpdate;
    if (!m_services.notifyUpdates)
        m_services.notifyUpdates = system.notifyUpdates;
    if (!m_services.revealFile)
        m_services.revealFile = system.revealFile;
    if (!m_services.openApplication)
        m_services.openApplication = system.openApplication;
    if (!m_services.activateApplication)
        m_services.activateApplication = system.activateApplication;
    if (!m_services.trustSeal)
        m_services.trustSeal = system.trustSeal;

    // Before anyone else connects: it tells each change after its signal.
    new ModelChanges(this);
    // Read once at construction; nothing in this file changes it afterwards.
    m_engineVersion = CLIBootstrap::bundledVersion();
    m_hasEverScanned = storedFlag(hasEverScannedKey);
    m_detailsMode = storedFlag(detailsModeKey);
    m_allowUnsignedAdopt = storedFlag(allowUnsignedAdoptKey);
    m_showOnboarding = !storedFlag(onboardingDoneKey);
}

AppModel::~AppModel() = default;

// --- Setters -------------------------------------------------------------

#define VARNO_SET_AND_NOTIFY(member, value, signal) \
    do {                                            \
        if ((member) == (value))                    \
            return;                                 \
        (member) = (value);                         \
        Q_EMIT signal();                            \
    } while (false)

// The library is replaced whole after every engine call. A list equal to the
// one applied (the same library read again) is not applied and tells nobody:
// comparing costs a small part of the redraw of every view that follows the
// library, and a list that shares the applied one's data compares at once.
void AppModel::setApps(QList<AppRecord> apps)
{
    // The m_hasLibrary test makes the first list always apply, even an empty one, so that
    // hasLibrary() turns true and the library state leaves its not-read state.
    if (m_hasLibrary && apps == m_apps)
        return;
    m_apps = std::move(apps);
    m_hasLibrary = true;
    // Caches are dropped before appsChanged, so a slot connected to it that reads the counts or
    // the index already sees the new list.
    libraryChanged();
    Q_EMIT appsChanged();
    // A list that applied ends any earlier read failure. The macro returns from the function when
    // the value is unchanged, so this line must stay the last step.
    VARNO_SET_AND_NOTIFY(m_libraryReadFailure, LibraryRecord::ReadFailure::none, libraryReadFailedChanged);
}

void AppModel::noteLibraryReadFailed(LibraryRecord::ReadFailure why)
{
    if (m_hasLibrary)
        return;
    VARNO_SET_AND_NOTIFY(m_libraryReadFailure, why, libraryReadFailedChanged);
}

LibraryRecord AppModel::libraryRecord() const
{
    LibraryRecord record;
    record.read = m_hasLibrary;
    record.readFailure = m_libraryReadFailure;
    record.scanOnRecord = m_lastScanDate.has_value();
    // The count includes duplicate bundle ids; it is the list's length.
    record.appCount = m_apps.size();
    return record;
}

void AppModel::libraryChanged()
{
    // One sequence for every model: a revision never names two libraries.
    static std::atomic<quint64> revisions{0};
    // The counter is static and shared by every model, and it is incremented before use, so the
    // first applied library gets 1 and 0 means no library yet. With two models, the first setApps
    // gives 1 and the second 2, never the same number.
    m_libraryRevision = ++revisions;
    // Every lazily built cache of the list must be reset here; one that is missed would keep
    // describing the previous library.
    m_libraryCounts.reset();
    m_libraryStatusFacts.reset();
    m_recordIndex.reset();
    m_missesAMechanism.reset();
}

const AppRecord *AppModel::firstRecord(const QString &bundleId) const
{
    if (!m_recordIndex) {
        QHash<QString, qsizetype> index;
        index.reserve(m_apps.size());
        // Walking backwards lets earlier positions overwrite later ones, so the first record wins.
        // For example, apps [A, B, A] insert A→2, B→1, then A→0, and A resolves to position 0.
        for (qsizetype position = m_apps.size() - 1; position >= 0; --position)
            index.insert(m_apps.at(position).bundle_id, position);
        m_recordIndex = std::move(index);
    }
    const auto found = m_recordIndex->constFind(bundleId);
    // The pointer is into m_apps and stays usable only until the list is replaced.
    return found == m_recordIndex->cend() ? nullptr : &m_apps.at(*found);
}

const QList<AppRecord::StatusFacts> &AppModel::libraryStatusFacts() const
{
    if (!m_libraryStatusFacts) {
        QList<AppRecord::StatusFacts> facts;
        facts.reserve(m_apps.size());
        // One entry per record in the same order, even for repeated bundle ids; appsAwaitingUpdate
        // indexes this list by the position in m_apps.
        for (const AppRecord &app : m_apps)
            facts.append(app.statusFacts());
        m_libraryStatusFacts = std::move(facts);
    }
    return *m_libraryStatusFacts;
}

const AppModel::LibraryCounts &AppModel::libraryCounts() const
{
    if (!m_libraryCounts) {
        LibraryCounts counts;
        counts.all = m_apps.size();
        for (const AppRecord::StatusFacts &facts : libraryStatusFacts()) {
            const bool atRisk = facts.color == AppStatusColor::atRisk;
            counts.outdated += facts.outdated;
            counts.verified += facts.verified;
            counts.unmeasured += facts.unmeasured;
            // An app that is both unmeasured and of unknown status counts once here. The booleans
            // add as 0 or 1.
            counts.sensingGap += facts.unmeasured || facts.unknownStatus;
            counts.atRisk += atRisk;
            // Urgent is a subset of at-risk: at-risk and outdated at once.
            counts.urgent += atRisk && facts.outdated;
        }
        m_libraryCounts = counts;
    }
    return *m_libraryCounts;
}

void AppModel::setIsPreparing(bool preparing)
{
    VARNO_SET_AND_NOTIFY(m_isPreparing, preparing, isPreparingChanged);
}
void AppModel::setIsScanning(bool value)
{
    VARNO_SET_AND_NOTIFY(m_isScanning, value, isScanningChanged);
}
void AppModel::setIsUpdating(bool value)
{
    VARNO_SET_AND_NOTIFY(m_isUpdating, value, isUpdatingChanged);
}
void AppModel::setIsPaused(bool value)
{
    VARNO_SET_AND_NOTIFY(m_isPaused, value, isPausedChanged);
}
void AppModel::setGuardedWork(std::optional<GuardedWork> work)
{
    const bool was = m_guarded.has_value();
    m_guarded = std::move(work);
    // Only a change between none and some work emits. Replacing one guarded work with another
    // changes what hold() says without a signal.
    if (was != m_guarded.has_value())
        Q_EMIT isFixingChanged();
}
void AppModel::setLastScanDate(std::optional<QDateTime> date)
{
    VARNO_SET_AND_NOTIFY(m_lastScanDate, date, lastScanDateChanged);
}
namespace {

// The whole text of an error that is shown cut goes to the log. A long one
// (an engine that flooded its standard error) is converted and written from
// the pool, so that the GUI thread does not spend its time on megabytes.
constexpr qsizetype kLoggedOnTheSpot = 65536;

void writeWholeError(const QString &text)
{
    qCWarning(lcVarno, "error (shown cut): %s", qUtf8Printable(text));
}

void logWholeError(const QString &text)
{
    // QString::size counts UTF-16 code units, so any text up to 65536 of them is written on the
    // calling thread.
    if (text.size() <= kLoggedOnTheSpot)
        writeWholeError(text);
    else
        Async::detach(Async::offThread(nullptr, Async::named("log error", writeWholeError, text)));
}

} // namespace

void AppModel::setError(std::optional<QString> error)
{
    // What is shown is bounded; the whole text goes to the log.
    if (error) {
        const QString shown = PlainText::forDisplay(*error);
        // Only a text that PlainText::forDisplay altered is logged in full; one shown as it is
        // goes nowhere else.
        if (shown != *error) {
            logWholeError(*error);
            error = shown;
        }
    }
    // The comparison uses the shown text, so setting the same long error twice emits once.
    VARNO_SET_AND_NOTIFY(m_error, error, errorChanged);
}
namespace {

// One sequence for every model, as the library's revisions.
quint64 nextWholeMapChange()
{
    // Shared by incidents, updateProgress and runProgress: any whole-map replacement of either
    // moves the same number.
    static std::atomic<quint64> changes{0};
    return ++changes;
}

} // namespace

void AppModel::setIncidents(QHash<QString, AppIncident> incidents)
{
    // An equal map leaves the number where it was and emits nothing.
    if (m_incidents == incidents)
        return;
    m_incidents = std::move(incidents);
    m_wholeMapChanges = nextWholeMapChange();
    Q_EMIT incidentsChanged();
}

void AppModel::setIncident(const QString &bundleId, const std::optional<AppIncident> &incident)
{
    // Changed in place: a run's thousands of incidents are not copied per app.
    const auto it = m_incidents.constFind(bundleId);
    const bool present = it != m_incidents.cend();
    // With an incident, return when an equal one is already stored; without one, return when
    // nothing is stored. Either way no signal is sent for a no-op.
    if (incident ? (present && *it == *incident) : !present)
        return;
    if (incident)
        m_incidents.insert(bundleId, *incident);
    else
        m_incidents.remove(bundleId);
    // The per-app signal goes first, so a view of many apps can redraw that app before the general
    // signal arrives.
    Q_EMIT incidentChanged(bundleId);
    Q_EMIT incidentsChanged();
}
void AppModel::setGhostApps(QList<GhostAppRecord> ghosts)
{
    if (m_ghostApps.size() == ghosts.size()
        && std::equal(m_ghostApps.cbegin(), m_ghostApps.cend(), ghosts.cbegin(),
                      [](const GhostAppRecord &a, const GhostAppRecord &b) {
                          // Only these four fields are compared: a list that differs in nothing
                          // else keeps the held list and emits nothing.
                          return a.bundle_id == b.bundle_id && a.app_name == b.app_name
                              && a.install_path == b.install_path && a.cask_token == b.cask_token;
                      }))
        return;
    m_ghostApps = std::move(ghosts);
    Q_EMIT ghostAppsChanged();
}
void AppModel::setMacOSUpdateStatus(const MacOSUpdateStatus &status)
{
    VARNO_SET_AND_NOTIFY(m_macOSUpdateStatus, status, macOSUpdateStatusChanged);
}
void AppModel::setIsOpenCore(bool value)
{
    VARNO_SET_AND_NOTIFY(m_isOpenCore, value, isOpenCoreChanged);
}
void AppModel::setBrewHealth(const MechanismHealth &health)
{
    VARNO_SET_AND_NOTIFY(m_brewHealth, health, brewHealthChanged);
}
void AppModel::setMasHealth(const MechanismHealth &health)
{
    VARNO_SET_AND_NOTIFY(m_masHealth, health, masHealthChanged);
}
void AppModel::setSingleUpdateToken(std::shared_ptr<VARNOCancellationToken> token)
{
    VARNO_SET_AND_NOTIFY(m_singleUpdateToken, token, singleUpdateTokenChanged);
}
void AppModel::setShowOnboarding(bool value)
{
    VARNO_SET_AND_NOTIFY(m_showOnboarding, value, showOnboardingChanged);
}
void AppModel::setSelectedFilter(AppFilter filter)
{
    VARNO_SET_AND_NOTIFY(m_selectedFilter, filter, selectedFilterChanged);
}
void AppModel::setSelectedBundleID(std::optional<QString> bundleId)
{
    VARNO_SET_AND_NOTIFY(m_selectedBundleID, bundleId, selectedBundleIDChanged);
}
void AppModel::setUpdateProgress(QHash<QString, UpdateState> progress)
{
    if (m_updateProgress == progress)
        return;
    m_updateProgress = std::move(progress);
    m_wholeMapChanges = nextWholeMapChange();
    // runProgress is rebuilt from the apps the run took in, so it follows a whole-map replacement
    // without a separate call.
    m_runProgress.clear();
    for (const QString &bundleId : std::as_const(m_runApps)) {
        if (const auto it = m_updateProgress.constFind(bundleId); it != m_updateProgress.cend())
            m_runProgress.insert(bundleId, *it);
    }
    // A whole map is recounted from zero. Here running comes in the hash's iteration order;
    // tally() later puts each new start in front.
    m_runTally = UpdateRunTally();
    m_runTally.entries = m_updateProgress.size();
    for (auto it = m_updateProgress.cbegin(); it != m_updateProgress.cend(); ++it) {
        m_runTally.finished += it->isFinal();
        m_runTally.updated += it->kind() == UpdateState::Kind::done;
        if (it->kind() == UpdateState::Kind::running)
            m_runTally.running.append(it.key());
    }
    Q_EMIT updateProgressChanged();
}

void AppModel::tally(const QString &bundleId, const UpdateState *before, const UpdateState *after)
{
    // Each count moves by the difference between the after state and the before state. A new
    // running entry gives entries +1 and puts its id first in running. When that entry turns done,
    // entries is unchanged, updated +1, finished +1 if done is final, and the id leaves running.
    m_runTally.entries += (after ? 1 : 0) - (before ? 1 : 0);
    m_runTally.finished += (after && after->isFinal() ? 1 : 0) - (before && before->isFinal() ? 1 : 0);
    const auto landed = [](const UpdateState *state) { return state && state->kind() == UpdateState::Kind::done; };
    m_runTally.updated += (landed(after) ? 1 : 0) - (landed(before) ? 1 : 0);
    if (before && before->kind() == UpdateState::Kind::running)
        m_runTally.running.removeOne(bundleId);
    if (after && after->kind() == UpdateState::Kind::running)
        m_runTally.running.prepend(bundleId);
}

#undef VARNO_SET_AND_NOTIFY

// The three persisted flags are written on every assignment, also when the
// value did not change.
void AppModel::setHasEverScanned(bool value)
{
    // The value is stored before the signal, even when nothing changed, so the defaults always
    // hold the last assignment.
    const bool changed = m_hasEverScanned != value;
    m_hasEverScanned = value;
    storeFlag(hasEverScannedKey, value);
    if (changed)
        Q_EMIT hasEverScannedChanged();
}

void AppModel::setDetailsMode(bool value)
{
    const bool changed = m_detailsMode != value;
    m_detailsMode = value;
    storeFlag(detailsModeKey, value);
    if (changed)
        Q_EMIT detailsModeChanged();
}

void AppModel::setAllowUnsignedAdopt(bool value)
{
    const bool changed = m_allowUnsignedAdopt != value;
    m_allowUnsignedAdopt = value;
    storeFlag(allowUnsignedAdoptKey, value);
    if (changed)
        Q_EMIT allowUnsignedAdoptChanged();
}

void AppModel::setUpdateState(const QString &bundleId, const UpdateState &state)
{
    const auto it = m_updateProgress.constFind(bundleId);
    if (it != m_updateProgress.cend() && *it == state)
        return;
    // The tally runs before the insert: `it` points into the hash, and insert overwrites that
    // value and may rehash, which would leave `before` stale.
    tally(bundleId, it != m_updateProgress.cend() ? &*it : nullptr, &state);
    m_updateProgress.insert(bundleId, state);
    // Only apps the run took in are mirrored into runProgress; other actions' entries stay out of
    // the run's sheet.
    if (m_runApps.contains(bundleId))
        m_runProgress.insert(bundleId, state);
    Q_EMIT updateStateChanged(bundleId);
    Q_EMIT updateProgressChanged();
}

void AppModel::removeUpdateState(const QString &bundleId)
{
    const auto it = m_updateProgress.constFind(bundleId);
    if (it != m_updateProgress.cend())
        tally(bundleId, &*it, nullptr);
    // The run's slice is cleared even when the full map holds no entry. The signals are sent only
    // when the full map lost one.
    m_runProgress.remove(bundleId);
    if (m_updateProgress.remove(bundleId) > 0) {
        Q_EMIT updateStateChanged(bundleId);
        Q_EMIT updateProgressChanged();
    }
}

void AppModel::setRestorePhase(const QString &bundleId, RestorePhase phase)
{
    const RestorePhase before = restorePhase(bundleId);
    // A phase set to what it already is sends nothing.
    if (before == phase)
        return;
    if (phase == RestorePhase::none)
        m_restores.remove(bundleId);
    else
        m_restores.insert(bundleId, phase);
    // What the app's views show (updateState()) changes when a restore starts
    // or ends.
    if (before == RestorePhase::none || phase == RestorePhase::none)
        Q_EMIT updateStateChanged(bundleId);
    Q_EMIT appActionsChanged();
}

void AppModel::setActionOn(const QString &bundleId, AppAction action)
{
    if (action == AppAction::none) {
        // Setting none on an app with no action returns without a signal.
        if (m_changing.remove(bundleId) == 0)
            return;
    } else {
        if (m_changing.value(bundleId, AppAction::none) == action)
            return;
        // The map never stores none: setting none removes the entry, so every stored value names a
        // real action.
        m_changing.insert(bundleId, action);
    }
    Q_EMIT appActionsChanged();
}

AppAction AppModel::actionOn(const QString &bundleId) const
{
    // A restore outranks any action in m_changing for the same app.
    if (m_restores.contains(bundleId))
        return AppAction::restore;
    return m_changing.value(bundleId, AppAction::none);
}

UpdateState AppModel::updateState(const QString &bundleId) const
{
    // A restore shows this running state without writing an entry, so once it ends the app's own
    // entry, or idle, shows again.
    if (m_restores.contains(bundleId))
        return UpdateState::running(QStringLiteral("Restoring…"));
    return UpdateState::of(m_updateProgress, bundleId);
}

// --- Busy rule and derived lists -------------------------------------------

bool AppModel::isActingOn(const QString &bundleId) const
{
    return m_restores.contains(bundleId) || m_changing.contains(bundleId);
}

std::optional<QString> AppModel::hold(const QString *app, Holds holds) const
{
    // What changes this app now comes first: that is what the action meets.
    if (app && isActingOn(*app))
        return waitsForText(actionOn(*app), nameOf(*app));
    // ownUpdaterHold turns this off, so a scan never holds back opening an app's own updater.
    if (m_isScanning && holds.scan)
        return QStringLiteral("Waits for the scan to finish");
    if (m_guarded) {
        const QString name = nameOf(m_guarded->bundleId);
        switch (m_guarded->kind) {
        case GuardedKind::fix:
            return QStringLiteral("Waits for the fix of ") + name + QStringLiteral(" to finish");
        case GuardedKind::approve:
            return QStringLiteral("Waits for the update of ") + name + QStringLiteral(" to finish");
        case GuardedKind::adopt:
            return QStringLiteral("Waits for the adoption of ") + name + QStringLiteral(" to finish");
        case GuardedKind::adoptPreview:
            return QStringLiteral("Waits for the adoption check of ") + name + QStringLiteral(" to finish");
        case GuardedKind::quitAndUpdate:
            return QStringLiteral("Waits for ") + name + QStringLiteral(" to quit and update");
        case GuardedKind::deferToQuit:
            return QStringLiteral("Waits for ") + name + QStringLiteral(" to be set to update when it quits");
        }
    }
    if (m_isUpdating)
        return QStringLiteral("Waits for the update run to finish");
    // The name comes from m_singleUpdateApp, which is set before the token, so the text already
    // names the app.
    if (m_singleUpdateToken)
        return QStringLiteral("Waits for the update of ") + nameOf(m_singleUpdateApp) + QStringLiteral(" to finish");
    if (holds.acting && (!m_restores.isEmpty() || !m_changing.isEmpty())) {
        // The first such app in library order names the wait; one no longer
        // listed only after every listed one, by bundle id.
        QStringList held = m_restores.keys() + m_changing.keys();
        const auto rank = [this](const QString &bundleId) {
            const AppRecord *listed = firstRecord(bundleId);
            // An id with no listed record ranks after every listed one by taking the list's length
            // as its rank.
            return listed ? qsizetype(listed - m_apps.constData()) : m_apps.size();
        };
        const auto first = std::min_element(held.cbegin(), held.cend(), [&rank](const QString &a, const QString &b) {
            const qsizetype ra = rank(a);
            const qsizetype rb = rank(b);
            // Ties happen only among unlisted ids and are settled by bundle id. For example, Y
            // listed at 5 beats an unlisted Z; unlisted com.a beats unlisted com.b.
            return ra != rb ? ra < rb : a < b;
        });
        return waitsForText(actionOn(*first), nameOf(*first));
    }
    // Any app under restore or another action already returned above, so updateState here is the
    // app's own entry.
    if (app && holds.ownEntry && updateState(*app).kind() == UpdateState::Kind::running)
        return QStringLiteral("Waits for the work on ") + nameOf(*app) + QStringLiteral(" to finish");
    return std::nullopt;
}

QString AppModel::nameOf(const QString &bundleId) const
{
    const AppRecord *listed = firstRecord(bundleId);
    // Both the listed name and the bare bundle id go through PlainText::forField before they are
    // put into a sentence.
    return PlainText::forField(listed ? listed->app_name : bundleId);
}

QString AppModel::waitsForText(AppAction action, const QString &appName)
{
    switch (action) {
    case AppAction::restore:
        return QStringLiteral("Waits for the restore of ") + appName + QStringLiteral(" to finish");
    case AppAction::reinstall:
        return QStringLiteral("Waits for the re-install of ") + appName + QStringLiteral(" to finish");
    case AppAction::uninstall:
        return QStringLiteral("Waits for the uninstall of ") + appName + QStringLiteral(" to finish");
    case AppAction::ownUpdater:
        return QStringLiteral("Waits for ") + appName + QStringLiteral(" to open its own updater");
    case AppAction::none:
        break;
    }
    // Only none reaches this point and gives an empty text. hold() passes actions taken from the
    // maps, which never store none.
    return QString();
}

void AppModel::clearUpdateProgress()
{
    QHash<QString, UpdateState> underWay;
    for (auto it = m_updateProgress.cbegin(); it != m_updateProgress.cend(); ++it) {
        // A re-install, uninstall or the app's own updater still at work keeps
        // its entry; a run's stale "running" entry does not.
        if (it->kind() == UpdateState::Kind::running && isActingOn(it.key()))
            underWay.insert(it.key(), it.value());
    }
    // This order matters: setUpdateProgress first rebuilds runProgress over the old run apps, then
    // the empty set clears the run's records and empties runProgress. Each step may emit on its
    // own.
    setUpdateProgress(std::move(underWay));
    setRunApps({});
}

AppModel::RunOutcome AppModel::runOutcome(const QString &bundleId) const
{
    RunOutcome outcome;
    outcome.state = updateState(bundleId);
    // counted starts as the state's kind and changes only for an adoption whose update is still to
    // come.
    outcome.counted = outcome.state.kind();
    // An app the run did not take in, or never reached (back to idle), reads
    // as it stands: its open incident.
    if (!m_runApps.contains(bundleId) || outcome.state.kind() == UpdateState::Kind::idle) {
        if (const auto open = m_incidents.constFind(bundleId); open != m_incidents.cend())
            outcome.incident = *open;
        return outcome;
    }
    if (const auto recorded = m_runIncidents.constFind(bundleId); recorded != m_runIncidents.cend())
        outcome.incident = *recorded;
    if (outcome.state.kind() == UpdateState::Kind::done && m_runAdoptions.contains(bundleId)) {
        const AppRecord *record = firstRecord(bundleId);
        // An adoption that finished the app's run entry while its record is still outdated is not
        // an update. For example, with state done, the app in m_runAdoptions and its record
        // outdated, counted becomes the kind the run's own event gave, or skipped when none was
        // recorded, so appsAwaitingUpdate still counts the app.
        outcome.adoptedAwaitingUpdate = record && record->isOutdated();
        if (outcome.adoptedAwaitingUpdate)
            outcome.counted = m_runEvents.value(bundleId, UpdateState::skipped(QString())).kind();
    }
    return outcome;
}

AppTrustPresentation AppModel::trustPresentation(const AppRecord &app) const
{
    const QString &bid = app.bundle_id;
    // The incident passed in is the one runOutcome picked, so a card never shows an incident
    // recorded before the run for an app that run took in.
    return AppTrustPresenter::make(app, updateState(bid), runOutcome(bid).incident, VendorUpdaters::shared(),
                                   RemediationRegistry::shared(), actionOn(bid));
}

qsizetype AppModel::appsAwaitingUpdate() const
{
    const QList<AppRecord::StatusFacts> &facts = libraryStatusFacts();
    QSet<QString> seen;
    qsizetype waiting = 0;
    for (qsizetype i = 0; i < m_apps.size(); ++i) {
        const QString &bundleId = m_apps.at(i).bundle_id;
        // Repeated bundle ids count once, decided by the first record. With [A outdated, A up to
        // date], A counts as waiting.
        if (seen.contains(bundleId))
            continue;
        seen.insert(bundleId);
        if (facts.at(i).outdated && runOutcome(bundleId).counted != UpdateState::Kind::done)
            ++waiting;
    }
    return waiting;
}

void AppModel::setRunApps(QSet<QString> apps)
{
    m_runApps = std::move(apps);
    // A new board: nothing of what an earlier run did is this one's.
    if (m_runApps.isEmpty()) {
        m_runEvents.clear();
        m_runIncidents.clear();
        m_runAdoptions.clear();
    }
    QHash<QString, UpdateState> progress;
    for (const QString &bundleId : std::as_const(m_runApps)) {
        if (const auto it = m_updateProgress.constFind(bundleId); it != m_updateProgress.cend())
            progress.insert(bundleId, *it);
    }
    // The run apps are already replaced at this point; only the signal and the map number are
    // skipped when the slice is unchanged.
    if (progress == m_runProgress)
        return;
    m_runProgress = std::move(progress);
    m_wholeMapChanges = nextWholeMapChange();
    Q_EMIT updateProgressChanged();
}

std::optional<AppRecord> AppModel::record(const QString &bundleId) const
{
    // A linear search over the list that returns a copy of the first match; it does not use the
    // index built by firstRecord.
    for (const AppRecord &app : m_apps) {
        if (app.bundle_id == bundleId)
            return app;
    }
    return std::nullopt;
}

QList<AppRecord> AppModel::filtered(const std::function<bool(const AppRecord &)> &keep) const
{
    QList<AppRecord> result;
    for (const AppRecord &app : m_apps) {
        // Each kept record is copied, and a new list is built on every call.
        if (keep(app))
            result.append(app);
    }
    return result;
}

bool AppModel::isSelfManaged(const AppRecord &app)
{
    return AppTrustPresenter::isVendorSelfManaged(app)
        || UpdateMechanism::is(app.update_mechanism, QLatin1StringView("sparkle_internal"));
}

QList<AppRecord> AppModel::outdatedApps() const
{
    return filtered([](const AppRecord &a) { return a.isOutdated(); });
}
QList<AppRecord> AppModel::unmeasuredApps() const
{
    return filtered([](const AppRecord &a) { return a.isUnmeasured(); });
}

QList<AppRecord> AppModel::sensingGapApps() const
{
    return filtered([](const AppRecord &a) { return a.isUnmeasured() || a.isUnknownStatus(); });
}

QList<AppRecord> AppModel::atRiskApps() const
{
    return filtered([](const AppRecord &a) { return a.statusColor() == AppStatusColor::atRisk; });
}

QList<AppRecord> AppModel::urgentApps() const
{
    return filtered([](const AppRecord &a) { return a.statusColor() == AppStatusColor::atRisk && a.isOutdated(); });
}

std::optional<AppRecord> AppModel::selectedApp() const
{
    if (!m_selectedBundleID)
        return std::nullopt;
    // None also when the selected id is no longer in the library.
    return record(*m_selectedBundleID);
}

bool AppModel::hasDetectionFailure() const
{
    // Nothing is said of a library that was never read: no list is not a
    // list without a mechanism's apps.
    // Nor of one without a scan on record: nothing has looked for a
    // mechanism's apps yet. A scan that found no app at all found none of any.
    const LibraryState state = libraryState();
    // A library state of empty counts as a detection failure at once, before any scan or mechanism
    // check.
    if (state == LibraryState::empty)
        return true;
    if (state != LibraryState::listed || !m_hasEverScanned)
        return false;
    // Some mechanism without a single app: read once per library, without
    // copying a record.
    if (!m_missesAMechanism) {
        QList<AppFilter> missing = AppFilters::mechanismBuckets();
        for (const AppRecord &app : m_apps) {
            // Each app removes the buckets it belongs to, and the loop stops as soon as every
            // bucket has at least one app.
            missing.removeIf([&app](AppFilter bucket) { return AppFilters::onMechanism(bucket, app); });
            if (missing.isEmpty())
                break;
        }
        // Cached until libraryChanged resets it. hasEverScanned is checked above, outside the
        // cache, so a change of that flag takes effect without a reset.
        m_missesAMechanism = !missing.isEmpty();
    }
    return *m_missesAMechanism;
}

bool AppModel::waitsForApproval(const QString &bundleId) const
{
    const auto it = m_incidents.constFind(bundleId);
    // Only an open incident with exactly this code counts; a run's incident is not read here.
    return it != m_incidents.cend() && it->code == QLatin1String("UPDATE_MODE_ASK_HEADLESS");
}

PostureSnapshot AppModel::postureSnapshot() const
{
    PostureSnapshot snapshot;
    snapshot.error = m_error;
    const LibraryState state = libraryState();
    // Only the read failure is derived from the library state; the counts below come from the
    // cached LibraryCounts.
    snapshot.libraryReadFailed = LibraryStates::failed(state);
    // A library the engine lists nothing of, with no scan on record, was not
    // scanned, whatever this app once did.
    snapshot.hasEverScanned = m_hasEverScanned && state != LibraryState::notScanned;
    snapshot.lastScanDate = m_lastScanDate;
    const LibraryCounts &counts = libraryCounts();
    snapshot.outdatedCount = counts.outdated;
    snapshot.atRiskCount = counts.atRisk;
    snapshot.sensingGapCount = counts.sensingGap;
    return snapshot;
}
