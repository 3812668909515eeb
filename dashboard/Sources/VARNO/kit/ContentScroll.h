#pragma once

class QScrollArea;
class QWidget;

// A frameless area that scrolls a column of content. It is no Tab stop of
// its own: Tab goes from control to control inside it, and it scrolls to
// show the one that takes the focus. (A list whose rows take no focus is a
// stop of its own instead, with ScrollStopRing.)
namespace ContentScroll {

// A new area that scrolls up and down only, its content as wide as it is.
QScrollArea *create(QWidget *parent);

// Makes `area` frameless and no Tab stop; the rest is the caller's.
void setUp(QScrollArea *area);

} // namespace ContentScroll
