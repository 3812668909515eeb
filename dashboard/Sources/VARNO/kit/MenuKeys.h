#pragma once

#include <QSet>
#include <QString>

class QMenuBar;

// The keyboard's way into a window's menus, as Linux desktop apps have it:
// F10 opens the first menu, Alt and a letter opens the menu whose title has
// that letter as its mnemonic, and in an open menu a letter chooses the item
// whose mnemonic it is. The mnemonics are given here, one per title and one
// per item of each menu, each a letter of its own within its menu; the
// application style draws them without the underline, so that the texts
// show as written.
namespace MenuKeys {

// Gives every title of `bar` and every item of its menus a mnemonic (one
// that has one keeps it), and makes F10 open the first menu while the bar's
// window is active, as Alt and the menu's letter open it: on its first item,
// with the bar holding the keyboard (Left and Right open the neighbouring
// menus, Escape twice gives the focus back). Called once the menus are
// complete.
void install(QMenuBar *bar);

// `text` with a mnemonic before the first of its letters that is not in
// `taken` (the first letters of its words first, then the others); `text`
// as it stands when it has one already or every letter is taken. The letter
// chosen is added to `taken`, lower-cased.
QString withMnemonic(const QString &text, QSet<QChar> &taken);

} // namespace MenuKeys
