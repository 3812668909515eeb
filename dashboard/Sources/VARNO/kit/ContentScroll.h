#pragma once

#include <QRect>

class QScrollArea;
class QWidget;

// A frameless area that scrolls a column of content. It is no Tab stop of
// its own: Tab goes from control to control inside it, and it scrolls to
// show the one that has the focus when the keyboard moved it there (Tab, a
// shortcut, the app giving it in answer to a key), and again when the
// content around it changes its size. A control clicked, or given the focus
// by a view the pointer opened, leaves the area where it is; shown whole
// then, it is kept in view as the area or its content changes size. (A list
// whose rows take no focus is a stop of its own instead, with
// ScrollStopRing.)
namespace ContentScroll {

// A new area that scrolls up and down only, its content as wide as it is.
QScrollArea *create(QWidget *parent);

// Makes `area` frameless, no Tab stop, and following the focus inside it;
// the rest is the caller's.
void setUp(QScrollArea *area);

// Lets the page keys (Page Up, Page Down) that reach `scope` unused scroll
// `area`, so that from any control of a sheet or a drawer, also one beside
// the area (a header's or a footer's button), the keyboard brings all of
// the area's text on screen. A control inside the area that takes no page
// key passes it on to the area itself already.
void takePageKeys(QScrollArea *area, QWidget *scope);

// Scrolls the area `widget` sits in (one set up here) to show `part` of it
// (in its own coordinates), or all of it: a text taller than the area shows
// its caret this way as the caret moves.
void reveal(QWidget *widget, const QRect &part = QRect());

} // namespace ContentScroll
