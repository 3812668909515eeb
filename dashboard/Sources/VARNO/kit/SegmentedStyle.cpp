/*
 * Paints the app's segmented pickers in place of Qt's own drawing of the picker and its buttons.
 * apply creates one SegmentPainter and installs it as the event filter of the picker and of each
 * visible button found at that moment. For those widgets it answers every paint itself: the track
 * for the picker, a segment for a button. Buttons added after apply get no filter. The two drawing
 * functions are also public, for pickers that paint themselves.
 */
#include "kit/SegmentedStyle.h"

#include "kit/FocusRing.h"
#include "kit/VarnoColor.h"

#include <QAbstractButton>
#include <QEvent>
#include <QPainter>
#include <QWidget>

#include <algorithm>

namespace {

// Every button below the picker that is not hidden, at any depth, in findChildren's order; hidden
// ones get no segment and add nothing to the track.
QList<QAbstractButton *> segmentsOf(const QWidget &picker)
{
    QList<QAbstractButton *> segments;
    for (QAbstractButton *segment : picker.findChildren<QAbstractButton *>())
        if (!segment->isHidden())
            segments.append(segment);
    return segments;
}

// Draws a picker's track under its segments and each segment in place of
// the segment's own painting.
class SegmentPainter : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Paint || !watched->isWidgetType())
            return false;
        auto *widget = static_cast<QWidget *>(watched);
        QPainter painter(widget);
        if (auto *segment = qobject_cast<QAbstractButton *>(widget))
            SegmentedStyle::paintSegment(painter, *segment, segment->isChecked());
        else
            SegmentedStyle::paintTrack(painter, *widget);
        // Returning true swallows the paint event, so the widget's own painting never runs over
        // this one.
        return true;
    }
};

} // namespace

namespace SegmentedStyle {

void paintTrack(QPainter &painter, const QWidget &picker)
{
    // One track around all the segments, so that a picker whose segments
    // take several rows reads as one control: a capsule around one row, a
    // block with a row's round ends around several.
    QRect all;
    int rowHeight = 0;
    for (const QAbstractButton *segment : segmentsOf(picker)) {
        // Each segment's rect in picker coordinates. The union spans every row, and rowHeight is
        // the tallest segment, so a track around two rows of 30 px segments gets radius (30 - 1) /
        // 2 = 14.5, its ends as round as a single row's.
        const QRect area(segment->mapTo(&picker, QPoint(0, 0)), segment->size());
        all = all.isNull() ? area : all.united(area);
        rowHeight = std::max(rowHeight, area.height());
    }
    if (all.isNull())
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(VarnoColor::border().resolved(), 1));
    painter.setBrush(VarnoColor::background().resolved());
    // The half-pixel inset puts the 1 px pen on pixel centres, inside the union.
    const QRectF track = QRectF(all).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = (rowHeight - 1) / 2.0;
    painter.drawRoundedRect(track, radius, radius);
    painter.restore();
}

void paintSegment(QPainter &painter, const QAbstractButton &segment, bool chosen)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (!segment.isEnabled())
        painter.setOpacity(0.5);
    const QRectF capsule = QRectF(segment.rect());
    const qreal radius = capsule.height() / 2;
    if (chosen) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(VarnoColor::surfaceHover().resolved());
        painter.drawRoundedRect(capsule, radius, radius);
    }
    // The ring goes after the fill and before the label, so the text stays on top.
    if (FocusRing::shows(&segment))
        FocusRing::paint(painter, capsule, radius);
    painter.setFont(segment.font());
    painter.setPen(chosen ? VarnoColor::textPrimary().resolved() : VarnoColor::textSecondary().resolved());
    painter.drawText(segment.rect(), Qt::AlignCenter, segment.text());
    painter.restore();
}

void apply(QWidget *picker)
{
    // The filter is the picker's child and is deleted with it; this one object serves the picker
    // and all its segments.
    auto *painter = new SegmentPainter(picker);
    picker->installEventFilter(painter);
    VarnoColor::repaintOnAppearanceChange(picker);
    for (QAbstractButton *segment : segmentsOf(*picker)) {
        segment->installEventFilter(painter);
        VarnoColor::repaintOnAppearanceChange(segment);
    }
    // The segments' size: the label with its room around it.
    picker->setStyleSheet(QStringLiteral("QToolButton, QPushButton { border: none; padding: %1px %2px; }")
                              .arg(kLabelMargin)
                              .arg(kLabelPadding));
}

} // namespace SegmentedStyle
