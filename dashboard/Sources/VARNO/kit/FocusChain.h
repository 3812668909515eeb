#pragma once

#include <QList>

class QWidget;

// The order in which Tab moves the keyboard focus through a window, kept in
// reading order, and kept inside an overlay while it covers the window.
//
// Qt chains a window's widgets in the order they were made, and a widget made
// later (a button a card or a row adds when its state changes) joins the
// chain at its end, after everything else in the window. A view whose parts
// come and go orders them again here: each part, then the parts inside it,
// one after another.
namespace FocusChain {

// Whether Tab stops at `widget` now: it takes the focus by Tab, is enabled,
// shows, and hands the focus to no other widget.
bool isTabStop(const QWidget *widget);

// Chains `widgets` one after another, in the order given, each followed by
// the widgets inside it that take the focus (in the order of the widget tree:
// a widget before its children, siblings in order). `after` is where the
// first one goes; without it the first one stays where it is. Widgets that
// take no focus are passed over, their children are not. Returns the last
// widget chained, or `after` when none was.
QWidget *order(const QList<QWidget *> &widgets, QWidget *after = nullptr);

// The first Tab stop inside `scope`, in the order of the window's chain.
QWidget *first(const QWidget *scope);

// Moves the focus to the next (or the previous) Tab stop inside `scope`,
// from the stop after the end back to the first: Tab never leaves it. With
// the focus outside `scope`, the first (or the last) stop takes it. Whether a
// stop took the focus.
bool cycleWithin(QWidget *scope, bool next);

} // namespace FocusChain
