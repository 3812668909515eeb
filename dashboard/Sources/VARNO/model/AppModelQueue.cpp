// The streamed update queue, the background-scan pick-up and the end of
// onboarding.

#include "model/AppModel.h"

#include "base/Async.h"
#include "engine/UpdateEvent.h"
#include "engine/UpdateStream.h"
#include "engine/VARNOProcess.h"
#include "model/EngineFailure.h"
#include "model/ModelChanges.h"
#include "platform/PlainText.h"
#include "platform/UserDefaults.h"

#include <QSet>

#include <optional>

namespace {

QStringList libraryListArguments()
{
    return {QStringLiteral("list"), QStringLiteral("--json"), QStringLiteral("--all")};
}

QSet<QString> outdatedIds(const QList<AppRecord> &records)
{
    QSet<QString> ids;
    for (const AppRecord &record : records) {
        if (record.isOutdated())
            ids.insert(record.bundle_id);
    }
    return ids;
}

} // namespace

QCoro::Task<void> AppModel::updateAll()
{
    // Only clear the board when a run will really start; a busy model keeps
    // every state it shows.
    if (!mayStartUpdateRun())
        co_return;
    setUpdateProgress({});
    const QStringList everything;
    co_await runUpdateStream(everything);
}

QCoro::Task<void> AppModel::updateUrgent()
{
    const QStringList ids = urgentBundleIDs();
    if (ids.isEmpty() || !mayStartUpdateRun())
        co_return;
    setUpdateProgress({});
    co_await runUpdateStream(ids);
}

void AppModel::sendQueueControl(const QString &word)
{
    if (!m_updateController)
        return;
    m_updateController->send(word);
    Q_EMIT queueControlSent(word);
}

QStringList AppModel::urgentBundleIDs() const
{
    QStringList ids;
    for (const AppRecord &app : urgentApps()) {
        const QString id = PlainText::trimBlanks(app.bundle_id);
        if (id.isEmpty() || id.startsWith(QLatin1Char('-')) || ids.contains(id))
            continue;
        ids.append(id);
    }
    return ids;
}

QCoro::Task<void> AppModel::runUpdateStream(QStringList only)
{
    if (!mayStartUpdateRun())
        co_return;
    QPointer<AppModel> self(this);
    setIsUpdating(true);
    setIsPaused(false);
    setUpdateProgress({});
    setRunApps({});
    m_runRows.clear();
    // What the run was started for, as its sheet lists it before the engine
    // has queued anything: the apps it names, or the outdated apps that no
    // other action is changing.
    m_runIntended = only;
    if (m_runIntended.isEmpty()) {
        QSet<QString> seen;
        for (const AppRecord &app : std::as_const(m_apps)) {
            if (app.isOutdated() && !isActingOn(app.bundle_id) && !seen.contains(app.bundle_id)) {
                seen.insert(app.bundle_id);
                m_runIntended.append(app.bundle_id);
            }
        }
    }

    // The callbacks are named values: temporaries inside a co_await
    // expression are not destroyed reliably by this compiler.
    const UpdateStream::ControllerHandler onController = [self](std::shared_ptr<UpdateQueueController> controller) {
        if (self)
            self->m_updateController = std::move(controller);
    };
    const UpdateStream::EventHandler onEvent = [self](const UpdateEvent &event) {
        if (self)
            self->handleUpdateEvent(event);
    };
    // One read may bring hundreds of events (an engine that writes faster
    // than the GUI thread reads): the views redraw once for all of them, not
    // once per event.
    const UpdateStream::ReadScope onRead = [self](const std::function<void()> &deliver) {
        const ModelChanges::Batch batch(self);
        deliver();
    };
    std::optional<QString> failure;
    // The app ended the engine after Stop: the run ends as a stopped run
    // does, and says why in the Stop's own sentence.
    bool endedAfterStop = false;
    try {
        co_await UpdateStream::streamUpdate(only, onController, onEvent, onRead);
    } catch (const UpdateStoppedError &stopped) {
        failure = stopped.errorDescription();
        endedAfterStop = true;
    } catch (...) {
        const EngineFailure engineFailure = EngineFailure::from(std::current_exception());
        failure = engineFailure.isExit75 ? alreadyRunningText : engineFailure.description;
    }
    if (!self)
        co_return;
    // No row of this run keeps a spinner once it is over.
    if (endedAfterStop)
        settleStoppedRun();
    else
        settleRunRows(failure.value_or(runEndedWithoutResultText));
    if (!failure || endedAfterStop)
        co_await load();
    if (!self)
        co_return;
    // After the reload, which clears the error of a list that failed before.
    if (failure)
        setError(failure);
    setIsUpdating(false);
    setIsPaused(false);
    m_updateController.reset();
}

