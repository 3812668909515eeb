#include "kit/FocusHold.h"

#include <QVariant>
#include <QWidget>

namespace {

// Set on a control while its holder keeps the focus for it.
constexpr char kHeldProperty[] = "varnoFocusHeld";

} // namespace

namespace FocusHold {

void setEnabled(QWidget *control, bool enabled, QWidget *holder)
{
    if (!control)
        return;
    QWidget *window = control->window();
    if (!enabled) {
        if (control->isEnabled() && holder && window->focusWidget() == control) {
            // The holder first, so that the focus never passes through the
            // controls that follow.
            holder->setFocus(Qt::OtherFocusReason);
            control->setProperty(kHeldProperty, true);
        }
        control->setEnabled(false);
        return;
    }
    control->setEnabled(true);
    if (!control->property(kHeldProperty).toBool())
        return;
    control->setProperty(kHeldProperty, QVariant());
    // Only if the focus is still where it waited.
    if (holder && window->focusWidget() == holder && control->isEnabled() && control->isVisible())
        control->setFocus(Qt::OtherFocusReason);
}

} // namespace FocusHold
