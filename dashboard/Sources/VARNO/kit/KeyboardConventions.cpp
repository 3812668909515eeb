/*
 * Keeps the desktop's key rules for the whole app: a KeyRules filter on the application sees each
 * key press and shortcut override sent to the focused widget. It first asks menuTakesFromField()
 * whether a menu-bar command claims the key from a text field, then, for a key press, turns Return
 * or Enter on a plain button into a click through handleActivation(). Other controls call
 * isActivationKey() and handleActivation() directly, so they share the same modifier and
 * auto-repeat rules.
 */
#include "kit/KeyboardConventions.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextEdit>

namespace {

// Set before the filter is added, so a second install() adds no second filter.
bool conventionsInstalled = false;

bool isTextField(const QWidget *widget)
{
    return qobject_cast<const QLineEdit *>(widget) || qobject_cast<const QAbstractSpinBox *>(widget)
        || qobject_cast<const QTextEdit *>(widget) || qobject_cast<const QPlainTextEdit *>(widget);
}

// The keys that stay the field's even where a menu offers them too: the
// menu's Cut, Copy, Paste and Select All send them to the field anyway.
bool isFieldsOwnKey(const QKeyEvent *event)
{
    // Undo and Redo count as the field's own keys too, though the menu's commands for them are not
    // named here.
    for (const auto key : {QKeySequence::Cut, QKeySequence::Copy, QKeySequence::Paste, QKeySequence::SelectAll,
                           QKeySequence::Undo, QKeySequence::Redo}) {
        if (event->matches(key))
            return true;
    }
    return false;
}

// Walks submenus recursively. An action matches when the key is any of its shortcuts, not only its
// first one.
bool menuOffers(const QMenu *menu, const QKeySequence &keys)
{
    for (const QAction *action : menu->actions()) {
        if (action->menu() && menuOffers(action->menu(), keys))
            return true;
        if (action->shortcuts().contains(keys))
            return true;
    }
    return false;
}

// Does Return (a button) and the menus' keys (a field).
class KeyRules : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const QEvent::Type type = event->type();
        if (type != QEvent::KeyPress && type != QEvent::ShortcutOverride)
            return false;
        auto *widget = qobject_cast<QWidget *>(watched);
        // Key events that the focus widget ignores travel up to its parents, and the filter sees
        // those copies too; only the focus widget's copy is handled, so a key is acted on once.
        if (!widget || widget != QApplication::focusWidget())
            return false;
        auto *key = static_cast<QKeyEvent *>(event);
        if (KeyboardConventions::menuTakesFromField(widget, key)) {
            // Left unaccepted, the override lets the menu's shortcut act; a
            // key press that still arrives (the command is disabled) ends here.
            if (type == QEvent::KeyPress)
                key->accept();
            return true;
        }
        if (type == QEvent::KeyPress
            && KeyboardConventions::isActivationKey(key, KeyboardConventions::ActivationKeys::returnAndEnter))
            return pressButton(widget, key);
        return false;
    }

private:
    static bool pressButton(QWidget *widget, QKeyEvent *key)
    {
        auto *button = qobject_cast<QAbstractButton *>(widget);
        if (!button || !button->isEnabled())
            return false;
        // A dialog's push buttons press themselves on Return already.
        if (auto *push = qobject_cast<QPushButton *>(button); push && (push->autoDefault() || push->isDefault()))
            return false;
        // A true result stops the event, so the press goes no further than the click.
        return KeyboardConventions::handleActivation(key, KeyboardConventions::ActivationKeys::returnAndEnter,
                                                     [button] { button->click(); });
    }
};

} // namespace

namespace KeyboardConventions {

bool isActivationKey(const QKeyEvent *event, ActivationKeys keys)
{
    // The keypad flag is masked off so that keypad Enter counts as Enter; with any other modifier
    // held (Shift+Return, say), the key is no activation.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (modifiers != Qt::NoModifier)
        return false;
    const int key = event->key();
    return key == Qt::Key_Return || key == Qt::Key_Enter
        || (keys == ActivationKeys::returnEnterAndSpace && key == Qt::Key_Space);
}

bool handleActivation(QKeyEvent *event, ActivationKeys keys, const std::function<void()> &activate)
{
    if (!isActivationKey(event, keys))
        return false;
    // Accepted even when it repeats, so a held key's repeats are swallowed rather than passed on
    // to the window.
    event->accept();
    // Held down, the key activates once.
    if (!event->isAutoRepeat())
        activate();
    return true;
}

void install()
{
    if (conventionsInstalled || !QCoreApplication::instance())
        return;
    conventionsInstalled = true;
    QCoreApplication::instance()->installEventFilter(new KeyRules(QCoreApplication::instance()));
}

bool menuTakesFromField(const QWidget *focus, const QKeyEvent *event)
{
    if (!focus || !isTextField(focus) || isFieldsOwnKey(event))
        return false;
    // Only a key with Ctrl, Alt or Meta can collide with a menu command; plain or Shift-typed text
    // always stays the field's.
    if (!(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)))
        return false;
    // The sequence carries the modifiers, so Ctrl+U is compared as a whole against each action's
    // shortcuts.
    const QKeySequence keys(event->keyCombination());
    const QWidget *window = focus->window();
    // findChildren() also finds menu bars of windows parented below this one; the window check
    // keeps only this window's own bars.
    for (const QMenuBar *bar : window->findChildren<QMenuBar *>()) {
        if (bar->window() != window)
            continue;
        for (const QAction *action : bar->actions()) {
            if (action->menu() && menuOffers(action->menu(), keys))
                return true;
        }
    }
    return false;
}

} // namespace KeyboardConventions
