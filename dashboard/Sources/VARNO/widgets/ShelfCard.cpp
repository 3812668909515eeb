/*
 * Runs a card's refresh callback when the model reports a change in update progress, app actions,
 * incidents, updating, scanning, fixing or the single-update token.
 */
#include "widgets/ShelfCard.h"

#include "model/ModelChanges.h"

void connectCardRefresh(AppModel *model, QWidget *card, std::function<void()> refresh)
{
    using F = ModelChanges::Field;
    ModelChanges::follow(model, card,
                         F::updateProgress | F::appActions | F::incidents | F::isUpdating | F::isScanning | F::isFixing
                             | F::singleUpdateToken,
                         std::move(refresh));
}
