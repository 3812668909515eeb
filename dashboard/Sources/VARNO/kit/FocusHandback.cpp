#include "kit/FocusHandback.h"

#include "kit/FocusChain.h"

#include <QDialog>
#include <QList>
#include <QPointer>
#include <QWidget>

namespace {

constexpr const char *kHolderProperty = "varnoFocusHandbackHolder";

// `widget`'s ancestors inside its window, nearest first.
QList<QPointer<QWidget>> handbackAncestors(QWidget *widget)
{
    QList<QPointer<QWidget>> ancestors;
    for (QWidget *parent = widget->parentWidget(); parent; parent = parent->parentWidget()) {
        ancestors.append(parent);
        if (parent->isWindow())
            break;
    }
    return ancestors;
}

// The nearest Tab stop around where a control sat: an ancestor that is a
// stop itself, else the first stop inside the nearest ancestor that holds one
// other than `control`.
QWidget *handbackStopAround(const QList<QPointer<QWidget>> &ancestors, const QWidget *control = nullptr)
{
    for (const QPointer<QWidget> &ancestor : ancestors) {
        if (ancestor && FocusChain::isTabStop(ancestor))
            return ancestor;
    }
    for (const QPointer<QWidget> &ancestor : ancestors) {
        if (!ancestor)
            continue;
        for (QWidget *widget = ancestor->nextInFocusChain(); widget && widget != ancestor;
             widget = widget->nextInFocusChain()) {
            if (widget != control && ancestor->isAncestorOf(widget) && FocusChain::isTabStop(widget))
                return widget;
        }
    }
    return nullptr;
}

} // namespace

namespace FocusHandback {

void setEnabled(QWidget *control, bool enabled, QWidget *holder)
{
    if (!control)
        return;
    QWidget *window = control->window();
    if (!enabled && control->isEnabled() && window->focusWidget() == control) {
        // The holder takes the focus before the control is disabled, so that
        // it never passes through the controls that follow.
        if (!holder)
            holder = handbackStopAround(handbackAncestors(control), control);
        if (holder) {
            holder->setFocus(Qt::OtherFocusReason);
            control->setProperty(kHolderProperty, QVariant::fromValue(QPointer<QObject>(holder)));
        }
    }
    control->setEnabled(enabled);
    if (enabled) {
        const QVariant kept = control->property(kHolderProperty);
        if (!kept.isValid())
            return;
        control->setProperty(kHolderProperty, QVariant());
        // The focus comes back only when nothing else took it meanwhile.
        const QPointer<QObject> holder = kept.value<QPointer<QObject>>();
        if (holder && window->focusWidget() == holder && FocusChain::isTabStop(control))
            control->setFocus(Qt::OtherFocusReason);
    }
}

void returnOnClose(QDialog *sheet, QWidget *opener)
{
    if (!sheet || !opener || opener->window() == sheet)
        return;
    const QPointer<QWidget> control(opener);
    const QList<QPointer<QWidget>> ancestors = handbackAncestors(opener);
    QObject::connect(sheet, &QDialog::finished, opener->window(), [control, ancestors] {
        QWidget *target = control && FocusChain::isTabStop(control) ? control.data() : handbackStopAround(ancestors);
        if (target)
            target->setFocus(Qt::OtherFocusReason);
    });
}

} // namespace FocusHandback
