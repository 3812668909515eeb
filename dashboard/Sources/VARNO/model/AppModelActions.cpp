// The actions on one application: update, update mode, its own updater,
// re-install, uninstall, restore, fix, approve and get help.

#include "model/AppModel.h"

#include "engine/ExperimentRecorder.h"
#include "engine/VARNOProcess.h"
#include "model/EngineFailure.h"
#include "platform/Clock.h"
#include "platform/PlainText.h"
#include "platform/VarnoPaths.h"
#include "records/RemediationRegistry.h"
#include "records/ShellQuoting.h"

namespace {

// An engine command built here around a bundle id: refused like the command
// operations' own when the id reads as an option, before anything starts.
QCoro::Task<void> runForBundle(QStringList arguments, QString bundleId, double timeout,
                               std::shared_ptr<VARNOCancellationToken> token = {})
{
    // The option-like check runs before the engine process is started, so an id such as one
    // beginning with a dash is refused without running anything.
    VARNOProcess::ensureNotOptionLike(bundleId, QStringLiteral("bundle id"));
    co_await VARNOProcess::run(std::move(arguments), timeout, std::move(token));
}

} // namespace

// Shown by approveHeadlessAsk as a skipped state when the engine call reports exit code 75,
// instead of a failure.
const QString AppModel::alreadyRunningText = QStringLiteral(
    "Brusk is already running an update. Give it a moment and try again.");

QString AppModel::busyRefusalText(const QString &action, const QString &appName)
{
    // For example, action "uninstall" and app "Foo" give "Brusk can't uninstall Foo right now — a
    // scan, …".
    return QStringLiteral("Brusk can't ") + action + QLatin1Char(' ') + appName
        + QStringLiteral(" right now — a scan, update, or other change is already running. Give it a moment and try "
                         "again.");
}

QString AppModel::ownUpdaterFailureText(const QString &description)
{
    return QStringLiteral("Brusk couldn't open its own updater: ") + description;
}

QString AppModel::stillOutdatedText(const AppRecord &record)
{
    // A record with no current_version reads "Still ?"; the version passes through
    // PlainText::forField before it is placed in the sentence.
    return QStringLiteral("Still ") + PlainText::forField(record.current_version.value_or(QStringLiteral("?")))
        + QStringLiteral(" — brew may have failed. Try Update All for details.");
}

// The texts below offer a command to run in Terminal; for an id that the
// engine refuses they say so instead, as the refused action itself did.
QString AppModel::fixFailureText(const QString &bundleId)
{
    if (const auto refusal = VARNOProcess::optionLikeRefusal(bundleId, QStringLiteral("bundle id")))
        return *refusal;
    // The id is single-quoted for the shell so the suggested command can be pasted into Terminal
    // as it stands.
    return QStringLiteral("The fix didn't take. Run \u201cvarno fix ") + ShellQuoting::singleQuoted(bundleId)
        + QStringLiteral("\u201d in Terminal for details.");
}

QString AppModel::notLandedText(const QString &bundleId)
{
    if (const auto refusal = VARNOProcess::optionLikeRefusal(bundleId, QStringLiteral("bundle id")))
        return *refusal;
    // Suggests the same engine arguments that approveHeadlessAsk's update was meant to apply for
    // this one app.
    return QStringLiteral("The update didn't land. Run \u201cvarno update --only ")
        + ShellQuoting::singleQuoted(bundleId) + QStringLiteral(" --approved\u201d in Terminal for details.");
}

QString AppModel::quitUpdateFailureText(const QString &bundleId)
{
    if (const auto refusal = VARNOProcess::optionLikeRefusal(bundleId, QStringLiteral("bundle id")))
        return *refusal;
    // Worded like notLandedText but points at the fix command.
    return QStringLiteral("The update didn't land. Run \u201cvarno fix ") + ShellQuoting::singleQuoted(bundleId)
        + QStringLiteral("\u201d in Terminal for details.");
}

QString AppModel::bundleTimestamp()
{
    // Compact UTC text at one-second resolution, so timestamps sort by time and two bundles built
    // in the same second get the same name.
    return Clock::now().toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
}

QString AppModel::supportBundlePath()
{
    // Gives a fresh file name per call under the user's Library/Logs/VARNO folder, built from
    // VarnoPaths::home.
    return VarnoPaths::home() + QStringLiteral("/Library/Logs/VARNO") + QStringLiteral("/support-bundle-")
        + bundleTimestamp() + QStringLiteral(".json");
}

