/*
 * Places a switch's track in its bounds and paints it from the button's checked and enabled state.
 * The capsule fill and edge come first, then the knob, then the focus ring outside the track.
 */
#include "kit/SwitchTrack.h"

#include "kit/FocusRing.h"
#include "kit/VarnoColor.h"

#include <QAbstractButton>
#include <QPainter>
#include <QPainterPath>

namespace SwitchTrack {

QRectF trackIn(const QRectF &bounds)
{
    // With bounds 200 wide and 40 tall at the origin, the track is (164, 10, 34, 20).
    return QRectF(bounds.right() - kWidth - 2, bounds.top() + (bounds.height() - kHeight) / 2.0, kWidth, kHeight);
}

void paint(QPainter &painter, const QAbstractButton &button, const QRectF &track)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal opacity = button.isEnabled() ? 1.0 : 0.45;
    const bool on = button.isChecked();
    const qreal radius = track.height() / 2.0;
    QPainterPath path;
    path.addRoundedRect(track, radius, radius);
    painter.fillPath(path, on ? VarnoColor::accent().resolved(opacity) : VarnoColor::surfaceHover().resolved(opacity));
    painter.setPen(QPen(VarnoColor::border().resolved(opacity), 1));
    painter.drawPath(path);

    // The knob leaves 2 px all round: with kHeight 20 it is 16 px, sitting at left + 2 when off
    // and right - 18 when on.
    const qreal knob = track.height() - 4;
    const qreal x = on ? track.right() - 2 - knob : track.left() + 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(on ? VarnoColor::background().resolved(opacity) : VarnoColor::textSecondary().resolved(opacity));
    painter.drawEllipse(QRectF(x, track.top() + 2, knob, knob));

    if (FocusRing::shows(&button)) {
        constexpr qreal outset = FocusRing::kOutset;
        FocusRing::paint(painter, track.adjusted(-outset, -outset, outset, outset), radius + outset);
    }
    painter.restore();
}

} // namespace SwitchTrack
