/*
 * Funnels every AppModel change signal into one changed(Field) signal on a helper that lives as a
 * direct child of the model. While a Batch is open, the depth counter is above zero, so noted
 * fields accumulate in m_pending. The outermost Batch emits them together when it ends. Refresh
 * counts are kept as a dynamic property on each receiver.
 */
#include "model/ModelChanges.h"

#include "model/AppModel.h"

#include <utility>

// Parented to the model, so it is destroyed with the model and can be found again by of().
ModelChanges::ModelChanges(AppModel *model)
    : QObject(model)
{
    const std::pair<void (AppModel::*)(), Field> fieldSignals[] = {
        {&AppModel::appsChanged, apps},
        {&AppModel::isPreparingChanged, isPreparing},
        {&AppModel::isScanningChanged, isScanning},
        {&AppModel::isUpdatingChanged, isUpdating},
        {&AppModel::isPausedChanged, isPaused},
        {&AppModel::lastScanDateChanged, lastScanDate},
        {&AppModel::errorChanged, error},
        {&AppModel::updateProgressChanged, updateProgress},
        {&AppModel::incidentsChanged, incidents},
        {&AppModel::isFixingChanged, isFixing},
        {&AppModel::ghostAppsChanged, ghostApps},
        {&AppModel::macOSUpdateStatusChanged, macOSUpdateStatus},
        {&AppModel::isOpenCoreChanged, isOpenCore},
        {&AppModel::brewHealthChanged, brewHealth},
        {&AppModel::masHealthChanged, masHealth},
        {&AppModel::singleUpdateTokenChanged, singleUpdateToken},
        {&AppModel::hasEverScannedChanged, hasEverScanned},
        {&AppModel::detailsModeChanged, detailsMode},
        {&AppModel::allowUnsignedAdoptChanged, allowUnsignedAdopt},
        {&AppModel::showOnboardingChanged, showOnboarding},
        {&AppModel::selectedFilterChanged, selectedFilter},
        {&AppModel::selectedBundleIDChanged, selectedBundleID},
        {&AppModel::appActionsChanged, appActions},
        {&AppModel::libraryReadFailedChanged, libraryReadFailed},
    };
    // Each field is copied into its lambda. Using this object as the context drops the connections
    // when it is destroyed.
    for (const auto &[changeSignal, field] : fieldSignals)
        connect(model, changeSignal, this, [this, field = field] { note(field); });
}

ModelChanges *ModelChanges::of(const AppModel *model)
{
    // A null model, or one without this helper, gives null, and a Batch then does nothing.
    return model ? model->findChild<ModelChanges *>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

namespace {

constexpr char refreshesProperty[] = "varnoModelRefreshes";

} // namespace

// An unset property reads as 0 through toInt(), so the first call stores 1. The receiver must be
// non-null here.
void ModelChanges::countRefresh(QObject *receiver)
{
    receiver->setProperty(refreshesProperty, refreshesOf(receiver) + 1);
}

int ModelChanges::refreshesOf(const QObject *receiver)
{
    return receiver ? receiver->property(refreshesProperty).toInt() : 0;
}

void ModelChanges::note(Field field)
{
    // Inside a batch, fields are ORed together, so a field noted twice is emitted once.
    if (m_depth > 0) {
        m_pending |= field;
        return;
    }
    Q_EMIT changed(field);
}

ModelChanges::Batch::Batch(const AppModel *model)
    : m_changes(ModelChanges::of(model))
{
    if (m_changes)
        ++m_changes->m_depth;
}

ModelChanges::Batch::~Batch()
{
    // Only the outermost Batch emits. For example, with two nested batches, the inner one lowers
    // the depth from 2 to 1 and returns, and the outer one lowers it to 0 and emits.
    if (!m_changes || --m_changes->m_depth > 0)
        return;
    // The pending set is cleared before emitting, so a slot that notes or batches again starts
    // from empty.
    const Fields pending = std::exchange(m_changes->m_pending, Fields());
    if (pending)
        Q_EMIT m_changes->changed(pending);
}
