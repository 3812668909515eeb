#include "kit/FocusChain.h"

#include <QWidget>

namespace {

// `widget` when it takes the focus, then the widgets inside it that do, in
// the order of the widget tree. Windows inside it (a dialog it owns) have a
// chain of their own.
void collectParts(QWidget *widget, QList<QWidget *> &parts)
{
    if (widget->focusPolicy() != Qt::NoFocus && !widget->focusProxy())
        parts.append(widget);
    for (QObject *child : widget->children()) {
        auto *inner = qobject_cast<QWidget *>(child);
        if (inner && !inner->isWindow())
            collectParts(inner, parts);
    }
}

} // namespace

namespace FocusChain {

bool isTabStop(const QWidget *widget)
{
    return widget && (widget->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && widget->isEnabled()
        && widget->isVisible() && !widget->focusProxy();
}

QWidget *order(const QList<QWidget *> &widgets, QWidget *after)
{
    QWidget *previous = after;
    QList<QWidget *> parts;
    for (QWidget *widget : widgets) {
        if (!widget)
            continue;
        parts.clear();
        collectParts(widget, parts);
        for (QWidget *part : std::as_const(parts)) {
            // Already in place, this only reads two pointers.
            if (previous && previous != part)
                QWidget::setTabOrder(previous, part);
            previous = part;
        }
    }
    return previous;
}

QWidget *first(const QWidget *scope)
{
    if (!scope)
        return nullptr;
    for (QWidget *widget = scope->nextInFocusChain(); widget && widget != scope; widget = widget->nextInFocusChain()) {
        if (scope->isAncestorOf(widget) && isTabStop(widget))
            return widget;
    }
    return nullptr;
}

bool cycleWithin(QWidget *scope, bool next)
{
    QWidget *focused = scope->window()->focusWidget();
    QWidget *start = focused && scope->isAncestorOf(focused) ? focused : scope;
    QWidget *widget = start;
    do {
        widget = next ? widget->nextInFocusChain() : widget->previousInFocusChain();
        if (widget != start && scope->isAncestorOf(widget) && isTabStop(widget)) {
            widget->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return true;
        }
    } while (widget && widget != start);
    return false;
}

} // namespace FocusChain
