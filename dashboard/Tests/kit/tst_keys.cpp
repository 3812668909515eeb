/*
 * Tests the kit's keyboard conventions through what users see. They check which keys count as
 * activation, that Return, Enter and Space press the focused button, and that menu shortcuts win
 * over a text field's own binding while the field keeps Select All. They also check that a control
 * disabled under the focus parks it on a holder, and that menus open from Alt letters and F10 with
 * chosen mnemonics that draw no underline. makeButton, X11BindingField, addMenus and
 * FocusInCounter build the widgets and watch focus for these checks.
 */
#include "TestRegistry.h"

#include "kit/ButtonStyles.h"
#include "kit/FocusHandback.h"
#include "kit/KeyboardConventions.h"
#include "kit/MenuKeys.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

namespace {

// The button kinds returnPressesTheFocusedButton runs on; dialogPush builds the same QPushButton
// as push, but the test puts it in a QDialog instead of a plain QWidget, where push buttons take
// part in the dialog's default-button handling of Return.
enum class ButtonKind { push, tool, styled, checkable, dialogPush };

// Builds the button for kind as a child of parent, which owns it. The tool button is given
// StrongFocus so it takes the focus the test sets and the keys sent to it.
QAbstractButton *makeButton(ButtonKind kind, QWidget *parent)
{
    switch (kind) {
    case ButtonKind::push:
    case ButtonKind::dialogPush:
        return new QPushButton(QStringLiteral("Open the Workshop"), parent);
    case ButtonKind::tool: {
        auto *button = new QToolButton(parent);
        button->setText(QStringLiteral("Close"));
        button->setFocusPolicy(Qt::StrongFocus);
        return button;
    }
    case ButtonKind::styled:
        return new StyledButton(QStringLiteral("Scan"), GhostButtonStyle(), parent);
    case ButtonKind::checkable: {
        auto *button = new QPushButton(QStringLiteral("Track only"), parent);
        button->setCheckable(true);
        return button;
    }
    }
    // Reached only for a value outside the five enumerators; every listed kind returns from its
    // case.
    return nullptr;
}

// A field with the X11 key scheme's binding of Ctrl+U ("delete the whole
// line"), which it claims before any shortcut, as a line edit does there (the
// offscreen platform's scheme has none).
class X11BindingField : public QLineEdit {
public:
    using QLineEdit::QLineEdit;

protected:
    // ShortcutOverride comes before shortcuts are matched; accepting it for Ctrl+U asks Qt to
    // deliver the key to the field as a key press instead of firing a shortcut with that key. The
    // menu tests then check whether the menu's Update All still gets it.
    bool event(QEvent *event) override
    {
        if (event->type() == QEvent::ShortcutOverride && isCtrlU(static_cast<QKeyEvent *>(event))) {
            event->accept();
            return true;
        }
        return QLineEdit::event(event);
    }

    // The press that follows an accepted override: Ctrl+U empties the field, so a field still
    // reading "kettle" afterwards shows the key never reached this handler.
    void keyPressEvent(QKeyEvent *event) override
    {
        if (isCtrlU(event)) {
            clear();
            return;
        }
        QLineEdit::keyPressEvent(event);
    }

private:
    // Exact match on the modifiers: Ctrl+Shift+U, or Ctrl+U with the keypad modifier, is not
    // treated as the binding.
    static bool isCtrlU(const QKeyEvent *event)
    {
        return event->key() == Qt::Key_U && event->modifiers() == Qt::ControlModifier;
    }
};

} // namespace

// Registers ButtonKind with the meta-type system so QTest::addColumn<ButtonKind> and QFETCH can
// carry it through the data table.
Q_DECLARE_METATYPE(ButtonKind)

