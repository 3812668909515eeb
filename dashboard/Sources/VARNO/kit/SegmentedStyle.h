#pragma once

class QAbstractButton;
class QWidget;

// The look of the app's segmented pickers: a row of joined segments (the
// checkable buttons of `picker`, side by side), the chosen one filled with
// the accent. A segment with the keyboard focus shows the app's focus ring
// (kit/FocusRing) over it; only the chosen segment is filled. Recoloured on
// every appearance change.
namespace SegmentedStyle {

// Room at each side of a segment's label.
constexpr int kLabelPadding = 5;

// Styles the segments inside `picker` (made before the call); the first
// segment (which draws the row's leading edge) is marked with markFirst().
void apply(QWidget *picker);
void markFirst(QAbstractButton *segment);
// A segment of a row under another row (the row above draws the line
// between them): the first segment of each row is also marked first.
void markLowerRow(QAbstractButton *segment);

} // namespace SegmentedStyle