const QString AppModel::runEndedWithoutResultText = QStringLiteral("The update run ended without a result for this app.");
const QString AppModel::stoppedAtRequestText = QStringLiteral("Stopped at your request");
const QString AppModel::stoppedMidUpdateText = QStringLiteral("Stopped while it was being updated");

void AppModel::settleStoppedRun()
{
    // Before the engine queued anything, the apps the run was started for
    // are its apps, each left as the Stop left it.
    if (m_runRows.isEmpty()) {
        for (const QString &bundleId : std::as_const(m_runIntended)) {
            // Another action's entry is that action's.
            if (!m_updateProgress.contains(bundleId))
                m_runRows.insert(bundleId, UpdateState());
        }
    }
    std::optional<QHash<QString, UpdateState>> progress;
    QSet<QString> apps = m_runApps;
    for (auto it = m_runRows.cbegin(); it != m_runRows.cend(); ++it) {
        if (it->isFinal())
            continue;
        // Only a row that still shows what the run last put there (or none,
        // for an app it had not yet queued).
        const auto current = m_updateProgress.constFind(it.key());
        if (it->kind() == UpdateState::Kind::idle ? current != m_updateProgress.cend()
                                                  : current == m_updateProgress.cend() || *current != it.value())
            continue;
        if (!progress)
            progress = m_updateProgress;
        const UpdateState stopped = UpdateState::skipped(
            it->kind() == UpdateState::Kind::running ? stoppedMidUpdateText : stoppedAtRequestText);
        progress->insert(it.key(), stopped);
        m_runEvents.insert(it.key(), stopped);
        m_runIncidents.remove(it.key());
        apps.insert(it.key());
    }
    m_runRows.clear();
    if (!progress)
        return;
    // One change to the views: the run's apps, then their rows.
    const ModelChanges::Batch batch(this);
    setRunApps(std::move(apps));
    setUpdateProgress(std::move(*progress));
}

void AppModel::settleRunRows(const QString &reason)
{
    // A run that reached its end has settled every row itself: the map is
    // copied (and told to the views) only when a row is left to settle.
    std::optional<QHash<QString, UpdateState>> progress;
    for (auto it = m_runRows.cbegin(); it != m_runRows.cend(); ++it) {
        if (it->isFinal())
            continue;
        // Only a row that still shows what the run last put there; one that
        // another action has written since is that action's.
        const auto current = m_updateProgress.constFind(it.key());
        if (current == m_updateProgress.cend() || *current != it.value())
            continue;
        if (!progress)
            progress = m_updateProgress;
        if (it->kind() == UpdateState::Kind::queued) {
            progress->remove(it.key()); // never reached: back to idle
        } else {
            progress->insert(it.key(), UpdateState::failed(reason));
            m_runEvents.insert(it.key(), UpdateState::failed(reason));
            m_runIncidents.remove(it.key());
        }
    }
    m_runRows.clear();
    if (progress)
        setUpdateProgress(std::move(*progress));
}

void AppModel::setRunRow(const QString &bundleId, const UpdateState &state)
{
    m_runRows.insert(bundleId, state);
    m_runApps.insert(bundleId);
    setUpdateState(bundleId, state);
}

QString AppModel::friendlyStatus(const QString &status)
{
    const QString lower = status.toLower();
    if (lower == QLatin1String("fetching") || lower == QLatin1String("downloading"))
        return QStringLiteral("Fetching…");
    if (lower == QLatin1String("verifying"))
        return QStringLiteral("Verifying…");
    if (lower == QLatin1String("installing"))
        return QStringLiteral("Installing…");
    if (lower == QLatin1String("cleaning"))
        return QStringLiteral("Cleaning up…");
    // Each word capitalised: its first letter upper case, the rest lower.
    QString text = lower;
    bool wordStart = true;
    for (QChar &c : text) {
        if (c.isSpace()) {
            wordStart = true;
        } else if (wordStart) {
            c = c.toUpper();
            wordStart = false;
        }
    }
    return text + QStringLiteral("…");
}

