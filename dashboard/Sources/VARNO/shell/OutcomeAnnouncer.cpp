/*
 * Turns the end of an app's single update, and the end of a scan, into one spoken announcement
 * each. It tracks the single-update token and the scanning flag. When a token appears, it
 * remembers the app being updated, and when the token clears it announces that app's card label.
 * When scanning goes from true to false without an error, it announces the status bar's posture
 * title and counts, unless the hook says another view already tells of the scan.
 */
#include "shell/OutcomeAnnouncer.h"

#include "cards/CardRules.h"
#include "kit/Announcer.h"
#include "model/AppModel.h"
#include "model/PosturePresenter.h"
#include "workshop/StatusBarRules.h"

#include <QStringList>

#include <utility>

OutcomeAnnouncer::OutcomeAnnouncer(AppModel *model, Announcer *announcer, QObject *parent)
    : QObject(parent)
    , m_model(model)
    , m_announcer(announcer)
{
    if (!model)
        return;
    // Seeded from the model so that the first change signal is compared against the real starting
    // state.
    m_scanning = model->isScanning();
    connect(model, &AppModel::singleUpdateTokenChanged, this, &OutcomeAnnouncer::singleUpdateChanged);
    connect(model, &AppModel::isScanningChanged, this, &OutcomeAnnouncer::scanningChanged);
    // Picks up an update already running when the announcer is built.
    singleUpdateChanged();
}

QString OutcomeAnnouncer::updateOutcome(const AppModel &model, const QString &bundleId)
{
    // An unknown bundle ID gives an empty string, which is still passed to announce.
    const AppRecord *record = model.firstRecord(bundleId);
    if (!record)
        return QString();
    // As the card works its verdict out.
    return CardRules::accessibilityCardLabel(*record, model.trustPresentation(*record).title);
}

QString OutcomeAnnouncer::scanOutcome(const AppModel &model)
{
    using namespace StatusBarRules;
    const PosturePresentation posture = PosturePresenter::statusBar(snapshot(model));
    QStringList counts;
    for (const Cell cell : cells())
        counts.append(accessibleLabel(label(cell), count(model, cell)));
    // A period is added only when missing; for example, title "X" with counts "a" and "b" gives
    // "X. a, b.".
    QString said = posture.title;
    if (!said.endsWith(QLatin1Char('.')))
        said += QLatin1Char('.');
    return said + QLatin1Char(' ') + counts.join(QStringLiteral(", ")) + QLatin1Char('.');
}

void OutcomeAnnouncer::singleUpdateChanged()
{
    if (!m_model)
        return;
    if (m_model->singleUpdateToken()) {
        // The first app seen while a token is held is kept, so later token changes do not replace
        // it.
        if (m_updating.isEmpty())
            m_updating = m_model->singleUpdateApp();
        return;
    }
    if (m_updating.isEmpty())
        return;
    // Cleared before announcing, so a repeated change signal with no token announces nothing.
    const QString bundleId = std::exchange(m_updating, QString());
    if (m_announcer)
        m_announcer->announce(updateOutcome(*m_model, bundleId));
}

void OutcomeAnnouncer::scanningChanged()
{
    // Acts only on real transitions of the scanning flag.
    if (!m_model || m_model->isScanning() == m_scanning)
        return;
    m_scanning = m_model->isScanning();
    if (m_scanning || !m_announcer || m_model->error() || (m_scanToldElsewhere && m_scanToldElsewhere()))
        return;
    m_announcer->announce(scanOutcome(*m_model));
}