UpdateState AppModel::approveOutcomeForStillOutdated(const QString &bundleId, const std::optional<QString> &incidentCode,
                                                     const RemediationRegistry &registry)
{
    // When the incident's registered action is quitAndUpdate, the app being open is the likely
    // cause, so the outcome is skipped with advice rather than failed. A missing incident code
    // goes to the registry as nullopt and ends in the failed branch unless the registry maps it
    // otherwise.
    if (registry.action(incidentCode) == IncidentAction::quitAndUpdate)
        return UpdateState::skipped(QStringLiteral("app is running — close it and retry"));
    return UpdateState::failed(notLandedText(bundleId));
}

QCoro::Task<void> AppModel::update(AppRecord app)
{
    // A held app is left alone without any error text; reinstall, uninstall and restore report the
    // same refusal through setError.
    if (appChangeHold(app.bundle_id))
        co_return;
    // QPointer turns null if the model is destroyed while a co_await is suspended, so every resume
    // checks it before touching members.
    QPointer<AppModel> self(this);
    const QString bid = app.bundle_id;
    setUpdateState(bid, UpdateState::running(QStringLiteral("Updating…")));
    auto token = VARNOCancellationToken::create();
    m_singleUpdateApp = bid;
    // The token and m_singleUpdateApp let this one update be cancelled from elsewhere; the token
    // is cleared at the end on both the success and the failure path.
    setSingleUpdateToken(token);

    const QStringList arguments = {QStringLiteral("update"), QStringLiteral("--only"), bid};
    // The task starts on creation, so the option-like refusal and the process launch happen here;
    // attemptEngineCall then turns its outcome into an optional failure.
    auto call = runForBundle(arguments, bid, 300, token);
    const std::optional<EngineFailure> failure = co_await attemptEngineCall(std::move(call));
    if (!self)
        co_return;
    if (!failure) {
        // Reload first, so the outdated check below reads the library after the update rather than
        // the record passed in.
        co_await load();
        if (!self)
            co_return;
        const auto fresh = record(bid);
        // An engine call that succeeded but left the app outdated counts as failed; a record that
        // vanished on reload counts as done.
        if (fresh && fresh->isOutdated())
            setUpdateState(bid, UpdateState::failed(stillOutdatedText(*fresh)));
        else
            setUpdateState(bid, UpdateState::done());
    } else {
        setUpdateState(bid, UpdateState::failed(failure->description));
    }
    setSingleUpdateToken(nullptr);
}

QCoro::Task<void> AppModel::setUpdateMode(AppRecord app, QString mode)
{
    // An unknown mode is rejected before any engine call, and the error goes to setError rather
    // than to the app's update state.
    if (!updateModes.contains(mode)) {
        setError(QStringLiteral("Unknown update mode: ") + mode);
        co_return;
    }
    QPointer<AppModel> self(this);
    const std::optional<EngineFailure> failure = co_await attemptEngineCall(
        VARNOProcess::setUpdateMode(app.bundle_id, mode));
    if (!self)
        co_return;
    // Only a successful change reloads; a failure keeps the current library as it was.
    if (!failure)
        co_await load();
    else
        setError(QStringLiteral("Couldn’t set update mode: ") + failure->description);
}

QCoro::Task<void> AppModel::triggerSelfUpdate(AppRecord app)
{
    // Gated by ownUpdaterHold rather than appChangeHold, since this path only opens the app's own
    // updater.
    if (ownUpdaterHold(app.bundle_id))
        co_return;
    QPointer<AppModel> self(this);
    const QString bid = app.bundle_id;
    setActionOn(bid, AppAction::ownUpdater);
    setUpdateState(bid, UpdateState::running(QStringLiteral("Opening app updater…")));
    const QStringList arguments = {QStringLiteral("trigger-update"), bid};
    auto call = runForBundle(arguments, bid, 120);
    const std::optional<EngineFailure> failure = co_await attemptEngineCall(std::move(call));
    if (!self)
        co_return;
    // The action marker is cleared before the result is checked, so it leaves the app in both
    // outcomes.
    setActionOn(bid, AppAction::none);
    if (failure) {
        setUpdateState(bid, UpdateState::failed(ownUpdaterFailureText(failure->description)));
        co_return;
    }
    // The app may have updated itself: the library says what it is now.
    setUpdateState(bid, UpdateState::done());
    co_await load();
}