// Return, Enter and Space press the focused button, wherever it is; a
// dialog's default button is pressed once, as before.
class TestKeyboardConventions : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Installed once, before any test function of this class runs.
    void initTestCase() { KeyboardConventions::install(); }

    // The keys that activate a control, with or without Space, and what a
    // control that handles them does with a key held down.
    void activationKeys_data()
    {
        // Columns: the key and modifiers of one press, whether it is an auto-repeat, the expected
        // isActivationKey answer without and with Space in the set, and how often the action runs.
        QTest::addColumn<int>("key");
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::addColumn<bool>("autoRepeat");
        QTest::addColumn<bool>("withoutSpace");
        QTest::addColumn<bool>("withSpace");
        QTest::addColumn<int>("activations");
        const Qt::KeyboardModifiers none;
        // Return and Enter count in both sets; Space only in returnEnterAndSpace, so its
        // withoutSpace is false.
        QTest::newRow("Return") << int(Qt::Key_Return) << none << false << true << true << 1;
        QTest::newRow("Enter") << int(Qt::Key_Enter) << none << false << true << true << 1;
        // The keypad modifier does not stop Enter from counting, unlike Shift, Control and Meta in
        // the rows below.
        QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << Qt::KeyboardModifiers(Qt::KeypadModifier) << false
                                      << true << true << 1;
        QTest::newRow("Space") << int(Qt::Key_Space) << none << false << false << true << 1;
        QTest::newRow("Shift+Return") << int(Qt::Key_Return) << Qt::KeyboardModifiers(Qt::ShiftModifier) << false
                                      << false << false << 0;
        QTest::newRow("Ctrl+Space") << int(Qt::Key_Space) << Qt::KeyboardModifiers(Qt::ControlModifier) << false
                                    << false << false << 0;
        QTest::newRow("Meta+Enter") << int(Qt::Key_Enter) << Qt::KeyboardModifiers(Qt::MetaModifier) << false << false
                                    << false << 0;
        // Held down, Return is still an activation key and is still taken, but the repeat runs the
        // action zero times: one press acts once, however long it is held.
        QTest::newRow("Return held down") << int(Qt::Key_Return) << none << true << true << true << 0;
        // Tab is never an activation key and is left for focus movement.
        QTest::newRow("Tab") << int(Qt::Key_Tab) << none << false << false << false << 0;
    }

    void activationKeys()
    {
        QFETCH(int, key);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QFETCH(bool, autoRepeat);
        QFETCH(bool, withoutSpace);
        QFETCH(bool, withSpace);
        QFETCH(int, activations);
        using KeyboardConventions::ActivationKeys;
        // Built with empty text and the row's auto-repeat flag; only key, modifiers and repeat
        // matter to these calls.
        QKeyEvent event(QEvent::KeyPress, key, modifiers, QString(), autoRepeat);
        QCOMPARE(KeyboardConventions::isActivationKey(&event, ActivationKeys::returnAndEnter), withoutSpace);
        QCOMPARE(KeyboardConventions::isActivationKey(&event, ActivationKeys::returnEnterAndSpace), withSpace);
        int activated = 0;
        // A new QEvent starts accepted, so it is ignored first; isAccepted afterwards then shows
        // whether handleActivation accepted it itself.
        event.ignore();
        // The callback counts activations; it must run only for a press that is taken and not a
        // repeat.
        const bool taken = KeyboardConventions::handleActivation(&event, ActivationKeys::returnEnterAndSpace,
                                                                 [&activated] { ++activated; });
        // Taken and accepted agree with the withSpace column, so a key that is taken is also
        // marked accepted and does not travel on to a parent.
        QCOMPARE(taken, withSpace);
        QCOMPARE(event.isAccepted(), withSpace);
        QCOMPARE(activated, activations);
    }

    // Each of the five kinds crossed with Return, keypad Enter and Space, each expecting one
    // click, plus Ctrl+Return on a push button expecting none: sixteen rows.
    void returnPressesTheFocusedButton_data()
    {
        QTest::addColumn<ButtonKind>("kind");
        QTest::addColumn<int>("key");
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::addColumn<int>("clicks");
        const QList<std::pair<const char *, ButtonKind>> kinds{{"push button", ButtonKind::push},
                                                               {"tool button", ButtonKind::tool},
                                                               {"styled button", ButtonKind::styled},
                                                               {"toggle button", ButtonKind::checkable},
                                                               {"dialog's push button", ButtonKind::dialogPush}};
        for (const auto &[name, kind] : kinds) {
            QTest::addRow("%s, Return", name) << kind << int(Qt::Key_Return) << Qt::KeyboardModifiers() << 1;
            QTest::addRow("%s, keypad Enter", name)
                << kind << int(Qt::Key_Enter) << Qt::KeyboardModifiers(Qt::KeypadModifier) << 1;
            QTest::addRow("%s, Space", name) << kind << int(Qt::Key_Space) << Qt::KeyboardModifiers() << 1;
        }
        QTest::newRow("push button, Ctrl+Return")
            << ButtonKind::push << int(Qt::Key_Return) << Qt::KeyboardModifiers(Qt::ControlModifier) << 0;
    }

    void returnPressesTheFocusedButton()
    {
        QFETCH(ButtonKind, kind);
        QFETCH(int, key);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QFETCH(int, clicks);
        // The dialogPush row gets a QDialog as its window; unique_ptr deletes the window, and with
        // it both buttons, when the test returns.
        std::unique_ptr<QWidget> window(kind == ButtonKind::dialogPush ? new QDialog : new QWidget);
        auto *column = new QVBoxLayout(window.get());
        // Laid out before the tested button; its click count staying at zero shows the key pressed
        // only the focused button and not a neighbour or a default.
        auto *other = new QPushButton(QStringLiteral("Other"), window.get());
        QAbstractButton *button = makeButton(kind, window.get());
        column->addWidget(other);
        column->addWidget(button);
        window->show();
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        // Tab focus reason, so the button holds focus as if reached from the keyboard.
        button->setFocus(Qt::TabFocusReason);
        QCOMPARE(QApplication::focusWidget(), button);
        QSignalSpy pressed(button, &QAbstractButton::clicked);
        QSignalSpy otherPressed(other, &QAbstractButton::clicked);
        // One press and release of the row's key, sent to the focused button.
        QTest::keyClick(button, Qt::Key(key), modifiers);
        QCOMPARE(pressed.count(), clicks);
        QCOMPARE(otherPressed.count(), 0);
        // A toggle starts unchecked, so the one click counted must also have checked it.
        if (kind == ButtonKind::checkable && clicks == 1)
            QVERIFY(button->isChecked());
    }

    // A text field gives up the keys that its window's menus use (Ctrl+U,
    // which X11's scheme binds to "delete the whole line", is Update All),
    // and keeps its clipboard keys and the editing keys no menu has.
    void menuKeysWinOverATextField_data()
    {
        // Columns: the keys pressed, whether Update All is enabled, how often it should trigger,
        // and the field's text afterwards.
        QTest::addColumn<QKeySequence>("keys");
        QTest::addColumn<bool>("commandEnabled");
        QTest::addColumn<int>("triggered");
        QTest::addColumn<QString>("fieldAfter");
        const QString text = QStringLiteral("kettle");
        // Enabled, Update All takes Ctrl+U once and the field keeps "kettle": its clear never
        // runs.
        QTest::newRow("Ctrl+U, Update All enabled") << QKeySequence(QStringLiteral("Ctrl+U")) << true << 1 << text;
        // Disabled, Ctrl+U triggers nothing and the field still reads "kettle": the key clears
        // nothing either.
        QTest::newRow("Ctrl+U, Update All disabled") << QKeySequence(QStringLiteral("Ctrl+U")) << false << 0 << text;
        // No menu item has Ctrl+Backspace, so the field deletes the word before its cursor: with
        // the cursor after "ket" in "kettle", "tle" is left.
        QTest::newRow("Ctrl+Backspace, no command: the field's own")
            << QKeySequence(QStringLiteral("Ctrl+Backspace")) << true << 0 << QStringLiteral("tle");
    }

    void menuKeysWinOverATextField()
    {
        QFETCH(QKeySequence, keys);
        QFETCH(bool, commandEnabled);
        QFETCH(int, triggered);
        QFETCH(QString, fieldAfter);
        QMainWindow window;
        QMenu *menu = window.menuBar()->addMenu(QStringLiteral("VARNO"));
        QAction *updateAll = menu->addAction(QStringLiteral("Update All"));
        updateAll->setShortcut(QKeySequence(QStringLiteral("Ctrl+U")));
        updateAll->setEnabled(commandEnabled);
        // A second item holding a clipboard key, so the menu's items include keys the field is
        // meant to keep.
        QAction *selectAll = menu->addAction(QStringLiteral("Select All"));
        selectAll->setShortcut(QKeySequence::SelectAll);
        // The field claims Ctrl+U as an X11 line edit would, so the test shows whether the menu
        // still wins against such a claim.
        auto *field = new X11BindingField(&window);
        window.setCentralWidget(field);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        field->setFocus();
        // The text is set after the focus; setText puts the cursor at the end, so the cursor
        // position is set only afterwards.
        field->setText(QStringLiteral("kettle"));
        field->setCursorPosition(3);
        QSignalSpy spy(updateAll, &QAction::triggered);
        // Sent to the field, the focus widget, as a typed key sequence would arrive.
        QTest::keySequence(field, keys);
        QCOMPARE(spy.count(), triggered);
        QCOMPARE(field->text(), fieldAfter);
    }

    // Select All stays the field's: it selects the field's text, whether the
    // field or the menu's item takes it.
    void clipboardKeysStayTheFields()
    {
        QMainWindow window;
        QMenu *menu = window.menuBar()->addMenu(QStringLiteral("Edit"));
        QAction *selectAll = menu->addAction(QStringLiteral("Select All"));
        selectAll->setShortcut(QKeySequence::SelectAll);
        auto *field = new QLineEdit(&window);
        window.setCentralWidget(field);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        field->setFocus();
        field->setText(QStringLiteral("kettle"));
        // Asked directly for Ctrl+A on a focused field, menuTakesFromField answers no; the
        // unique_ptr keeps the event alive only for the call.
        QVERIFY(!KeyboardConventions::menuTakesFromField(
            field, std::make_unique<QKeyEvent>(QEvent::KeyPress, Qt::Key_A, Qt::ControlModifier).get()));
        // The standard Select All sequence; the whole word "kettle" selected afterwards is the
        // check.
        QTest::keySequence(field, QKeySequence::SelectAll);
        QCOMPARE(field->selectedText(), QStringLiteral("kettle"));
    }
};

