#pragma once

#include <QAccessible>

class QWidget;

// Parts of the app nobody can use for a while, whose changes are kept from
// assistive technology meanwhile and told, once they can be used again, only
// as far as they differ. Qt tells a screen reader of every change of a
// widget's name, description, value or state, whether anybody can reach the
// widget or not, and a screen reader drops what the app says once its event
// queue floods. Five rules: a part an overlay covers, a part that does not
// show, a widget that has never shown, a widget that shows as its parent
// does (a screen reader told of the parent reads what is inside it), and a
// widget out of view. What the
// app says without moving the focus (a notification) is heard under each.
// While any rule is in force, a window is also not told active again while a
// popup of the app is open over it (the desktop does so as a menu opened from
// the keyboard maps, and a screen reader would name the window after the
// menu's first item).
namespace QuietParts {

// A part of a window disabled while an overlay covers it (the first run, the
// drawer), and enabled again, with what a screen reader is told kept to what
// it can use. Qt tells assistive technology of every widget inside a part
// that is disabled or enabled, one state event each: hundreds at once for a
// window's sidebar, toolbar and shelf. While covered, a part is disabled as
// before (nothing in it can be focused, clicked, or pressed through the
// accessibility tree, and the tree says so when asked), but what changes in
// it is kept from the screen reader: the widgets it may know say, once
// uncovered, only what differs from what they were before (enabling, name,
// description, value); the ones made meanwhile say nothing until then (the
// screen reader meets them as they are once the cover is gone, never
// remembering them disabled).
//
// A part a window-modal sheet lies over (the Workshop window under its update
// run) is covered without being disabled: Qt already keeps the keyboard and
// the mouse from it while the sheet is open, and a disabled window would look
// it. What changes in it meanwhile is kept back as under any cover.
enum class Covering { disables, keepsEnabled };
void cover(QWidget *part, Covering how = Covering::disables);
void uncover(QWidget *part);
bool isCovered(const QWidget *part);

// A part that lives on while hidden (the menu-bar panel, made at launch and
// shown now and then; a sheet, made and filled before it shows) and keeps
// itself up to date meanwhile: a hidden panel
// brought up to date through an update run would send dozens of events
// nobody can see. While it does not show, what changes in it is kept from
// the screen reader; once it shows, each widget a screen reader may have
// known when it last hid tells only what differs of it since (its name,
// description, value, enabling); the rest it reads fresh as it meets them.
// From now until the part is destroyed.
void quietWhileHidden(QWidget *part);

// A widget that has never shown (made and filled before it shows, or in a
// tab nobody has chosen yet) tells nothing of its texts, value or states
// until it shows; a screen reader reads it as it is then. And a widget out of
// view (it shows, in a window that shows, but lies wholly outside what its
// scroll area lets be seen, a card below the shelf's visible rows) and
// without the focus tells nothing of its description or enabling: a hold
// that greys every card's Update would tell of each. Once it comes into view
// (it is drawn) it tells what differs of them, once. From now on, for every
// widget of the app (its windows turn it on as they are made).
void quietUntilShown();

// While any rule is in force one update handler applies them, and hands
// what passes on to the handler installed before it (none: Qt's bridge to
// the screen reader). A record of what reaches the screen reader (a test's)
// takes that place whenever it comes, so that it sees what passes the rules.
// Tests use these three: whether the handler is installed, which handler it
// passes events to, and setNextHandlerForTesting() puts a handler there and
// returns the one it replaces.
bool isInstalledForTesting();
QAccessible::UpdateHandler nextHandlerForTesting();
QAccessible::UpdateHandler setNextHandlerForTesting(QAccessible::UpdateHandler handler);

} // namespace QuietParts
