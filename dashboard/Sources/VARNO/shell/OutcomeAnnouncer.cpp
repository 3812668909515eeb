#include "shell/OutcomeAnnouncer.h"

#include "cards/CardRules.h"
#include "kit/Announcer.h"
#include "model/AppModel.h"
#include "model/AppTrustPresenter.h"
#include "model/PosturePresenter.h"
#include "records/RemediationRegistry.h"
#include "records/VendorUpdaters.h"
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
    m_scanning = model->isScanning();
    connect(model, &AppModel::singleUpdateTokenChanged, this, &OutcomeAnnouncer::singleUpdateChanged);
    connect(model, &AppModel::isScanningChanged, this, &OutcomeAnnouncer::scanningChanged);
    singleUpdateChanged();
}

QString OutcomeAnnouncer::updateOutcome(const AppModel &model, const QString &bundleId)
{
    const AppRecord *record = model.firstRecord(bundleId);
    if (!record)
        return QString();
    // As the card works its verdict out (AppCardSimpleView::refresh).
    const AppTrustPresentation presentation = AppTrustPresenter::make(*record, model.updateState(bundleId),
                                                                      model.runOutcome(bundleId).incident,
                                                                      VendorUpdaters::shared(),
                                                                      RemediationRegistry::shared(),
                                                                      model.actionOn(bundleId));
    return CardRules::accessibilityCardLabel(*record, presentation.title);
}

QString OutcomeAnnouncer::scanOutcome(const AppModel &model)
{
    using namespace StatusBarRules;
    const PosturePresentation posture = PosturePresenter::statusBar(snapshot(model));
    QStringList counts;
    for (const Cell cell : cells())
        counts.append(accessibleLabel(label(cell), count(model, cell)));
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
        // The app whose update the token holds: the one running outside a run.
        if (!m_updating.isEmpty())
            return;
        for (const AppRecord &record : m_model->apps()) {
            if (m_model->updateState(record.bundle_id).kind() == UpdateState::Kind::running
                && m_model->actionOn(record.bundle_id) == AppAction::none) {
                m_updating = record.bundle_id;
                break;
            }
        }
        return;
    }
    if (m_updating.isEmpty())
        return;
    const QString bundleId = std::exchange(m_updating, QString());
    if (m_announcer)
        m_announcer->announce(updateOutcome(*m_model, bundleId));
}

void OutcomeAnnouncer::scanningChanged()
{
    if (!m_model || m_model->isScanning() == m_scanning)
        return;
    m_scanning = m_model->isScanning();
    if (m_scanning || !m_announcer || m_model->error() || (m_scanToldElsewhere && m_scanToldElsewhere()))
        return;
    m_announcer->announce(scanOutcome(*m_model));
}