// Re-install and uninstall: running with the text, then done and a reload
// that removes the entry, or failed with the engine's sentence. Neither starts
// while other engine work holds the update lock (appChangeHold): the error says
// why (a confirmation may be answered after a scan or update has started).
QCoro::Task<void> AppModel::runLifecycleAction(QString bundleId, AppAction action, QString runningText,
                                               QCoro::Task<void> call)
{
    // The call was already started by the caller when the task was made; this method only labels
    // the app, awaits the result and reports it.
    QPointer<AppModel> self(this);
    setActionOn(bundleId, action);
    setUpdateState(bundleId, UpdateState::running(runningText));
    const std::optional<EngineFailure> failure = co_await attemptEngineCall(std::move(call));
    if (!self)
        co_return;
    setActionOn(bundleId, AppAction::none);
    if (failure) {
        setUpdateState(bundleId, UpdateState::failed(failure->description));
        co_return;
    }
    // done is shown while the reload runs; after it the state is removed, so a re-installed app
    // shows its fresh record and an uninstalled one has no state left behind.
    setUpdateState(bundleId, UpdateState::done());
    co_await load();
    // Skipped if the model went away during the reload.
    if (self)
        removeUpdateState(bundleId);
}

QCoro::Task<void> AppModel::reinstall(AppRecord app)
{
    // Before the engine call is made: a task starts running when it is made.
    if (appChangeHold(app.bundle_id)) {
        setError(busyRefusalText(QStringLiteral("re-install"), app.app_name));
        co_return;
    }
    const QString text = QStringLiteral("Reinstalling…");
    auto call = VARNOProcess::reinstall(app.bundle_id);
    co_await runLifecycleAction(app.bundle_id, AppAction::reinstall, text, std::move(call));
}

QCoro::Task<void> AppModel::uninstall(AppRecord app)
{
    // Before the engine call is made: a task starts running when it is made.
    if (appChangeHold(app.bundle_id)) {
        setError(busyRefusalText(QStringLiteral("uninstall"), app.app_name));
        co_return;
    }
    const QString text = QStringLiteral("Uninstalling…");
    auto call = VARNOProcess::uninstall(app.bundle_id);
    co_await runLifecycleAction(app.bundle_id, AppAction::uninstall, text, std::move(call));
}

QCoro::Task<AppModel::RestoreOutcome> AppModel::restore(AppRecord app)
{
    // Returns its outcome to the caller (the restore sheet) instead of writing failures into the
    // update state.
    const QString bid = app.bundle_id;
    if (appChangeHold(bid)) {
        const QString why = busyRefusalText(QStringLiteral("restore"), app.app_name);
        setError(why);
        co_return RestoreOutcome::refused(why);
    }
    // A restore and its failure are the restore sheet's to show: the cards
    // and the drawer show the record. A failed restore changes nothing; one
    // that landed drops what an earlier update left on the app (it spoke of
    // the version now replaced), unless something else replaced it meanwhile.
    QPointer<AppModel> self(this);
    const auto entry = m_updateProgress.constFind(bid);
    // Snapshot of the update state before the restore, used below to tell whether anything else
    // wrote a newer one meanwhile.
    const std::optional<UpdateState> earlier = entry != m_updateProgress.cend() ? std::optional<UpdateState>(*entry)
                                                                                : std::nullopt;
    setRestorePhase(bid, RestorePhase::restoring);
    auto call = VARNOProcess::restore(bid);
    const std::optional<EngineFailure> failure = co_await attemptEngineCall(std::move(call));
    // On failure only the restore phase is reset; the update state is left untouched.
    if (failure) {
        if (self)
            setRestorePhase(bid, RestorePhase::none);
        co_return RestoreOutcome::failed(failure->description);
    }
    // Recorded even if the model has gone, since the restore itself landed.
    ExperimentRecorder::record(ExperimentRecorder::restoreUsed);
    if (!self)
        co_return RestoreOutcome::restored();
    // For example, an earlier "Still …" failure still present and equal is dropped; if an update
    // set "Updating…" meanwhile, the values differ and it stays.
    if (earlier && m_updateProgress.contains(bid) && m_updateProgress.value(bid) == *earlier)
        removeUpdateState(bid);
    setRestorePhase(bid, RestorePhase::reloading);
    co_await load();
    if (self)
        setRestorePhase(bid, RestorePhase::none);
    co_return RestoreOutcome::restored();
}