void AppModel::handleUpdateEvent(const UpdateEvent &event)
{
    if (const auto *start = event.as<UpdateEvent::QueueStart>()) {
        QHash<QString, UpdateState> progress = m_updateProgress;
        const qint64 total = start->apps.size();
        for (qsizetype i = 0; i < start->apps.size(); ++i) {
            const UpdateState queued = UpdateState::queued(i + 1, total);
            progress.insert(start->apps.at(i).bundleId, queued);
            m_runRows.insert(start->apps.at(i).bundleId, queued);
            m_runApps.insert(start->apps.at(i).bundleId);
        }
        setUpdateProgress(std::move(progress));
    } else if (const auto *appStart = event.as<UpdateEvent::AppStart>()) {
        // The engine's texts are kept as a person is shown them.
        setRunRow(appStart->bundleId, UpdateState::running(friendlyStatus(PlainText::forDisplay(appStart->status))));
    } else if (const auto *done = event.as<UpdateEvent::AppDone>()) {
        const UpdateState state = done->skipped
            ? UpdateState::skipped(PlainText::forDisplay(done->error.value_or(QStringLiteral("skipped"))))
            : !done->success
            ? UpdateState::failed(PlainText::forDisplay(done->error.value_or(QStringLiteral("update failed"))))
            : UpdateState::done();
        // What this event says of the app is the run's record of it: its
        // incident is the one the event carries, or none (an incident an
        // earlier scan recorded is no reason for this run's outcome).
        m_runEvents.insert(done->bundleId, state);
        if (!done->success && done->errorCode)
            m_runIncidents.insert(done->bundleId,
                                  AppIncident{*done->errorCode,
                                              done->skipped ? AppIncident::Kind::skipped : AppIncident::Kind::failed,
                                              std::nullopt});
        else
            m_runIncidents.remove(done->bundleId);
        setRunRow(done->bundleId, state);

        if (done->success) {
            m_liveIncidentSeq.insert(done->bundleId, ++m_incidentEventSeq);
            setIncident(done->bundleId, std::nullopt);
        } else if (done->errorCode) {
            m_liveIncidentSeq.insert(done->bundleId, ++m_incidentEventSeq);
            setIncident(done->bundleId,
                        AppIncident{*done->errorCode,
                                    done->skipped ? AppIncident::Kind::skipped : AppIncident::Kind::failed, std::nullopt});
        }
    } else if (event.as<UpdateEvent::QueuePaused>()) {
        setIsPaused(true);
    } else if (event.as<UpdateEvent::QueueResumed>()) {
        setIsPaused(false);
    }
}

QCoro::Task<void> AppModel::checkForBackgroundScanResults()
{
    // The baseline is the last library applied: without one, every outdated
    // app would count as newly outdated.
    if (m_isCheckingBackgroundScan || !m_hasLibrary)
        co_return;
    m_isCheckingBackgroundScan = true;
    QPointer<AppModel> self(this);
    const qint64 snapshot = m_incidentEventSeq;
    // Numbered like a load: a list requested before a newer load answered
    // must not replace that load's library.
    const quint64 serial = ++m_loadSerial;

    std::optional<QList<AppRecord>> decoded;
    try {
        const QByteArray output = co_await VARNOProcess::run(libraryListArguments(), 120);
        decoded = AppRecord::decodeList(output);
    } catch (...) {
        // A failed check changes nothing and shows nothing.
    }
    if (!self)
        co_return;
    if (decoded && !(decoded->isEmpty() && !m_apps.isEmpty()) && claimLoadResult(serial)) {
        const QSet<QString> previous = outdatedIds(m_apps);
        const QSet<QString> current = outdatedIds(*decoded);
        const QSet<QString> newly = current - previous;
        const ModelChanges::Batch batch(this);
        setApps(*decoded);
        reconcileIncidents(m_apps, snapshot);
        Async::detach(reconcileScanHistoryFromMetadata()); // arrives when it arrives
        refreshOpenCoreStatusIfNeeded(false);
        refreshMacOSUpdateStatusIfNeeded(false);
        refreshMechanismHealthIfNeeded(false);
        if (!newly.isEmpty()) {
            QStringList names;
            for (const AppRecord &record : std::as_const(*decoded)) {
                if (newly.contains(record.bundle_id))
                    names.append(record.app_name);
            }
            m_services.notifyUpdates(static_cast<int>(current.size()), names);
        }
    }
    m_isCheckingBackgroundScan = false;
}

void AppModel::completeOnboarding()
{
    UserDefaults::open()->setValue(onboardingDoneKey, true);
    setShowOnboarding(false);
    m_services.activateApplication();
}
