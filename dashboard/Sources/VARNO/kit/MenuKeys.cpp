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

// Opens the first menu of `bar` the way Alt and the menu's letter do: the bar
// takes the keyboard (Left and Right go to the neighbouring menus, Escape
// gives the focus back to where it was, and a screen reader follows the bar
// rather than the window's focus) and the menu opens on its first item. The
// letter is pressed through the window's shortcuts, where the bar listens
// for its mnemonics; a bar whose first menu has none opens it directly.
void openFirstMenu(QMenuBar *bar)
{
    QAction *first = nullptr;
    for (QAction *action : bar->actions()) {
        if (action->menu() && action->isVisible() && action->isEnabled()) {
            first = action;
            break;
        }
    }
    if (!first)
        return;
    QWidget *window = bar->window();
    if (!window->isActiveWindow() || QApplication::activePopupWidget())
        return;
    const QKeySequence letter = QKeySequence::mnemonic(first->text());
    if (!letter.isEmpty()) {
        QWidget *target = QApplication::focusWidget() && QApplication::focusWidget()->window() == window
            ? QApplication::focusWidget()
            : window;
        // No text: a field that has the focus never types the letter.
        QKeyEvent press(QEvent::KeyPress, letter[0].key(), letter[0].keyboardModifiers());
        QCoreApplication::sendEvent(target, &press);
        if (bar->activeAction() == first && first->menu()->isVisible())
            return;
    }
    bar->setActiveAction(first);
    QMenu *menu = first->menu();
    for (QAction *item : menu->actions()) {
        if (!item->isSeparator() && item->isVisible() && item->isEnabled()) {
            menu->setActiveAction(item);
            break;
        }
    }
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
        // Once F10's own shortcut has been dispatched: the first menu opens
        // as Alt and its letter open it.
        QMetaObject::invokeMethod(
            bar, [bar] { openFirstMenu(bar); }, Qt::QueuedConnection);
    });
}
} // namespace MenuKeys