QCoro::Task<void> AppModel::fixIncident(AppRecord app)
{
    if (appChangeHold(app.bundle_id))
        co_return;
    QPointer<AppModel> self(this);
    const QString bid = app.bundle_id;
    // The guarded-work marker names the fix and the app for the whole call and is cleared only at
    // the end.
    setGuardedWork(GuardedWork{GuardedKind::fix, bid});
    setUpdateState(bid, UpdateState::running(QStringLiteral("Brusk is fixing…")));
    const std::optional<EngineFailure> failure = co_await attemptEngineCall(VARNOProcess::fix(bid));
    if (!self)
        co_return;
    // Reloads even after a failure so the incident list and record below are current.
    co_await load();
    if (!self)
        co_return;
    if (failure) {
        setUpdateState(bid, UpdateState::failed(fixFailureText(bid)));
    } else if (m_incidents.contains(bid)) {
        setUpdateState(bid, UpdateState::failed(fixFailureText(bid)));
    } else if (const auto fresh = record(bid); fresh && fresh->isOutdated()) {
        // Fixed but still outdated: the state is removed so the app shows as a plain outdated
        // entry rather than done.
        removeUpdateState(bid);
    } else {
        setUpdateState(bid, UpdateState::done());
    }
    setGuardedWork(std::nullopt);
}

QCoro::Task<void> AppModel::approveHeadlessAsk(AppRecord app)
{
    if (appChangeHold(app.bundle_id))
        co_return;
    QPointer<AppModel> self(this);
    const QString bid = app.bundle_id;
    setGuardedWork(GuardedWork{GuardedKind::approve, bid});
    setUpdateState(bid, UpdateState::running(QStringLiteral("Updating…")));
    const std::optional<EngineFailure> failure = co_await attemptEngineCall(VARNOProcess::updateApproved(bid));
    if (!self)
        co_return;
    co_await load();
    if (!self)
        co_return;
    if (!failure) {
        const auto fresh = record(bid);
        if (fresh && fresh->isOutdated()) {
            const auto incident = m_incidents.constFind(bid);
            // The incident's code, if any, selects the outcome through the shared remediation
            // registry.
            const std::optional<QString> code = incident != m_incidents.cend() ? std::optional<QString>(incident->code)
                                                                               : std::nullopt;
            setUpdateState(bid, approveOutcomeForStillOutdated(bid, code, RemediationRegistry::shared()));
        } else {
            setUpdateState(bid, UpdateState::done());
        }
    } else if (failure->isExit75) {
        setUpdateState(bid, UpdateState::skipped(alreadyRunningText));
    } else {
        setUpdateState(bid, UpdateState::failed(failure->description));
    }
    setGuardedWork(std::nullopt);
}

QCoro::Task<void> AppModel::getHelp(AppRecord app)
{
    // No hold check here: building a support bundle runs alongside other work and only borrows the
    // app's state line.
    QPointer<AppModel> self(this);
    const QString bid = app.bundle_id;
    // Saved so the state can be put back once the bundle is built.
    const std::optional<UpdateState> previous = m_updateProgress.contains(bid)
        ? std::optional(m_updateProgress.value(bid))
        : std::nullopt;
    const UpdateState building = UpdateState::running(QStringLiteral("Building support bundle…"));
    setUpdateState(bid, building);

    const QString path = supportBundlePath();
    const std::optional<EngineFailure> failure = co_await attemptEngineCall(VARNOProcess::diagnoseBundle(path));
    if (!self)
        co_return;
    // Put back what was there, unless another action wrote a newer state
    // meanwhile: that one stays.
    if (m_updateProgress.value(bid) == building && m_updateProgress.contains(bid)) {
        if (previous)
            setUpdateState(bid, *previous);
        else
            removeUpdateState(bid);
    }
    // The file is revealed only when the engine reports success; otherwise the engine's
    // description goes to setError.
    if (!failure)
        m_services.revealFile(path);
    else
        setError(QStringLiteral("Couldn’t build the support bundle: ") + failure->description);
}