// A control disabled under the focus leaves it with its holder, never with
// the control after it, and takes it back once enabled again.
class TestFocusHandback : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Whether the person moves the focus elsewhere while the control is disabled.
    void theFocusWaitsOnTheHolder_data()
    {
        QTest::addColumn<bool>("movedMeanwhile");
        QTest::newRow("left where it waited") << false;
        QTest::newRow("moved by the person meanwhile") << true;
    }

    void theFocusWaitsOnTheHolder()
    {
        QFETCH(bool, movedMeanwhile);
        QWidget window;
        auto *column = new QVBoxLayout(&window);
        auto *first = new QPushButton(QStringLiteral("Open Workshop"), &window);
        auto *row = new QWidget(&window);
        auto *links = new QHBoxLayout(row);
        auto *scan = new QPushButton(QStringLiteral("Scan"), row);
        auto *quit = new QPushButton(QStringLiteral("Quit"), row);
        links->addWidget(scan);
        links->addWidget(quit);
        column->addWidget(first);
        column->addWidget(row);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        // Scan holds the focus, as if reached with Tab, before it is disabled.
        scan->setFocus(Qt::TabFocusReason);

        // Disabling scan with row as holder: the focus goes to row, not to quit, the next control
        // in tab order.
        FocusHandback::setEnabled(scan, false, row);
        QVERIFY(!scan->isEnabled());
        QCOMPARE(QApplication::focusWidget(), row);
        // Moving the focus by hand here means scan should not take it back when enabled.
        if (movedMeanwhile)
            first->setFocus(Qt::TabFocusReason);
        // Enabled again: the focus returns to scan only if it was still waiting on row; otherwise
        // it stays on first.
        FocusHandback::setEnabled(scan, true, row);
        QVERIFY(scan->isEnabled());
        QCOMPARE(QApplication::focusWidget(), movedMeanwhile ? static_cast<QWidget *>(first) : scan);
        // Disabled while something else has the focus: nothing moves.
        first->setFocus(Qt::TabFocusReason);
        FocusHandback::setEnabled(scan, false, row);
        FocusHandback::setEnabled(scan, true, row);
        QCOMPARE(QApplication::focusWidget(), first);
    }
};

