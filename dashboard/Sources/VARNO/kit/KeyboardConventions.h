#pragma once

#include <functional>

class QKeyEvent;
class QWidget;

// The keys of the Linux desktops the app runs on, kept once for every
// window:
//
// - Return and Enter press the focused button, as Space does (Qt leaves them
//   to the window, where they would reach whatever default it has). A
//   dialog's own default-button handling is left as it is. Controls that
//   act as buttons (a card, a sidebar row, the menu-bar panel's default
//   action) take the same keys through handleActivation(): no modifier
//   held (the keypad's Enter counts as Enter), and a key held down
//   activates once.
// - A text field gives up its own editing keys where they collide with a
//   command of its window's menus (Ctrl+U, the field's "delete to the start
//   of the line", is Update All): the menu's key wins, and while its command
//   is disabled the key does nothing rather than edit the field. The
//   clipboard and undo keys stay the field's.
namespace KeyboardConventions {

// The keys that activate a control: Return and Enter, or those and Space.
enum class ActivationKeys { returnAndEnter, returnEnterAndSpace };

// Whether `event` is one of `keys` with no modifier held.
bool isActivationKey(const QKeyEvent *event, ActivationKeys keys);

// Takes `event` when isActivationKey() and calls `activate`, unless the
// event repeats a key held down; whether it took the event.
bool handleActivation(QKeyEvent *event, ActivationKeys keys, const std::function<void()> &activate);

// Starts applying the rules above to every widget of the application.
// Installed with the application theme; later calls change nothing.
void install();

// Whether `event`, delivered to `focus`, is a key that a menu command of
// `focus`'s window takes from a text field.
bool menuTakesFromField(const QWidget *focus, const QKeyEvent *event);

} // namespace KeyboardConventions
