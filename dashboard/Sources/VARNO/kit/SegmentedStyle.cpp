#include "kit/SegmentedStyle.h"

#include "kit/FocusRing.h"
#include "kit/VarnoColor.h"

#include <QAbstractButton>
#include <QEvent>
#include <QPainter>
#include <QWidget>

#include <map>

namespace {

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
        return true;
    }
};

} // namespace

namespace SegmentedStyle {

void paintTrack(QPainter &painter, const QWidget &picker)
{
    // One capsule around each row of segments.
    std::map<int, QRect> rows;
    for (const QAbstractButton *segment : segmentsOf(picker)) {
        const QRect area(segment->mapTo(&picker, QPoint(0, 0)), segment->size());
        QRect &row = rows[area.top()];
        row = row.isNull() ? area : row.united(area);
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(VarnoColor::border().resolved(), 1));
    painter.setBrush(VarnoColor::background().resolved());
    for (const auto &[top, row] : rows) {
        Q_UNUSED(top);
        const QRectF capsule = QRectF(row).adjusted(0.5, 0.5, -0.5, -0.5);
        const qreal radius = capsule.height() / 2;
        painter.drawRoundedRect(capsule, radius, radius);
    }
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
    if (FocusRing::shows(&segment))
        FocusRing::paint(painter, capsule, radius);
    painter.setFont(segment.font());
    painter.setPen(chosen ? VarnoColor::textPrimary().resolved() : VarnoColor::textSecondary().resolved());
    painter.drawText(segment.rect(), Qt::AlignCenter, segment.text());
    painter.restore();
}

void apply(QWidget *picker)
{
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