namespace {

// Gives a window the menus the menu keys are tried on, each with the same
// two items, and the menu keys.
void addMenus(QMainWindow &window)
{
    // Four menus, each holding Close Window then Copy. Their first letters F, E, V and G differ,
    // which gives the Alt+V and Alt+G rows of the menu tests their own menus.
    for (const char *title : {"File", "Edit", "View", "Go"}) {
        QMenu *menu = window.menuBar()->addMenu(QLatin1String(title));
        menu->addAction(QStringLiteral("Close Window"));
        menu->addAction(QStringLiteral("Copy"));
    }
    // Installed once the bar holds all four menus.
    MenuKeys::install(window.menuBar());
}

} // namespace

// Counts the focus a widget takes.
class FocusInCounter : public QObject {
public:
    // Counts into an int the caller owns; the filter goes on widget and is removed when this
    // object is destroyed.
    FocusInCounter(QWidget *widget, int *count)
        : m_count(count)
    {
        widget->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::FocusIn)
            ++*m_count;
        // Returning false lets each event, focus included, still reach the widget.
        return false;
    }

private:
    int *m_count;
};

// The menus from the keyboard: F10, Alt and a letter, and the mnemonics
// drawn without their underline.
class TestMenuKeys : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void mnemonicChoice_data()
    {
        // Columns: the text, the letters already taken, the text with its mnemonic marked, and the
        // taken letters afterwards.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("taken");
        QTest::addColumn<QString>("marked");
        QTest::addColumn<QString>("takenAfter");
        // Nothing is taken, so the first letter F becomes the mnemonic and f is added, stored in
        // lower case.
        QTest::newRow("first letter") << "File"
                                      << ""
                                      << "&File"
                                      << "f";
        // S is taken, so the first letter of the next word, N, is chosen.
        QTest::newRow("taken: a word's first letter") << "Scan Now"
                                                      << "s"
                                                      << "Scan &Now"
                                                      << "sn";
        // E is taken and Edit has one word, so the next letter, d, is chosen.
        QTest::newRow("taken: the next letter") << "Edit"
                                                << "e"
                                                << "E&dit"
                                                << "ed";
        // The taken set holds lower-case g and still blocks G; the next letter, o, is chosen.
        QTest::newRow("case does not matter") << "Go"
                                              << "g"
                                              << "G&o"
                                              << "go";
        // Every letter of Go is taken: the text comes back unmarked and the set is unchanged.
        QTest::newRow("every letter taken") << "Go"
                                            << "go"
                                            << "Go"
                                            << "go";
        // Text that already carries & is left as is, and its letter q is not added to the set.
        QTest::newRow("has one already") << "&Quit"
                                         << ""
                                         << "&Quit"
                                         << "";
        // Both letters of Go are taken, so the digit 2 becomes the mnemonic and enters the set.
        QTest::newRow("digits count") << "Go 2"
                                      << "go"
                                      << "Go &2"
                                      << "go2";
    }

    void mnemonicChoice()
    {
        QFETCH(QString, text);
        QFETCH(QString, taken);
        QFETCH(QString, marked);
        QFETCH(QString, takenAfter);
        QSet<QChar> letters(taken.cbegin(), taken.cend());
        // withMnemonic updates letters in place, so the same set can be passed along a menu's
        // items.
        QCOMPARE(MenuKeys::withMnemonic(text, letters), marked);
        QCOMPARE(letters, QSet<QChar>(takenAfter.cbegin(), takenAfter.cend()));
    }

    void menusOpenFromTheKeyboard_data()
    {
        QTest::addColumn<QKeySequence>("keys");
        QTest::addColumn<QString>("opened");
        QTest::addColumn<QString>("active");
        QTest::newRow("Alt+V") << QKeySequence(Qt::ALT | Qt::Key_V) << "View"
                               << "";
        QTest::newRow("Alt+G") << QKeySequence(Qt::ALT | Qt::Key_G) << "Go"
                               << "";
    }

    void menusOpenFromTheKeyboard()
    {
        QFETCH(QKeySequence, keys);
        QFETCH(QString, opened);
        // Empty in both rows, so the check on the menu's active item below is skipped.
        QFETCH(QString, active);
        QMainWindow window;
        // A text field holds the focus, so the Alt keys arrive while a field could claim them.
        window.setCentralWidget(new QLineEdit(&window));
        addMenus(window);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        window.centralWidget()->setFocus();
        QTest::keySequence(&window, keys);
        QTRY_VERIFY(QApplication::activePopupWidget());
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        QVERIFY(menu);
        // The & marks the mnemonic in the title, so it is removed before the title is compared.
        QCOMPARE(menu->title().remove(QLatin1Char('&')), opened);
        if (!active.isEmpty()) {
            QVERIFY(menu->activeAction());
            QCOMPARE(menu->activeAction()->text().remove(QLatin1Char('&')), active);
        }
        // A letter chooses the item whose mnemonic it is.
        QSignalSpy copied(menu->actions().at(1), &QAction::triggered);
        // In every menu Copy's mnemonic is O: C is already Close Window's, so Copy takes its next
        // letter.
        QTest::keyClick(menu, Qt::Key_O);
        QCOMPARE(copied.count(), 1);
        // Choosing an item closes the menu.
        QTRY_VERIFY(!QApplication::activePopupWidget());
    }

    void menusTakeTheKeyboard_data()
    {
        QTest::addColumn<QKeySequence>("keys");
        QTest::addColumn<QString>("opened");
        QTest::addColumn<QString>("next");
        // Right from View opens Go; from Go, the last menu, it wraps round to File.
        QTest::newRow("Alt+V") << QKeySequence(Qt::ALT | Qt::Key_V) << "View"
                               << "Go";
        QTest::newRow("Alt+G") << QKeySequence(Qt::ALT | Qt::Key_G) << "Go"
                               << "File";
    }

    // However the menus open, the bar takes the keyboard, as a screen reader
    // follows it: Right opens the next menu on its first item, the window's
    // focus is never given back between them, and Escape twice gives it
    // back.
    void menusTakeTheKeyboard()
    {
        QFETCH(QKeySequence, keys);
        QFETCH(QString, opened);
        QFETCH(QString, next);
        QMainWindow window;
        auto *field = new QLineEdit(&window);
        window.setCentralWidget(field);
        addMenus(window);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        field->setFocus();
        QTest::keySequence(&window, keys);
        QTRY_VERIFY(QApplication::activePopupWidget());
        const auto openMenu = [] { return qobject_cast<QMenu *>(QApplication::activePopupWidget()); };
        QVERIFY(openMenu());
        QCOMPARE(openMenu()->title().remove(QLatin1Char('&')), opened);
        // While a menu is open, the bar and not the field holds the focus.
        QCOMPARE(QApplication::focusWidget(), window.menuBar());

        int fieldFocused = 0;
        // Counting starts only once the first menu is open, so only focus handed back to the field
        // between menus counts.
        FocusInCounter counter(field, &fieldFocused);
        QTest::keyClick(openMenu(), Qt::Key_Right);
        QTRY_VERIFY(openMenu() && openMenu()->title().remove(QLatin1Char('&')) == next);
        QVERIFY(openMenu()->activeAction());
        // The next menu opens with its first item, Close Window, active.
        QCOMPARE(openMenu()->activeAction()->text().remove(QLatin1Char('&')), QStringLiteral("Close Window"));
        QCOMPARE(QApplication::focusWidget(), window.menuBar());
        QCOMPARE(fieldFocused, 0);

        // The first Escape closes the menu but leaves the bar holding the focus.
        QTest::keyClick(openMenu(), Qt::Key_Escape);
        QTRY_VERIFY(!QApplication::activePopupWidget());
        QCOMPARE(QApplication::focusWidget(), window.menuBar());
        // The second Escape, sent to the bar, gives the focus back to the field.
        QTest::keyClick(window.menuBar(), Qt::Key_Escape);
        QTRY_COMPARE(QApplication::focusWidget(), field);
    }

    // F10 does what Alt pressed alone does: the bar takes the keyboard with
    // its first title highlighted and no menu open, the title focused for a
    // screen reader and named as the menu. From there Right and Left go
    // along the titles, Escape (or F10 again) gives the focus back to where
    // it was, and Down opens the highlighted menu on its first item, where a
    // letter chooses an item.
    void f10PutsTheKeyboardOnTheMenuBar_data()
    {
        QTest::addColumn<bool>("pressedAgain");
        QTest::newRow("Escape gives the focus back") << false;
        QTest::newRow("F10 again gives the focus back") << true;
    }

    void f10PutsTheKeyboardOnTheMenuBar()
    {
        QFETCH(bool, pressedAgain);
        QMainWindow window;
        auto *field = new QLineEdit(&window);
        window.setCentralWidget(field);
        addMenus(window);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        field->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), field);
        QMenuBar *bar = window.menuBar();
        // File is the bar's first title, the one F10 highlights.
        QAction *file = bar->actions().first();

        QTest::keyClick(&window, Qt::Key_F10);
        QTRY_COMPARE(QApplication::focusWidget(), bar);
        QCOMPARE(bar->activeAction(), file);
        QVERIFY(!QApplication::activePopupWidget());
        // F10 highlights File without opening its menu.
        QVERIFY(!file->menu()->isVisible());
        QAccessibleInterface *barItem = QAccessible::queryAccessibleInterface(bar);
        QVERIFY(barItem);
        // Child 0 of the bar's accessible interface stands for the File title; it must be named
        // File and marked focused.
        QAccessibleInterface *title = barItem->child(0);
        QVERIFY(title);
        QCOMPARE(title->text(QAccessible::Name).remove(QLatin1Char('&')), QStringLiteral("File"));
        QVERIFY(title->state().focused);

        // Right and Left move the highlight along the titles without opening a menu.
        QTest::keyClick(bar, Qt::Key_Right);
        QCOMPARE(bar->activeAction()->text().remove(QLatin1Char('&')), QStringLiteral("Edit"));
        QVERIFY(!QApplication::activePopupWidget());
        QTest::keyClick(bar, Qt::Key_Left);
        QCOMPARE(bar->activeAction(), file);

        // Out again, the focus back where it was.
        if (pressedAgain)
            QTest::keyClick(&window, Qt::Key_F10);
        else
            QTest::keyClick(bar, Qt::Key_Escape);
        QTRY_COMPARE(QApplication::focusWidget(), field);
        // Leaving the bar clears its highlight.
        QVERIFY(!bar->activeAction());
        QVERIFY(!QApplication::activePopupWidget());

        // Once more, and Down opens the highlighted menu on its first item.
        QTest::keyClick(&window, Qt::Key_F10);
        QTRY_COMPARE(QApplication::focusWidget(), bar);
        QCOMPARE(bar->activeAction(), file);
        // Down on a highlighted title opens its menu, with the first item active.
        QTest::keyClick(bar, Qt::Key_Down);
        QTRY_VERIFY(QApplication::activePopupWidget());
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        QCOMPARE(menu, file->menu());
        QVERIFY(menu->activeAction());
        QCOMPARE(menu->activeAction()->text().remove(QLatin1Char('&')), QStringLiteral("Close Window"));
        // A letter chooses the item whose mnemonic it is.
        QSignalSpy copied(menu->actions().at(1), &QAction::triggered);
        // O chooses Copy, as in every menu built by addMenus.
        QTest::keyClick(menu, Qt::Key_O);
        QCOMPARE(copied.count(), 1);
        QTRY_VERIFY(!QApplication::activePopupWidget());
    }

    // The titles and items show as written: the mnemonic draws no underline.
    void mnemonicsDrawNoUnderline()
    {
        // Builds a three-menu bar, with or without MenuKeys, sized to its hint, and returns its
        // picture. Equal sizes and equal pixels show the mnemonics change neither the titles'
        // width nor their drawing.
        const auto drawn = [](bool withKeys) {
            QMenuBar bar;
            for (const char *title : {"File", "Edit", "View"})
                bar.addMenu(QLatin1String(title));
            if (withKeys)
                MenuKeys::install(&bar);
            bar.resize(bar.sizeHint());
            return bar.grab().toImage();
        };
        const QImage plain = drawn(false);
        const QImage keyed = drawn(true);
        QCOMPARE(keyed.size(), plain.size());
        QVERIFY(keyed == plain);
    }
};

VARNO_TEST_CLASS(TestKeyboardConventions)
VARNO_TEST_CLASS(TestFocusHandback)
VARNO_TEST_CLASS(TestMenuKeys)

#include "tst_keys.moc"
