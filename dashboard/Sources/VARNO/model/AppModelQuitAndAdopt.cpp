// Adoption into Homebrew Cask, quit-and-update and defer-to-quit.

#include "model/AppModel.h"

#include "base/Logging.h"
#include "engine/VARNOProcess.h"
#include "model/EngineFailure.h"
#include "model/QuitAndUpdateFlow.h"
#include "platform/DebugLog.h"
#include "platform/PlainText.h"

#include <qcoro/qcorotimer.h>

// Returns no preview in three cases: the app is on hold, the model was destroyed during the dry
// run, or the engine call failed, which also sets the error text. A hold returns before any
// guarded work is set. Otherwise the work is marked as adoptPreview for the dry run and cleared
// afterwards.
QCoro::Task<std::optional<AdoptFlow::Preview>> AppModel::loadAdoptPreview(AppRecord app)
{
    if (appChangeHold(app.bundle_id))
        co_return std::nullopt;
    // Each co_await may outlive the model, so every resumption checks this pointer before touching
    // members.
    QPointer<AppModel> self(this);
    setGuardedWork(GuardedWork{GuardedKind::adoptPreview, app.bundle_id});
    std::optional<QByteArray> output;
    std::optional<EngineFailure> failure;
    try {
        output = co_await VARNOProcess::adoptDryRunJSON(app.app_name);
    } catch (...) {
        failure = EngineFailure::from(std::current_exception());
    }
    // With the model gone, the guarded work is left as it is, because there is no longer an object
    // to clear it on.
    if (!self)
        co_return std::nullopt;
    setGuardedWork(std::nullopt);
    if (failure) {
        setError(QStringLiteral("Brusk couldn't check the Homebrew Cask catalog: ") + failure->description);
        co_return std::nullopt;
    }
    // Output is always set here, since the only path that leaves it empty is the catch, and that
    // path set failure and returned above.
    co_return AdoptFlow::Preview::decode(*output);
}

// Both refusals return before any guarded work or update state is set, so a refused call changes
// nothing on the model. An unsigned adoption needs the caller's request and the Settings switch; a
// request while the switch is off is refused rather than quietly downgraded.
QCoro::Task<AdoptOutcome> AppModel::confirmAdopt(AppRecord app, std::optional<QString> caskToken, bool allowUnsigned)
{
    if (appChangeHold(app.bundle_id))
        co_return AdoptOutcome::refused(QStringLiteral(
            "Brusk can't adopt right now — a scan, update, or fix is already running. Give it a moment and try again."));
    if (allowUnsigned && !m_allowUnsignedAdopt)
        co_return AdoptOutcome::refused(
            QStringLiteral("Adopting unsigned apps is turned off in Settings — Brusk won't override that."));
    const bool passUnsigned = allowUnsigned && m_allowUnsignedAdopt;

    QPointer<AppModel> self(this);
    const QString bid = app.bundle_id;
    setGuardedWork(GuardedWork{GuardedKind::adopt, bid});
    setUpdateState(bid, UpdateState::running(QStringLiteral("Adopting into Homebrew Cask…")));
    const std::optional<EngineFailure> failure = co_await attemptEngineCall(
        VARNOProcess::adoptApproved(app.app_name, caskToken, passUnsigned));
    if (!self)
        co_return AdoptOutcome::failed(QString());
    // Reloads first so that outcomeAfterReload judges success from the refreshed m_apps and not
    // from the engine's exit alone.
    co_await load();
    if (!self)
        co_return AdoptOutcome::failed(QString());

    AdoptOutcome outcome = failure ? AdoptOutcome::failed(QStringLiteral("Adopt didn't take: ") + failure->description)
                                   : AdoptFlow::outcomeAfterReload(app.app_name, bid, m_apps);
    // The engine's done stands for a successful adoption; the run's record
    // keeps that it was an adoption, which leaves the update itself to come.
    if (outcome.kind() == AdoptOutcome::Kind::success)
        m_runAdoptions.insert(bid);
    else
        m_runAdoptions.remove(bid);
    // The card's state follows the outcome: done on success, otherwise failed with the outcome's
    // own sentence.
    setUpdateState(bid,
                   outcome.kind() == AdoptOutcome::Kind::success ? UpdateState::done()
                                                                 : UpdateState::failed(outcome.text()));
    // Cleared only after the state is set. The early returns for a destroyed model skip this step.
    setGuardedWork(std::nullopt);
    co_return outcome;
}

