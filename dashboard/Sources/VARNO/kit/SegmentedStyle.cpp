#include "kit/SegmentedStyle.h"

#include "kit/FocusRing.h"
#include "kit/VarnoColor.h"

#include <QAbstractButton>
#include <QEvent>
#include <QPainter>
#include <QWidget>

namespace {

// Paints the focus ring over a segment once it has painted itself (the style
// sheet that draws a segment draws no ring of its own).
class SegmentFocusRing : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Paint || !watched->isWidgetType())
            return false;
        auto *segment = static_cast<QWidget *>(watched);
        if (!FocusRing::shows(segment))
            return false;
        // The segment's own painting first (event() reaches the widget
        // without passing this filter again), then the ring over it.
        watched->event(event);
        QPainter painter(segment);
        FocusRing::paint(painter, QRectF(segment->rect()), 0);
        return true;
    }
};

} // namespace

namespace SegmentedStyle {

void markFirst(QAbstractButton *segment)
{
    if (segment)
        segment->setProperty("firstSegment", true);
}

void markLowerRow(QAbstractButton *segment)
{
    if (segment)
        segment->setProperty("lowerRow", true);
}

void apply(QWidget *picker)
{
    auto *ring = new SegmentFocusRing(picker);
    for (QAbstractButton *segment : picker->findChildren<QAbstractButton *>())
        segment->installEventFilter(ring);
    // Neighbours share one line between them: each segment draws its
    // trailing edge, the first also its leading one.
    VarnoColor::onAppearanceChange(picker, [picker] {
        using namespace VarnoColor;
        picker->setStyleSheet(
            QStringLiteral("QToolButton, QPushButton { background: %1; color: %2; border: 1px solid %3;"
                           " border-left: none; padding: 4px %6px; border-radius: 0px; }"
                           "QToolButton[firstSegment=\"true\"], QPushButton[firstSegment=\"true\"]"
                           " { border-left: 1px solid %3; }"
                           "QToolButton[lowerRow=\"true\"], QPushButton[lowerRow=\"true\"] { border-top: none; }"
                           "QToolButton:checked, QPushButton:checked { background: %4; color: %5; }")
                .arg(surface().resolved().name(), textSecondary().resolved().name(), border().resolved().name(),
                     accent().resolved().name(), background().resolved().name())
                .arg(kLabelPadding));
    });
}

} // namespace SegmentedStyle
