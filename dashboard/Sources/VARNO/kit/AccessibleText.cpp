#include "kit/AccessibleText.h"

#include <QAccessible>
#include <QEvent>
#include <QWidget>

namespace AccessibleText {

namespace {

// Sends the focus event as the field gets its focus-in event, before the
// field's own handler moves the caret. Qt sends its own focus event after;
// the screen reader takes that one for the focus it already has.
class FocusFirst : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::FocusIn) {
            auto *field = static_cast<QWidget *>(watched);
            if (field->hasFocus()) {
                QAccessibleEvent focus(field, QAccessible::Focus);
                QAccessible::updateAccessibility(&focus);
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

void tellFocusBeforeCaret(QWidget *field)
{
    if (field)
        field->installEventFilter(new FocusFirst(field));
}

void setName(QWidget *widget, const QString &name)
{
    if (!widget || widget->accessibleName() == name)
        return;
    widget->setAccessibleName(name);
}

void setDescription(QWidget *widget, const QString &description)
{
    if (!widget || widget->accessibleDescription() == description)
        return;
    widget->setAccessibleDescription(description);
}

} // namespace AccessibleText
