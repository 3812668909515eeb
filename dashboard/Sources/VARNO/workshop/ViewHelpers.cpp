/*
 * Builds small widgets shared by the workshop views.
 */
#include "workshop/ViewHelpers.h"

#include "kit/VarnoColor.h"

#include <QWidget>

namespace WorkshopParts {

QWidget *divider(QWidget *parent)
{
    auto *line = new QWidget(parent);
    // Only the height is fixed; the layout sets the width.
    line->setFixedHeight(1);
    VarnoColor::bindBackground(line, VarnoColor::border());
    return line;
}

} // namespace WorkshopParts
