#pragma once

class QAbstractButton;
class QPainter;
class QWidget;

// The look of the app's segmented pickers: the segments (the checkable
// buttons of `picker`, side by side) on a capsule track of the window's
// background with a hairline edge, one track per row of segments. The chosen
// segment is a capsule filled with the hover surface and its label in the
// primary text colour, the others show their label only, with no line
// between them. A segment with the keyboard focus shows the app's focus ring
// (kit/FocusRing) along its capsule. Every picker draws through here, the
// toolbar's Simple/Details switch as the pickers of Settings and the sheets.
namespace SegmentedStyle {

// Room at each side of a segment's label.
constexpr int kLabelPadding = 10;
// Room above and below it.
constexpr int kLabelMargin = 5;

// Draws the segments inside `picker` (made before the call) and their track,
// again on every appearance change.
void apply(QWidget *picker);

// The track behind the segments of `picker`, and one segment over it: for a
// picker that paints itself.
void paintTrack(QPainter &painter, const QWidget &picker);
void paintSegment(QPainter &painter, const QAbstractButton &segment, bool chosen);

} // namespace SegmentedStyle
