#include "kit/MenuKeys.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QList>
#include <QMenu>
#include <QMenuBar>
#include <QShortcut>

#include <algorithm>
#include <optional>

namespace {

// The letter a text's mnemonic stands for, lower-cased, if it has one.
std::optional<QChar> mnemonicLetter(const QString &text)
{
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text.at(i) != QLatin1Char('&'))
            continue;
        if (text.at(i + 1) == QLatin1Char('&')) {
            ++i;
            continue;
        }
        return text.at(i + 1).toLower();
    }
    return std::nullopt;
}

void giveMnemonics(QMenu *menu)
{
    QSet<QChar> taken;
    QList<QAction *> actions;
    for (QAction *action : menu->actions()) {
        if (action->isSeparator() || action->text().isEmpty())
            continue;
        actions.append(action);
        // Items that already have one (an item shared with another menu)
        // keep it; the others choose around it.
        if (const auto letter = mnemonicLetter(action->text()))
            taken.insert(*letter);
    }
    for (QAction *action : std::as_const(actions)) {
        if (!mnemonicLetter(action->text()))
            action->setText(MenuKeys::withMnemonic(action->text(), taken));
        if (QMenu *inner = action->menu())
            giveMnemonics(inner);
    }
}

// Puts the keyboard on `bar` the way Alt pressed and let go alone does: the
// bar takes the focus with its first title highlighted and no menu open
// (Left and Right go along the titles, Down or Return opens the highlighted
// one, Escape gives the focus back to where it was, and so does F10 again,
// as Alt again does), and a screen reader hears that title, named as its
// menu. The bar enters that state only on Alt's own press and release, so
// those are what it is sent. A bar with no menu to go to is left alone.
void enterMenuBar(QMenuBar *bar)
{
    const QList<QAction *> actions = bar->actions();
    const bool anyMenu = std::any_of(actions.cbegin(), actions.cend(), [](const QAction *action) {
        return action->menu() && action->isVisible() && action->isEnabled();
    });
    if (!anyMenu)
        return;
    QWidget *window = bar->window();
    if (!window->isActiveWindow() || QApplication::activePopupWidget())
        return;
    QWidget *target = QApplication::focusWidget() && QApplication::focusWidget()->window() == window
        ? QApplication::focusWidget()
        : window;
    // Unanswered, as the window system's own is, so that it goes on from the
    // focused widget to the window, where the bar listens. (A modifier key's
    // event reports its own modifier flipped: made without Alt, it says Alt.)
    QKeyEvent press(QEvent::ShortcutOverride, Qt::Key_Alt, Qt::NoModifier);
    press.ignore();
    QCoreApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Alt, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &release);
}

} // namespace

namespace MenuKeys {

QString withMnemonic(const QString &text, QSet<QChar> &taken)
{
    if (mnemonicLetter(text))
        return text;
    QList<qsizetype> candidates;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const bool startsWord = i == 0 || text.at(i - 1).isSpace();
        if (text.at(i).isLetterOrNumber() && startsWord)
            candidates.append(i);
    }
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i).isLetterOrNumber() && !candidates.contains(i))
            candidates.append(i);
    }
    for (const qsizetype at : std::as_const(candidates)) {
        const QChar letter = text.at(at).toLower();
        if (taken.contains(letter))
            continue;
        taken.insert(letter);
        QString marked = text;
        marked.insert(at, QLatin1Char('&'));
        return marked;
    }
    return text;
}

void install(QMenuBar *bar)
{
    if (!bar)
        return;
    QSet<QChar> titles;
    QList<QAction *> menus;
    for (QAction *action : bar->actions()) {
        if (!action->menu())
            continue;
        menus.append(action);
        if (const auto letter = mnemonicLetter(action->text()))
            titles.insert(*letter);
    }
    for (QAction *action : std::as_const(menus)) {
        action->menu()->setTitle(withMnemonic(action->menu()->title(), titles));
        giveMnemonics(action->menu());
    }

    QWidget *window = bar->window();
    auto *f10 = new QShortcut(QKeySequence(Qt::Key_F10), window);
    f10->setContext(Qt::WindowShortcut);
    QObject::connect(f10, &QShortcut::activated, bar, [bar] {
        // Once F10's own shortcut has been dispatched: the keyboard goes to
        // the bar as Alt puts it there.
        QMetaObject::invokeMethod(
            bar, [bar] { enterMenuBar(bar); }, Qt::QueuedConnection);
    });
}
} // namespace MenuKeys
