#pragma once

#include <QRectF>

class QAbstractButton;
class QPainter;

// The app's one switch: a capsule track in the accent while on (the surface
// while off) with a hairline edge, and a round knob at the end it is
// switched to. Every toggle drawn as a switch paints it through here, so
// that Settings and the Environment screen show the same control.
namespace SwitchTrack {

constexpr int kWidth = 34;
constexpr int kHeight = 20;

// The track's place at the trailing edge of `bounds`, centred vertically,
// 2 pixels in from the edge (room for the focus ring).
QRectF trackIn(const QRectF &bounds);

// Paints the track of `button` into `track`: its state, half-faded while
// disabled, and the focus ring around it while it has keyboard focus.
void paint(QPainter &painter, const QAbstractButton &button, const QRectF &track);

} // namespace SwitchTrack
