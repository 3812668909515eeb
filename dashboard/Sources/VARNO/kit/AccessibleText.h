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

} // namespace AccessibleText
