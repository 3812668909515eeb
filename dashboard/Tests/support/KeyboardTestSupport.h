#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QGuiApplication>
#include <QList>
#include <QPointer>
#include <QString>
#include <QTest>
#include <QWidget>
#include <QWindow>

// Walking a window from the keyboard as a person does: keys go to the window
// that has the keyboard (a window blocked by a modal sheet gets none), and
// the focus is read after each press.
namespace KeyboardTest {

// Presses `key` once on the window that has the keyboard focus.
inline void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    if (QWindow *window = QGuiApplication::focusWindow())
        QTest::keyClick(window, key, modifiers);
}

// The widget with the keyboard focus after each of `presses` presses of Tab
// (Shift+Tab when `backwards`).
inline QList<QWidget *> walk(int presses, bool backwards = false)
{
    QList<QWidget *> stops;
    for (int i = 0; i < presses; ++i) {
        press(backwards ? Qt::Key_Backtab : Qt::Key_Tab, backwards ? Qt::ShiftModifier : Qt::NoModifier);
        stops.append(QApplication::focusWidget());
    }
    return stops;
}

// A widget as a message names it: its accessible name, else its text, else
// its class and object name.
inline QString describe(const QWidget *widget)
{
    if (!widget)
        return QStringLiteral("(nothing)");
    if (!widget->accessibleName().isEmpty())
        return widget->accessibleName();
    if (const auto *button = qobject_cast<const QAbstractButton *>(widget); button && !button->text().isEmpty())
        return button->text();
    return QString::fromLatin1(widget->metaObject()->className()) + QLatin1Char(' ') + widget->objectName()
        + QLatin1Char('/')
        + (widget->parentWidget() ? widget->parentWidget()->objectName() + QLatin1Char('/')
                   + (widget->parentWidget()->parentWidget() ? widget->parentWidget()->parentWidget()->objectName()
                                                             : QString())
                                  : QString());
}

inline QStringList describe(const QList<QWidget *> &widgets)
{
    QStringList names;
    for (const QWidget *widget : widgets)
        names.append(describe(widget));
    return names;
}

// `widget` itself or the nearest of its parents that is a `T`, or nullptr.
template<typename T>
T *enclosing(QWidget *widget)
{
    for (QWidget *w = widget; w; w = w->parentWidget()) {
        if (auto *found = qobject_cast<T *>(w))
            return found;
    }
    return nullptr;
}

} // namespace KeyboardTest
