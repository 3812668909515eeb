#pragma once

#include <QSet>
#include <QString>

class QMenuBar;

// The keyboard's way into a window's menus, as Linux desktop apps have it:
// F10 puts the keyboard on the menu bar as Alt does, its first title
// highlighted and no menu open; Alt and a letter opens the menu whose title has
// that letter as its mnemonic, and in an open menu a letter chooses the item
// whose mnemonic it is. The mnemonics are given here, one per title and one
// per item of each menu, each a letter of its own within its menu; the
// application style draws them without the underline, so that the texts
// show as written.
namespace MenuKeys {

// Gives every title of `bar` and every item of its menus a mnemonic (one
// that has one keeps it), and makes F10, while the bar's window is active,
// do what Alt pressed and let go alone does: the bar takes the keyboard with
// its first title highlighted (and named to a screen reader) and no menu
// open; Left and Right go along the titles, Down or Return opens one, Escape
// or F10 again gives the focus back. Called once the menus are complete.
void install(QMenuBar *bar);

// `text` with a mnemonic before the first of its letters that is not in
// `taken` (the first letters of its words first, then the others); `text`
// as it stands when it has one already or every letter is taken. The letter
// chosen is added to `taken`, lower-cased.
QString withMnemonic(const QString &text, QSet<QChar> &taken);

} // namespace MenuKeys
