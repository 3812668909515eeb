#pragma once

class QAbstractScrollArea;

// A scrolled list that is a Tab stop of its own (its rows take no focus, so
// the arrow and page keys scroll it while it has the focus) shows the focus
// ring along its edge, over whatever rows it shows.
namespace ScrollStopRing {

// Paints the ring over `area` while it shows its keyboard focus.
void install(QAbstractScrollArea *area);

} // namespace ScrollStopRing
