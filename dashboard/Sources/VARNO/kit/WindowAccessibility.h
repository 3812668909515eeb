#pragma once

class QMenu;
class QPoint;
class QWidget;

// Windows as assistive technology meets them.
//
// Windows made of a plain widget (Settings, the menu-bar panel without a
// tray): Qt gives a plain widget the role of a client area, also when it is a
// window, so a screen reader does not announce it as a window; with this
// factory a plain widget is a window while it is one and a client area
// otherwise. Widgets with an interface of their own (Qt's or ours) keep it.
//
// Popups: Qt lists no popup window among the app's windows (a menu is reached
// through its menu bar). A popup that is a window of its own to the person
// who opened it (the menu-bar panel beside a tray, a context menu) is
// announced: while it shows it is one of the app's windows, after the windows
// Qt lists. Unlisted, it has no place under the app, and a screen reader
// takes it for an object already gone: it neither names it nor moves its
// focus to it.
namespace WindowAccessibility {
// Installs the factories once (safe to call more than once).
void install();
// Lists `popup` among the app's windows whenever it shows (until it is gone).
void announcePopup(QWidget *popup);

// Opens `menu` at `at` (global) as a menu of its own, no menu bar leading to
// it (a context menu): an announced popup, told to assistive technology as
// having the keyboard, with no item chosen, so that a screen reader names it
// (its accessible name) as it opens; the first arrow key chooses an item.
void popUpMenu(QMenu *menu, const QPoint &at);
} // namespace WindowAccessibility
