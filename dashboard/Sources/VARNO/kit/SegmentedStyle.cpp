#include "kit/SegmentedStyle.h"

#include "kit/VarnoColor.h"

#include <QAbstractButton>
#include <QWidget>

namespace SegmentedStyle {

void markFirst(QAbstractButton *segment)
{
    if (segment)
        segment->setProperty("firstSegment", true);
}

void apply(QWidget *picker)
{
    // Neighbours share one line between them: each segment draws its
    // trailing edge, the first also its leading one.
    VarnoColor::onAppearanceChange(picker, [picker] {
        using namespace VarnoColor;
        picker->setStyleSheet(
            QStringLiteral("QToolButton, QPushButton { background: %1; color: %2; border: 1px solid %3;"
                           " border-left: none; padding: 4px %6px; border-radius: 0px; }"
                           "QToolButton[firstSegment=\"true\"], QPushButton[firstSegment=\"true\"]"
                           " { border-left: 1px solid %3; }"
                           "QToolButton:checked, QPushButton:checked { background: %4; color: %5; }")
                .arg(surface().resolved().name(), textSecondary().resolved().name(), border().resolved().name(),
                     accent().resolved().name(), background().resolved().name())
                .arg(kLabelPadding));
    });
}

} // namespace SegmentedStyle
