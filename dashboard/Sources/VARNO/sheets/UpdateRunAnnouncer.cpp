/*
 * Speaks an update run aloud through an Announcer, driven by the model's signals rather than by
 * any view. The constructor records whether the model is already running and paused, then follows
 * running and pause changes, queue controls as they go out and per-app state changes, while a
 * repeating timer calls sayProgress during a run. The mirrored flags drop repeated signals.
 * m_skipping holds the apps a Skip went out for until each reaches a final state. m_stopping keeps
 * a Stop to one line per run, and m_saidFinished keeps a progress count from being said twice. The
 * closing line is built with UpdateFlowView's own counting and wording rules, so it matches the
 * sheet.
 */
#include "sheets/UpdateRunAnnouncer.h"

#include "kit/Announcer.h"
#include "model/AppModel.h"
#include "platform/PlainText.h"
#include "sheets/UpdateFlowView.h"

UpdateRunAnnouncer::UpdateRunAnnouncer(AppModel *model, Announcer *announcer, QObject *parent)
    : QObject(parent)
    , m_model(model)
    , m_announcer(announcer)
{
    m_progress.setInterval(kProgressIntervalMs);
    connect(&m_progress, &QTimer::timeout, this, &UpdateRunAnnouncer::sayProgress);
    if (!model)
        return;
    // Snapshots taken here are what the change handlers compare with, so only a real change is
    // said; a run already going at construction also gets its progress timer below.
    m_running = model->isUpdating();
    m_paused = model->isPaused();
    connect(model, &AppModel::isUpdatingChanged, this, &UpdateRunAnnouncer::updatingChanged);
    connect(model, &AppModel::isPausedChanged, this, &UpdateRunAnnouncer::pausedChanged);
    // Stop has no answer of the engine's own before the run's end: the
    // request is said as it goes out, once.
    connect(model, &AppModel::queueControlSent, this, [this](const QString &word) {
        if (!m_running || !m_announcer || !m_model)
            return;
        // Skip acts on the apps running as it goes out: each is said once it
        // is skipped.
        if (word == QLatin1String("skip")) {
            // Only the apps running at the moment the Skip goes out are followed, each added once
            // however many Skips arrive.
            for (const QString &bundleId : m_model->updateRunTally().running) {
                if (!m_skipping.contains(bundleId))
                    m_skipping.append(bundleId);
            }
            return;
        }
        // m_stopping is cleared only when a new run starts, so repeated aborts in one run are said
        // once.
        if (word != QLatin1String("abort") || m_stopping)
            return;
        m_stopping = true;
        m_announcer->announce(stoppingText());
    });
    connect(model, &AppModel::updateStateChanged, this, &UpdateRunAnnouncer::stateChanged);
    if (m_running)
        m_progress.start();
}

QString UpdateRunAnnouncer::progressText(qsizetype updated, qsizetype finished, qsizetype total)
{
    // A total of 1 gives "Updated 1 of 1 app."
    const QString apps = total == 1 ? QStringLiteral("app") : QStringLiteral("apps");
    // An app that failed or was skipped is through, not updated.
    if (updated == finished)
        return QStringLiteral("Updated %1 of %2 %3.").arg(updated).arg(total).arg(apps);
    // For example, 3 updated, 5 finished and 12 in total give "Finished 5 of 12 apps, 3 updated."
    return QStringLiteral("Finished %1 of %2 %3, %4 updated.").arg(finished).arg(total).arg(apps).arg(updated);
}

QString UpdateRunAnnouncer::skippedText(const QString &appName)
{
    return QStringLiteral("Skipped ") + appName + QLatin1Char('.');
}

void UpdateRunAnnouncer::stateChanged(const QString &bundleId)
{
    if (!m_model || !m_announcer || !m_skipping.contains(bundleId))
        return;
    const UpdateState state = m_model->updateState(bundleId);
    // A waiting app stays in the list until it is final; it then leaves it whatever the outcome,
    // and only a skip is said.
    if (!state.isFinal())
        return;
    m_skipping.removeAll(bundleId);
    if (state.kind() != UpdateState::Kind::skipped)
        return;
    // Without a record, the bundle id is said in place of the name.
    const AppRecord *record = m_model->firstRecord(bundleId);
    m_announcer->announce(skippedText(record ? PlainText::forField(record->app_name) : bundleId));
}

QString UpdateRunAnnouncer::stoppingText()
{
    return QStringLiteral("Stopping the update queue.");
}

