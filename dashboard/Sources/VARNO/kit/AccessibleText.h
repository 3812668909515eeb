#pragma once

#include <QString>

class QWidget;

// A widget's accessible name and description, told to assistive technology
// only when they change. Qt 6.4 sends a change event on every call, also for
// the text the widget already has; a view that sets its texts on every
// refresh would otherwise send a screen reader one event per widget per
// change of the model, and the screen reader drops what the app says once
// its queue floods.
namespace AccessibleText {

void setName(QWidget *widget, const QString &name);
void setDescription(QWidget *widget, const QString &description);

// Tells assistive technology that the text field `field` has the focus
// before it tells of the caret and selection the field sets as it takes it:
// Qt tells of them first, and a screen reader that meets a caret in a field
// that has no focus yet takes the focus event after it for one it has
// already presented, and says nothing of the field.
void tellFocusBeforeCaret(QWidget *field);

} // namespace AccessibleText