// The steps run in a fixed order: hold check, option-like id refusal, guarded work, bundle check,
// quit request, polling until the app is gone, update, reload, reopen, final state. The update is
// attempted only if the app was seen to have quit; otherwise the state becomes quitDenied.
QCoro::Task<void> AppModel::quitAndUpdate(AppRecord app)
{
    if (appChangeHold(app.bundle_id))
        co_return;
    QPointer<AppModel> self(this);
    const QString bid = app.bundle_id;
    const QString name = PlainText::forField(app.app_name); // as a person is shown it
    // An id that reads as an option never reaches the engine: refused before
    // anything is asked to quit, and no command is offered for it.
    try {
        VARNOProcess::ensureNotOptionLike(bid, QStringLiteral("bundle id"));
    } catch (const EngineArgumentError &refusal) {
        qCWarning(lcVarno).noquote() << "quit-and-update refused:" << refusal.errorDescription();
        setUpdateState(bid, UpdateState::failed(refusal.errorDescription()));
        co_return;
    }
    setGuardedWork(GuardedWork{GuardedKind::quitAndUpdate, bid});
    setUpdateState(bid, UpdateState::running(QStringLiteral("Asking ") + name + QStringLiteral(" to quit…")));

    // Only processes inside a real application bundle are ever signalled.
    const std::optional<QString> bundle = QuitAndUpdateFlow::quittableBundle(app.install_path);
    // Nothing has been signalled yet. The refusal is logged, recorded as a breadcrumb and shown as
    // a failed state, and the guarded work is released.
    if (!bundle) {
        qCWarning(lcVarno).noquote() << "quit-and-update refused for" << bid << "— install path"
                                     << app.install_path.value_or(QStringLiteral("(none)"))
                                     << "is not an application bundle";
        DebugLog::breadcrumb(QStringLiteral("quit_refused"),
                             bid + QStringLiteral(" — install path is not an app bundle"));
        setUpdateState(bid, UpdateState::failed(unsafeInstallPathText(name)));
        setGuardedWork(std::nullopt);
        co_return;
    }

    // A refused request skips polling, so quit stays false and the flow ends in quitDenied.
    const QuitAndUpdateFlow::Attempt attempt = co_await QuitAndUpdateFlow::requestQuit(*bundle);
    bool quit = false;
    if (self && attempt.result != QuitAndUpdateFlow::TerminateAttempt::refused) {
        const QuitAndUpdateFlow::Timing timing = QuitAndUpdateFlow::timing();
        // Polls until the app is gone or the limit is reached. For example, with a pause of 500 ms
        // and a limit of 2000 ms, there is one check before waiting and rechecks after 500, 1000
        // and 1500 ms. The fourth sleep reaches 2000 and breaks, so the last state seen is from
        // the 1500 ms check.
        bool running = co_await QuitAndUpdateFlow::isStillRunning(*bundle, attempt.asked);
        std::chrono::milliseconds waited{0};
        while (running && self) {
            co_await QCoro::sleepFor(timing.pause);
            if (waited + timing.pause >= timing.limit)
                break;
            running = co_await QuitAndUpdateFlow::isStillRunning(*bundle, attempt.asked);
            waited += timing.pause;
        }
        // Counts as quit only when the last check saw no running process.
        quit = !running;
    }
    if (!self)
        co_return;

    if (!quit) {
        DebugLog::breadcrumb(QStringLiteral("quit_denied"), bid + QStringLiteral(" — no update attempted"));
        setUpdateState(bid,
                       UpdateState::quitDenied(QStringLiteral("Brusk couldn't quit ") + name
                                               + QStringLiteral(" — save your work and try again.")));
        setGuardedWork(std::nullopt);
        co_return;
    }

    setUpdateState(bid, UpdateState::running(QStringLiteral("Updating…")));
    // Failures other than exit 75 are judged by the reloaded record below.
    const std::optional<EngineFailure> failure = co_await attemptEngineCall(VARNOProcess::updateApproved(bid));
    // Exit 75 is the engine saying another update is already running. That case becomes skipped
    // instead of failed.
    const bool alreadyRunning = failure && failure->isExit75;
    if (!self)
        co_return;
    co_await load();
    if (!self)
        co_return;
    // Read after load(), so it reflects the version on disk after the update.
    const std::optional<AppRecord> fresh = record(bid);
    // Only an app this flow asked to quit is reopened, and it is reopened whether or not the
    // update succeeded.
    if (attempt.result == QuitAndUpdateFlow::TerminateAttempt::asked)
        relaunch(*bundle);
    // For example, with no exit 75 and a record no longer outdated, or gone after reload, the
    // result is done. With the record still outdated, the result is failed with
    // quitUpdateFailureText.
    const bool ok = !alreadyRunning && (!fresh || !fresh->isOutdated());
    if (ok)
        setUpdateState(bid, UpdateState::done());
    else if (alreadyRunning)
        setUpdateState(bid, UpdateState::skipped(alreadyRunningText));
    else
        setUpdateState(bid, UpdateState::failed(quitUpdateFailureText(bid)));
    setGuardedWork(std::nullopt);
}

QString AppModel::unsafeInstallPathText(const QString &appName)
{
    return QStringLiteral("Brusk won't ask ") + appName
        + QStringLiteral(" to quit: its install path isn't an app bundle. Quit it yourself, then update it.");
}

// The update may have changed what sits at the path, so the path is checked again. The app is
// reopened only if quittableBundle still returns exactly the path that was asked to quit.
void AppModel::relaunch(const QString &bundlePath)
{
    const std::optional<QString> checked = QuitAndUpdateFlow::quittableBundle(bundlePath);
    if (!checked || *checked != bundlePath) {
        qCWarning(lcVarno).noquote() << "not reopening" << bundlePath
                                     << "— after the update it is no longer the application bundle that was asked to quit";
        return;
    }
    m_services.openApplication(*checked);
}

// On failure, the error goes to the model's error text and the app's update state is left
// untouched. On success, the app shows as skipped with the after-quit message.
QCoro::Task<void> AppModel::deferUpdateToQuit(AppRecord app)
{
    if (appChangeHold(app.bundle_id))
        co_return;
    QPointer<AppModel> self(this);
    setGuardedWork(GuardedWork{GuardedKind::deferToQuit, app.bundle_id});
    const std::optional<EngineFailure> failure = co_await attemptEngineCall(VARNOProcess::setUpdateOnQuit(app.bundle_id));
    if (!self)
        co_return;
    if (failure)
        setError(QStringLiteral("Couldn’t arm update-on-quit: ") + failure->description);
    else
        setUpdateState(app.bundle_id, UpdateState::skipped(QStringLiteral("Brusk will update it after you quit it")));
    setGuardedWork(std::nullopt);
}