QString UpdateRunAnnouncer::endText(const QString &subtitle, const UpdateFlowView::Closing &completion, bool sheetShown,
                                    const QStringList &problemApps)
{
    // With no completion line, only the heading's subtitle is said.
    if (completion.isEmpty())
        return subtitle;
    // The sheet's line points up at its rows; a listener is told where they are.
    if (!completion.pointsToRows || sheetShown)
        return subtitle + QLatin1Char(' ') + shownCompletionText(completion);
    // No sheet shows its rows: the line names the apps it means.
    constexpr qsizetype kNamed = 5;
    // Seven problem apps A to G give "A, B, C, D, E, 2 more", and the last separator then becomes
    // " and ".
    QStringList names = problemApps.mid(0, kNamed);
    if (problemApps.size() > kNamed)
        names.append(QStringLiteral("%1 more").arg(problemApps.size() - kNamed));
    QString list = names.join(QStringLiteral(", "));
    if (names.size() > 1) {
        const qsizetype last = list.lastIndexOf(QStringLiteral(", "));
        list.replace(last, 2, QStringLiteral(" and "));
    }
    QString said = subtitle + QLatin1Char(' ') + completion.words;
    if (!names.isEmpty())
        said += QStringLiteral(": ") + list;
    // The card sentence is chosen by the number of all problem apps, not by how many are named.
    return said + QStringLiteral(". ") + cardsPlace(problemApps.size());
}

QString UpdateRunAnnouncer::shownCompletionText(const UpdateFlowView::Closing &completion)
{
    if (!completion.pointsToRows)
        return completion.text();
    return completion.text() + QLatin1Char(' ') + detailsPlace();
}

QString UpdateRunAnnouncer::detailsPlace()
{
    return QStringLiteral("The details are in the update sheet's list, Apps in this run.");
}

QString UpdateRunAnnouncer::cardsPlace(qsizetype apps)
{
    return apps == 1 ? QStringLiteral("Its card in the Workshop says what happened.")
                     : QStringLiteral("Their cards in the Workshop say what happened.");
}

void UpdateRunAnnouncer::updatingChanged()
{
    // A repeated signal with no change in the running flag says nothing.
    if (!m_model || !m_announcer || m_model->isUpdating() == m_running)
        return;
    m_running = m_model->isUpdating();
    // A new run clears the Stop, the pending skips and the last progress count said, so nothing
    // from the previous run carries over.
    if (m_running) {
        m_paused = m_model->isPaused();
        m_stopping = false;
        m_skipping.clear();
        m_saidFinished = 0;
        m_progress.start();
        // A sheet that shows is read with its heading, which says where the
        // run stands: the start is said only where no sheet says it.
        if (!(m_sheetShown && m_sheetShown()))
            m_announcer->announce(QStringLiteral("Running your update queue..."));
        return;
    }
    m_progress.stop();
    // The run is over: the sheet's closing line, from the same rules.
    const UpdateFlowView::StateCounts progress = UpdateFlowView::runCounts(*m_model);
    const bool allTerminal = UpdateFlowView::isTerminal(progress);
    const QString subtitle = UpdateFlowView::headerSubtitle(progress, false, allTerminal);
    // Counts and terminal check are taken once, then shared by the subtitle and the closing line
    // so both describe the same moment.
    const UpdateFlowView::Closing completion = UpdateFlowView::closing(UpdateFlowView::StateCounts(), progress,
                                                                       allTerminal, m_model->appsAwaitingUpdate());
    // Problem names are gathered only when no sheet shows, since endText uses them only then.
    const bool sheetShown = m_sheetShown && m_sheetShown();
    m_announcer->announce(endText(subtitle, completion, sheetShown,
                                  sheetShown ? QStringList() : UpdateFlowView::problemAppNames(*m_model)));
}

void UpdateRunAnnouncer::pausedChanged()
{
    if (!m_model || !m_announcer || m_model->isPaused() == m_paused)
        return;
    m_paused = m_model->isPaused();
    // The pause flag follows the model even while idle, but a pause or resume is said only during
    // a run.
    if (!m_model->isUpdating())
        return;
    m_announcer->announce(m_paused ? QStringLiteral("Queue paused.") : QStringLiteral("Running your update queue..."));
}

void UpdateRunAnnouncer::sayProgress()
{
    // The timer keeps running through a pause; its ticks say nothing until the run resumes.
    if (!m_model || !m_announcer || !m_model->isUpdating() || m_model->isPaused())
        return;
    const AppModel::UpdateRunTally &tally = m_model->updateRunTally();
    // Said only when the finished count moved since the last announcement; a tally with no entries
    // would give "of 0 apps".
    if (tally.finished == m_saidFinished || tally.entries == 0)
        return;
    m_saidFinished = tally.finished;
    m_announcer->announce(progressText(tally.updated, tally.finished, tally.entries));
}
